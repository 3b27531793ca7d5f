// What every fuzz target shares: a reader that takes the fuzzer's bytes
// apart into settings and payload, and the check that stops the run with a
// message when a rule is broken.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzing {

// Takes bytes from the front of the input; past its end every byte reads
// as 0 and every text as empty, so a short input is just a plain one.
class TFuzzInput {
public:
  TFuzzInput(const uint8_t* AData, size_t ASize) : rest_(reinterpret_cast<const char*>(AData), ASize) {}

  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // Up to ACount bytes.
  std::string_view Take(size_t ACount) {
    const std::string_view part = rest_.substr(0, ACount);
    rest_.remove_prefix(part.size());
    return part;
  }
  // Everything up to the next ADelimiter (which is dropped), or the rest.
  std::string_view TakeUntil(char ADelimiter) {
    const size_t at = rest_.find(ADelimiter);
    const std::string_view part = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return part;
  }
  std::string_view Rest() { return Take(rest_.size()); }
  bool Empty() const { return rest_.empty(); }

private:
  std::string_view rest_;
};

// The name of the input being replayed, when a corpus replay runs; printed
// with a broken rule so the failing file is known.
inline const char*& CurrentInputName() {
  static const char* name = nullptr;
  return name;
}

// A broken rule is a finding: say which and stop, so libFuzzer keeps the
// input (and a replay test fails).
[[noreturn]] inline void Fail(const std::string& AWhat) {
  std::fprintf(stderr, "fuzz rule broken: %s%s%s\n", AWhat.c_str(), CurrentInputName() ? " in " : "",
               CurrentInputName() ? CurrentInputName() : "");
  std::abort();
}

inline void Check(bool ACondition, const char* AWhat) {
  if (!ACondition) Fail(AWhat);
}

}  // namespace fuzzing
