// libFuzzer target: whole HTTP answers through GetToStream, two calls per
// input on one client, over scripted connections (no sockets). The answers
// may redirect, challenge with 401 (the client then has credentials for its
// own origin), set cookies and keep the connection alive.
//
// Input: a settings byte, then the peer's connections with their piece
// sizes (see PeerScript.h). Settings: bit 0 credentials, bit 1 follow
// redirects, bit 2 HTTP/1.0, bit 3 a silent peer after its script (else it
// closes), bit 4 credentials sent without being asked, bit 5 a largest body
// of kMaxBody bytes, bit 6 a whole-call limit.
//
// Rules: every call ends in success or an error of the family (or the
// platform's conversion error of a bad Content-Range); every request head is
// clean; the credentials never go to another host; a kept error body stays
// within its bound, and with a largest body set no call writes more; an
// error other than a refused status leaves the connection closed.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/IdException.h"
#include "hardening/fuzz/FuzzInput.h"
#include "hardening/fuzz/KeepStack.h"
#include "hardening/fuzz/PeerScript.h"
#include "hardening/tests/ScriptedConnections.h"
#include "http/IdHTTP.h"
#include "platform/Streams.h"
#include "text/IdCoderMIME.h"

namespace {

const char* const kHost = "fuzz.test";
const char* const kUser = "fuzzer";
// A password that occurs nowhere in the code, so no input can carry it.
const char* const kPassword = "pw-7Qk2vZ";

enum TSettings : uint8_t {
  stCredentials = 1,
  stRedirects = 2,
  stVersion10 = 4,
  stSilentEnd = 8,
  stPreemptive = 16,
  stMaxBody = 32,
  stCallTimeout = 64,
};

constexpr int64_t kMaxBody = 100;


// The host a request head names, lower case and without the default port.
std::string HostOf(const std::string& AHead) {
  const size_t at = AHead.find("\r\nHost: ");
  if (at == std::string::npos) return std::string();
  const size_t from = at + 8;
  std::string host = LowerCase(AHead.substr(from, AHead.find("\r\n", from) - from));
  if (host.size() > 3 && host.compare(host.size() - 3, 3, ":80") == 0) host.resize(host.size() - 3);
  return host;
}

struct TCallOutcome {
  bool Success = false;
  bool StatusError = false;
};

TCallOutcome Call(TIdHTTP& AHttp, const std::string& AURL) {
  TCallOutcome outcome;
  TMemoryStream body;
  try {
    AHttp.GetToStream(AURL, &body);
    outcome.Success = true;
  } catch (const EIdHTTPProtocolException& e) {
    outcome.StatusError = true;
    fuzzing::Check(static_cast<int64_t>(e.ErrorBody.size()) <= TIdCustomHTTP::MaxErrorBodySize,
                   "an error body beyond its bound was kept");
  } catch (const EIdException&) {
  } catch (const EConvertError&) {
    // A Content-Range whose bounds are no numbers.
  } catch (const Exception& e) {
    fuzzing::Fail(std::string("an error outside the family: ") + e.ClassName() + " " + e.Message());
  } catch (const std::exception& e) {
    fuzzing::Fail(std::string("a foreign exception: ") + e.what());
  }
  fuzzing::Check(AHttp.MaxBodySize == 0 || body.Size() <= AHttp.MaxBodySize, "more than the largest body was written");
  return outcome;
}

// The Basic value of the credentials, as it would appear in a request.
const std::string& SecretValue() {
  static const std::string value = TIdEncoderMIME(nullptr).EncodeText(std::string(kUser) + ":" + kPassword);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  fuzzing::KeepStackAlive();
  fuzzing::TFuzzInput input(AData, ASize);
  const uint8_t settings = input.Byte();
  hardening::TScriptedPeer peer;
  fuzzing::PreparePeer(input, peer, settings & stSilentEnd);

  TIdHTTP http(nullptr);
  http.SetIOHandler(&peer);
  http.ReadTimeout = 20;
  http.HandleRedirects = settings & stRedirects;
  http.ProtocolVersion = settings & stVersion10 ? pv1_0 : pv1_1;
  if (settings & stMaxBody) http.MaxBodySize = kMaxBody;
  if (settings & stCallTimeout) http.CallTimeout = 60000;
  const bool credentials = settings & stCredentials;
  if (credentials) {
    http.Request()->Username = kUser;
    http.Request()->Password = kPassword;
    http.Request()->BasicAuthentication = settings & stPreemptive;
    http.HTTPOptions.insert(hoInProcessAuth);
    // Answers only its own origin's challenges.
    http.OnAuthorization = [&http](TObject*, TIdAuthentication* AAuthentication, bool& VHandled) {
      VHandled = SameText(http.TargetURI().HostName, kHost);
      if (!VHandled) return;
      AAuthentication->SetLoginName(kUser);
      AAuthentication->SetLoginPassword(kPassword);
    };
  }

  for (const char* url : {"http://fuzz.test/p", "http://fuzz.test/q"}) {
    const TCallOutcome outcome = Call(http, url);
    if (!outcome.Success && !outcome.StatusError)
      fuzzing::Check(!peer.IsOpen(), "the connection stayed open after an error");
  }

  const std::string& secret = SecretValue();
  for (const std::string& head : peer.SentHeads()) {
    if (!hardening::IsCleanHead(head)) fuzzing::Fail("a request head is not clean: " + head);
    if (head.find(secret) != std::string::npos && HostOf(head) != kHost)
      fuzzing::Fail("credentials went to another host: " + head);
  }
  http.SetIOHandler(nullptr);
  return 0;
}
