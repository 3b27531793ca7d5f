// Line reading against a peer that sends random bytes in random pieces, with
// read time-outs between them: whatever the pieces, the lines read (whole or
// split at the maximum length) must be the ones the byte stream holds, and a
// line over the maximum must raise when splitting is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "connection/IdTCPConnection.h"
#include "core/tests/ScriptedIOHandler.h"
#include "hardening/tests/FuzzSupport.h"

namespace {

using hardening::TRandom;

// What a reader must see for a stream: each line (or split piece) in order,
// then how it ends.
struct TLineModel {
  std::vector<std::string> Lines;
  std::vector<bool> Split;
  bool EndsWithOverlong = false;  // maException: the next line is too long
};

// Lines of AStream as the rules say: the text before the first terminator
// (for LF without a CR before it), or the first AMax bytes when no
// terminator comes within AMax bytes. An unterminated rest at the close is
// not a line.
TLineModel ExpectedLines(const std::string& AStream, const std::string& ATerminator, size_t AMax,
                         bool ASplit) {
  TLineModel m;
  size_t at = 0;
  for (;;) {
    const size_t found = AStream.find(ATerminator, at);
    const size_t length = found == std::string::npos ? AStream.size() - at : found - at;
    const bool overlong = AMax != 0 && length > AMax;
    if (overlong) {
      if (!ASplit) {
        m.EndsWithOverlong = true;
        return m;
      }
      m.Lines.push_back(AStream.substr(at, AMax));
      m.Split.push_back(true);
      at += AMax;
      continue;
    }
    if (found == std::string::npos) return m;
    std::string line = AStream.substr(at, length);
    if (ATerminator == "\n" && !line.empty() && line.back() == '\r') line.pop_back();
    m.Lines.push_back(line);
    m.Split.push_back(false);
    at = found + ATerminator.size();
  }
}

std::string RandomStream(TRandom& ARandom, size_t AMax) {
  static const std::string kAlphabet = "ab \r\n\r\n\t:E";
  std::string s;
  const int lines = static_cast<int>(ARandom.Range(0, 12));
  for (int i = 0; i < lines; ++i) {
    // Lengths cluster around the maximum, where the off-by-one faults live.
    const int64_t around = static_cast<int64_t>(AMax == 0 ? 40 : AMax);
    const int64_t length = ARandom.Chance(50) ? ARandom.Range(std::max<int64_t>(0, around - 2), around + 2)
                                              : ARandom.Range(0, around * 3);
    s += ARandom.Text(static_cast<size_t>(length), kAlphabet);
    s += ARandom.Pick(std::vector<std::string>{"\n", "\r\n", "\r\n", "END", ""});
  }
  return s;
}

struct TReadResult {
  std::vector<std::string> Lines;
  std::vector<bool> Split;
  std::string EndClass;  // the class of the error that ended the reading
};

// Reads lines until an error ends it; time-outs (an explicit wait limit
// returns an empty line) are retried, as a caller polling for lines does.
TReadResult ReadAllLines(TIdTCPConnection& AConnection, const std::string& ATerminator, bool AExplicitTimeout) {
  TReadResult r;
  for (int guard = 0; guard < 100000; ++guard) {
    try {
      std::string line = AConnection.ReadLine(ATerminator, AExplicitTimeout ? 10 : TimeoutUseDefault);
      if (AConnection.LastLineTimedOut) {
        EXPECT_EQ(line, "");
        continue;
      }
      r.Lines.push_back(line);
      r.Split.push_back(AConnection.LastLineSplit);
    } catch (const Exception& e) {
      r.EndClass = e.ClassName();
      return r;
    }
  }
  r.EndClass = "no end";
  return r;
}

struct TLineCase {
  std::string Terminator;
  std::string Stream;
  size_t Max;
  bool Split;
  std::vector<std::string> Pieces;
  std::vector<bool> TimeoutBefore;  // a wait that times out before each piece
};

// Plays one case and compares with the rules; returns "" or what differs.
::testing::AssertionResult PlayCase(const TLineCase& ACase) {
  TScriptedIOHandler io;
  io.SetOpen(true);
  for (size_t i = 0; i < ACase.Pieces.size(); ++i) {
    if (ACase.TimeoutBefore[i]) io.QueueTimeout();
    io.QueueReceive(ACase.Pieces[i]);
  }
  io.QueueClose();
  const bool explicitTimeout = std::find(ACase.TimeoutBefore.begin(), ACase.TimeoutBefore.end(), true) !=
                               ACase.TimeoutBefore.end();
  TIdTCPConnection connection(nullptr);
  connection.SetIOHandler(&io);
  connection.ReadTimeout = 10;
  connection.MaxLineLength = static_cast<int32_t>(ACase.Max);
  connection.MaxLineAction = ACase.Split ? maSplit : maException;
  const TReadResult got = ReadAllLines(connection, ACase.Terminator, explicitTimeout);
  connection.SetIOHandler(nullptr);

  const TLineModel want = ExpectedLines(ACase.Stream, ACase.Terminator, ACase.Max, ACase.Split);
  const std::string wantEnd = want.EndsWithOverlong ? "EIdReadLnMaxLineLengthExceeded" : "EIdConnClosedGracefully";
  if (got.Lines == want.Lines && got.Split == want.Split && got.EndClass == wantEnd)
    return ::testing::AssertionSuccess();
  auto fail = ::testing::AssertionFailure();
  fail << "terminator " << testing::PrintToString(ACase.Terminator) << ", max " << ACase.Max
       << (ACase.Split ? ", split" : ", raise") << "\nstream " << testing::PrintToString(ACase.Stream)
       << "\npieces " << testing::PrintToString(ACase.Pieces) << "\nread   "
       << testing::PrintToString(got.Lines) << " split " << testing::PrintToString(got.Split) << " then "
       << got.EndClass << "\nwanted " << testing::PrintToString(want.Lines) << " split "
       << testing::PrintToString(want.Split) << " then " << wantEnd;
  return fail;
}

TLineCase RandomCase(TRandom& ARandom, const std::vector<std::string>& ATerminators) {
  TLineCase c;
  c.Terminator = ARandom.Pick(ATerminators);
  c.Max = static_cast<size_t>(ARandom.Pick(std::vector<int>{0, 1, 2, 5, 16, 64}));
  c.Split = ARandom.Chance(50);
  c.Stream = RandomStream(ARandom, c.Max);
  c.Pieces = ARandom.Pieces(c.Stream, ARandom.Chance(30) ? 1 : 40);
  const bool timeouts = ARandom.Chance(30);
  for (size_t i = 0; i < c.Pieces.size(); ++i) c.TimeoutBefore.push_back(timeouts && ARandom.Chance(30));
  return c;
}

// The default terminator (LF, a CR before it dropped) in any chunking.
TEST(LineReadingFuzz, DefaultTerminatorMatchesTheByteStream) {
  TRandom random(hardening::LoopSeed(0x11e5));
  const int rounds = hardening::LoopRounds(3000);
  for (int round = 0; round < rounds; ++round) {
    const TLineCase c = RandomCase(random, {"\n"});
    ASSERT_TRUE(PlayCase(c)) << "round " << round;
  }
}

// Terminators of several bytes, whose bytes may arrive in separate pieces,
// with and without a length limit: the terminator's position decides, not
// where the pieces were cut.
TEST(LineReadingFuzz, LongerTerminatorsMatchTheByteStream) {
  TRandom random(hardening::LoopSeed(0x11e6));
  const int rounds = hardening::LoopRounds(3000);
  for (int round = 0; round < rounds; ++round) {
    const TLineCase c = RandomCase(random, {"\r\n", "END"});
    ASSERT_TRUE(PlayCase(c)) << "round " << round;
  }
}

// With a terminator of several bytes and a length limit, a line within the
// limit whose terminator is cut between two arrivals is still one line: "ab"
// (limit 2) followed by "\r" and later "\n" is "ab", as in one piece.
TEST(LineReadingFuzz, ATerminatorCutBetweenPiecesAtTheLimitEndsALineWithinIt) {
  TLineCase c;
  c.Terminator = "\r\n";
  c.Stream = "ab\r\n";
  c.Max = 2;
  c.Split = true;
  c.Pieces = {"ab\r", "\n"};
  c.TimeoutBefore = {false, false};
  EXPECT_TRUE(PlayCase(c));
}

}  // namespace
