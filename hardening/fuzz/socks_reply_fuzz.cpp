// libFuzzer target: SOCKS 4, 4A and 5 exchanges against a proxy whose
// replies are the fuzzer's bytes.
//
// Input: a settings byte (its value modulo 3 picks SOCKS 4, 4A or 5; bit 2
// offers a user name and password to a SOCKS 5 proxy; bit 3 makes the proxy
// fall silent after its bytes, else it closes; bit 4 makes its last
// receive fail), a piece size (0: every reply in one piece), then the
// proxy's bytes.
//
// Rules: an exchange succeeds only on a reply of its version whose codes all
// grant it, and then takes exactly the reply's bytes, so the destination's
// first byte is the next one read; every other ending is an error of the
// SOCKS family, or the read time-out when the proxy fell silent.
#include <cstdint>
#include <string>

#include "core/IdException.h"
#include "core/tests/ScriptedIOHandler.h"
#include "hardening/fuzz/FuzzInput.h"
#include "hardening/fuzz/KeepStack.h"
#include "hardening/tests/PeerOracles.h"
#include "hardening/tests/ScriptedSocks.h"
#include "proxy/IdSocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  fuzzing::KeepStackAlive();
  fuzzing::TFuzzInput input(AData, ASize);
  const uint8_t settings = input.Byte();
  const size_t piece = input.Byte();
  const std::string reply(input.Rest());
  const TSocksVersion version = static_cast<TSocksVersion>(svSocks4 + settings % 3);
  const bool credentials = version == svSocks5 && (settings & 4) != 0;
  const bool silent = (settings & 8) != 0;

  TScriptedIOHandler io;
  io.SetOpen(true);
  for (size_t at = 0; at < reply.size(); at += piece == 0 ? reply.size() : piece)
    io.QueueReceive(reply.substr(at, piece == 0 ? std::string::npos : piece));
  if (settings & 16) io.QueueReceiveFailure();
  io.ScriptEnd = silent ? TScriptedIOHandler::seSilence : TScriptedIOHandler::seClose;

  const size_t granted = hardening::GrantedSocksReplyLength(reply, version, credentials);
  try {
    hardening::NegotiateThroughScriptedProxy(io, version, credentials);
    fuzzing::Check(granted != 0, "an exchange without granting codes succeeded");
    fuzzing::Check(io.PendingReceiveBytes() == reply.size() - granted, "the reply was not taken exactly");
  } catch (const EIdSocksError&) {
    fuzzing::Check(granted == 0, "a granted exchange failed");
  } catch (const EIdReadTimeout&) {
    fuzzing::Check(granted == 0 && silent, "a time-out without a silent proxy");
  } catch (const Exception& e) {
    fuzzing::Fail(std::string("an error outside the SOCKS family: ") + e.ClassName() + " " + e.Message());
  }
  return 0;
}
