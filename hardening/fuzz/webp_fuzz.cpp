// libFuzzer target: the WebP graphic as the viewer uses it (see
// GraphicFuzz.h for the input and the rules).
#include "hardening/fuzz/GraphicFuzz.h"
#include "platform/gui/WebP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  return fuzzing::FuzzRasterGraphic<TWebPImage>(AData, ASize);
}
