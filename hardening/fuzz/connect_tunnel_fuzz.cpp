// libFuzzer target: the CONNECT exchange that opens a tunnel through an HTTP
// proxy to an https origin, two calls per input on one client, over
// scripted connections behind the secure handler class. The proxy's answers
// may challenge with 407 (the client then has proxy credentials), carry
// bodies, cookies and interim answers, close or keep the connection.
//
// Input: a settings byte, then the proxy's connections with their piece
// sizes (see PeerScript.h). Settings: bit 0 proxy credentials, bit 1 sent
// without being asked, bit 2 a silent proxy after its script (else it
// closes).
//
// A standing tunnel ends at the switch to encryption: the TLS session runs
// over the secure handler's own socket, which the scripted peer never
// allocates, so the handshake's first send fails with the handler's error.
//
// Rules: nothing but a CONNECT for the origin ever goes out (the real
// request must never travel in clear text through the tunnel); every head is
// clean; no call succeeds, since no tunnel here can be encrypted; every
// error is of the family.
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
#include "http/IdSSLIOHandlerSocket.h"
#include "platform/Streams.h"

namespace {


enum TSettings : uint8_t {
  stCredentials = 1,
  stPreemptive = 2,
  stSilentEnd = 4,
};

using TScriptedSecurePeer = hardening::TScriptedConnections<TIdSSLIOHandlerSocket>;


void Call(TIdHTTP& AHttp, const std::string& AURL) {
  TMemoryStream body;
  try {
    AHttp.GetToStream(AURL, &body);
  } catch (const EIdException&) {
    return;
  } catch (const EConvertError&) {
    return;  // a Content-Range whose bounds are no numbers
  } catch (const Exception& e) {
    fuzzing::Fail(std::string("an error outside the family: ") + e.ClassName() + " " + e.Message());
  } catch (const std::exception& e) {
    fuzzing::Fail(std::string("a foreign exception: ") + e.what());
  }
  fuzzing::Fail("an https request succeeded without encryption");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  fuzzing::KeepStackAlive();
  fuzzing::TFuzzInput input(AData, ASize);
  const uint8_t settings = input.Byte();

  TScriptedSecurePeer proxy;
  fuzzing::PreparePeer(input, proxy, settings & stSilentEnd);

  // No handshake here gets as far as a certificate, and loading the
  // system's trust store for every input would slow the target a
  // hundredfold.
  proxy.SSLOptions.VerifyPeer = false;

  TIdHTTP http(nullptr);
  http.SetIOHandler(&proxy);
  http.ReadTimeout = 20;
  http.HandleRedirects = true;
  TIdProxyConnectionInfo& params = http.ProxyParams();
  params.SetProxyServer("proxy.test");
  params.SetProxyPort(3128);
  if (settings & stCredentials) {
    params.ProxyUsername = "fuzzer";
    params.ProxyPassword = "pw-7Qk2vZ";
    params.BasicAuthentication = settings & stPreemptive;
    http.HTTPOptions.insert(hoInProcessAuth);
    http.OnProxyAuthorization = [](TObject*, TIdAuthentication* AAuthentication, bool& VHandled) {
      AAuthentication->SetLoginName("fuzzer");
      AAuthentication->SetLoginPassword("pw-7Qk2vZ");
      VHandled = true;
    };
  }

  Call(http, "https://origin.test/p");
  Call(http, "https://origin.test/q");

  for (const std::string& head : proxy.SentHeads()) {
    if (!hardening::IsCleanHead(head)) fuzzing::Fail("a request head is not clean: " + head);
    if (head.rfind("CONNECT origin.test:443 HTTP/1.", 0) != 0)
      fuzzing::Fail("something other than the CONNECT went to the proxy: " + head);
  }
  http.SetIOHandler(nullptr);
  return 0;
}
