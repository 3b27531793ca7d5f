// libFuzzer entry: the same rules as the random-input test, driven by
// coverage. Build with -DPIXFETCH_FUZZ=ON and Clang; run ./text_fuzz.
#include <cstdint>
#include <cstdio>
#include <string>

#include "../tests/TextFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string fault = textfuzz::CheckAll(std::string_view(reinterpret_cast<const char*>(Data), Size));
  if (!fault.empty()) {
    std::fprintf(stderr, "rule broken: %s\n", fault.c_str());
    __builtin_trap();
  }
  return 0;
}
