#include "core/IdIOHandler.h"

void TIdIOHandler::OpenClient(const std::string&, int32_t, const std::string&, int32_t, int32_t, int32_t, int32_t,
                              int32_t) {}
