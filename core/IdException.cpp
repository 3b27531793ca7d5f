// The error classes are defined in the header; this unit anchors the family
// in the library.
#include "core/IdException.h"
