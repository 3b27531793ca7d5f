// SOCKS 4, 4A and 5 exchanges against a proxy that answers with random and
// mutated replies in random pieces. Every exchange must end in success, an
// error of the SOCKS family or, when the proxy falls silent, the read
// time-out; a success needs a SOCKS reply with the granting codes, and must
// have taken exactly the reply's bytes, so the destination's first byte is
// the next one read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "core/tests/ScriptedIOHandler.h"
#include "hardening/tests/FuzzSupport.h"
#include "hardening/tests/PeerOracles.h"
#include "hardening/tests/ScriptedSocks.h"
#include "proxy/IdSocks.h"

namespace {

using namespace std::string_literals;

using hardening::TRandom;

const std::string kDestination = "DESTINATION-BYTES";

std::string Byte(int AValue) { return std::string(1, static_cast<char>(AValue)); }

// A reply that is mostly well formed: codes and address types drawn from
// the meaningful values with random ones among them.
std::string PlausibleReply(TRandom& ARandom, TSocksVersion AVersion, bool ACredentials) {
  if (AVersion != svSocks5) {
    const int code = ARandom.Chance(60) ? 90 : static_cast<int>(ARandom.Pick(std::vector<int>{0, 91, 92, 93, 255}));
    const int version = ARandom.Chance(85) ? 0 : ARandom.Pick(std::vector<int>{4, 4, 5, 0x47, 255});
    std::string r = Byte(version) + Byte(code);
    for (int i = 0; i < 6; ++i) r += ARandom.Byte();
    return r;
  }
  std::string r = Byte(5) + Byte(ARandom.Chance(80) ? (ACredentials ? 2 : 0) : ARandom.Pick(std::vector<int>{0, 1, 2, 255}));
  if (ACredentials) r += Byte(1) + Byte(ARandom.Chance(80) ? 0 : static_cast<int>(ARandom.Range(1, 255)));
  r += Byte(5) + Byte(ARandom.Chance(70) ? 0 : static_cast<int>(ARandom.Range(1, 255))) + Byte(0);
  const int type = ARandom.Chance(90) ? ARandom.Pick(std::vector<int>{1, 3, 4}) : static_cast<int>(ARandom.Range(0, 255));
  r += Byte(type);
  switch (type) {
    case 1: for (int i = 0; i < 4; ++i) r += ARandom.Byte(); break;
    case 4: for (int i = 0; i < 16; ++i) r += ARandom.Byte(); break;
    default: {
      const int n = static_cast<int>(ARandom.Range(0, 255));
      r += Byte(n);
      for (int i = 0; i < n; ++i) r += ARandom.Byte();
    }
  }
  return r + ARandom.Byte() + ARandom.Byte();
}

TEST(SocksReplyFuzz, RandomRepliesEndInSuccessOrASocksError) {
  TRandom random(hardening::LoopSeed(0x50c5));
  const int rounds = hardening::LoopRounds(4000);
  static const std::string kAlphabet = "\x00\x01\x02\x03\x04\x05\x5a\x5b\xff"s;
  int successes = 0;
  for (int round = 0; round < rounds; ++round) {
    const TSocksVersion version = random.Pick(std::vector<TSocksVersion>{svSocks4, svSocks4A, svSocks5});
    const bool credentials = version == svSocks5 && random.Chance(40);
    std::string reply;
    switch (random.Range(0, 3)) {
      case 0: reply = random.Text(static_cast<size_t>(random.Range(0, 40)), kAlphabet); break;
      case 1: reply = random.Mutate(PlausibleReply(random, version, credentials), kAlphabet); break;
      default: reply = PlausibleReply(random, version, credentials);
    }
    const std::string stream = reply + kDestination;

    TScriptedIOHandler io;
    io.SetOpen(true);
    // Now and then the connection fails at a random point of the reply; the
    // reply then counts only up to there.
    const std::vector<std::string> pieces = random.Pieces(stream, random.Chance(30) ? 1 : 64);
    const size_t failAt = random.Chance(30) ? static_cast<size_t>(random.Range(0, static_cast<int64_t>(pieces.size())))
                                            : pieces.size() + 1;
    std::string delivered;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i == failAt) break;
      io.QueueReceive(pieces[i]);
      delivered += pieces[i];
    }
    if (failAt <= pieces.size()) io.QueueReceiveFailure();
    io.ScriptEnd = random.Chance(50) ? TScriptedIOHandler::seClose : TScriptedIOHandler::seSilence;

    const size_t granted = hardening::GrantedSocksReplyLength(delivered, version, credentials);
    SCOPED_TRACE("round " + std::to_string(round) + ", version " + std::to_string(version) +
                 (credentials ? " with credentials" : "") + ", reply " + testing::PrintToString(reply));
    try {
      hardening::NegotiateThroughScriptedProxy(io, version, credentials);
      ++successes;
      ASSERT_NE(granted, 0u) << "an exchange without granting codes succeeded";
      ASSERT_EQ(io.PendingReceiveBytes(), delivered.size() - granted) << "the reply was not taken exactly";
    } catch (const EIdSocksError&) {
      ASSERT_EQ(granted, 0u) << "a granted exchange failed";
    } catch (const EIdReadTimeout&) {
      // A silent proxy: only a reply that never arrived whole ends this way.
      ASSERT_EQ(granted, 0u) << "a granted exchange timed out";
      ASSERT_EQ(io.ScriptEnd, TScriptedIOHandler::seSilence);
    } catch (const Exception& e) {
      FAIL() << "an error outside the SOCKS family: " << e.ClassName() << " " << e.Message();
    }
  }
  // The generator must reach the success path often, or the checks above
  // say little (checked on runs long enough to tell).
  if (rounds >= 500) {
    EXPECT_GT(successes, rounds / 10);
  }
}

}  // namespace
