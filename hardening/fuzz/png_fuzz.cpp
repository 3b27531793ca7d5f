// libFuzzer target: the PNG graphic as the viewer uses it (see
// GraphicFuzz.h for the input and the rules).
#include "hardening/fuzz/GraphicFuzz.h"
#include "platform/gui/Png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  return fuzzing::FuzzRasterGraphic<TPngImage>(AData, ASize);
}
