// Random inputs through the URI parser, the header list and the date and
// wrapping helpers. Runs in the plain and the sanitizer build alike; the
// sanitizers turn any read outside a text into a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "TextFuzzBody.h"

namespace {

// Inputs drawn mostly from the characters the parsers look for, so that the
// rare paths (several "://", "@" and ":" in the authority, "?" and "=" and
// "#" in odd orders, folded lines) come up often.
std::string RandomInput(std::mt19937& ARng) {
  static const std::string kSpecial = ":/\\?#=@.. \t\r\n,\"-+0123456789abcWEBGMTNovSun";
  std::uniform_int_distribution<int> length(0, 200);
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_int_distribution<int> special(0, static_cast<int>(kSpecial.size()) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s;
  const int n = length(ARng);
  if (pick(ARng) < 3) s = (pick(ARng) < 5) ? "web://" : "Sun, 06 Nov ";
  for (int i = 0; i < n; ++i)
    s += pick(ARng) < 8 ? kSpecial[static_cast<size_t>(special(ARng))] : static_cast<char>(byte(ARng));
  return s;
}

// PIXFETCH_FUZZ_ROUNDS and PIXFETCH_FUZZ_SEED let a longer hunt run by hand.
int EnvInt(const char* AName, int ADefault) {
  const char* v = std::getenv(AName);
  return v ? StrToIntDef(v, ADefault) : ADefault;
}

TEST(TextFuzz, RandomInputsKeepEveryRule) {
  std::mt19937 rng(static_cast<unsigned>(EnvInt("PIXFETCH_FUZZ_SEED", 0x5eed)));
  const int rounds = EnvInt("PIXFETCH_FUZZ_ROUNDS", 20000);
  for (int round = 0; round < rounds; ++round) {
    const std::string input = RandomInput(rng);
    const std::string fault = textfuzz::CheckAll(input);
    ASSERT_EQ(fault, "") << "input (" << input.size() << " bytes): " << testing::PrintToString(input);
  }
}

TEST(TextFuzz, LongInputs) {
  std::mt19937 rng(7);
  for (const std::string& input : {std::string(10 * 1024, '/'), std::string(10 * 1024, '\\'),
                                   "web://" + std::string(10 * 1024, '@'), std::string(10 * 1024, ':'),
                                   std::string(10 * 1024, ' '), "X: " + std::string(10 * 1024, ',')}) {
    EXPECT_EQ(textfuzz::CheckAll(input), "");
  }
  std::string big;
  for (int i = 0; i < 200; ++i) big += RandomInput(rng);
  EXPECT_EQ(textfuzz::CheckAll(big), "");
}

}  // namespace
