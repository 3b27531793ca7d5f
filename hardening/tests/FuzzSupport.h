// Shared pieces of the hostile-input loops: the seed and round count (from
// PIXFETCH_FUZZ_SEED / PIXFETCH_FUZZ_ROUNDS when set), a small random source
// with the choices the generators need, and byte-level mutation.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

namespace hardening {

inline int EnvInt(const char* AName, int ADefault) {
  const char* v = std::getenv(AName);
  return v ? StrToIntDef(v, ADefault) : ADefault;
}

// The seed of one loop: the common seed mixed with the loop's own salt, so
// that loops do not replay each other's sequences.
inline uint32_t LoopSeed(uint32_t ASalt) {
  return static_cast<uint32_t>(EnvInt("PIXFETCH_FUZZ_SEED", 0x5eed)) * 2654435761u ^ ASalt;
}

// The round count of one loop; PIXFETCH_FUZZ_ROUNDS scales every loop alike
// (it gives the rounds of a loop whose default is 1000).
inline int LoopRounds(int ADefault) {
  const int scale = EnvInt("PIXFETCH_FUZZ_ROUNDS", 1000);
  const int64_t rounds = static_cast<int64_t>(ADefault) * scale / 1000;
  return rounds < 1 ? 1 : static_cast<int>(rounds);
}

class TRandom {
public:
  explicit TRandom(uint32_t ASeed) : rng_(ASeed) {}

  // A number in [ALow, AHigh].
  int64_t Range(int64_t ALow, int64_t AHigh) {
    return std::uniform_int_distribution<int64_t>(ALow, AHigh)(rng_);
  }
  // True in APercent of the calls.
  bool Chance(int APercent) { return Range(0, 99) < APercent; }
  template <class T>
  const T& Pick(const std::vector<T>& AItems) {
    return AItems[static_cast<size_t>(Range(0, static_cast<int64_t>(AItems.size()) - 1))];
  }
  char Byte() { return static_cast<char>(Range(0, 255)); }
  // ALength bytes, mostly from AAlphabet, now and then any byte.
  std::string Text(size_t ALength, const std::string& AAlphabet) {
    std::string s;
    s.reserve(ALength);
    for (size_t i = 0; i < ALength; ++i)
      s += Chance(90) ? AAlphabet[static_cast<size_t>(Range(0, static_cast<int64_t>(AAlphabet.size()) - 1))] : Byte();
    return s;
  }

  // A few random edits: flipped, inserted, removed or repeated bytes, and
  // now and then a cut.
  std::string Mutate(std::string AText, const std::string& AAlphabet) {
    const int edits = static_cast<int>(Range(1, 4));
    for (int e = 0; e < edits; ++e) {
      const size_t at = AText.empty() ? 0 : static_cast<size_t>(Range(0, static_cast<int64_t>(AText.size()) - 1));
      switch (Range(0, 4)) {
        case 0:
          if (!AText.empty()) AText[at] = Chance(50) ? Byte() : Text(1, AAlphabet)[0];
          break;
        case 1:
          AText.insert(at, Text(static_cast<size_t>(Range(1, 8)), AAlphabet));
          break;
        case 2:
          if (!AText.empty()) AText.erase(at, static_cast<size_t>(Range(1, 8)));
          break;
        case 3:
          if (!AText.empty()) AText.insert(at, AText.substr(at, static_cast<size_t>(Range(1, 16))));
          break;
        case 4:
          if (Chance(30)) AText.resize(at);
          break;
      }
    }
    return AText;
  }

  // AText cut into pieces of random sizes (at least one byte each).
  std::vector<std::string> Pieces(const std::string& AText, size_t AMaxPiece) {
    std::vector<std::string> out;
    for (size_t at = 0; at < AText.size();) {
      const size_t n = static_cast<size_t>(Range(1, static_cast<int64_t>(AMaxPiece)));
      out.push_back(AText.substr(at, n));
      at += n;
    }
    return out;
  }

  std::mt19937& Engine() { return rng_; }

private:
  std::mt19937 rng_;
};

}  // namespace hardening
