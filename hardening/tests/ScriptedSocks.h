// One SOCKS exchange against a proxy whose replies are scripted, as the
// hostile-input loop and the fuzz target both run it: the given version,
// with the user name "user" and password "secret" offered to a SOCKS 5 proxy
// when ACredentials is set. Raises what NegotiateProxy raises.
#pragma once

#include "core/tests/ScriptedIOHandler.h"
#include "proxy/IdSocks.h"

namespace hardening {

// The read time-out of each wait for the proxy, in ms: a silent proxy ends
// the exchange quickly.
inline constexpr int32_t kSocksReadTimeout = 10;

inline void NegotiateThroughScriptedProxy(TScriptedIOHandler& AProxy, TSocksVersion AVersion, bool ACredentials) {
  TIdSocksInfo socks(nullptr);
  socks.Version = AVersion;
  socks.Authentication = ACredentials ? saUsernamePassword : saNoAuthentication;
  socks.Username = "user";
  socks.Password = "secret";
  socks.ProxyIOHandler = &AProxy;
  // SOCKS 4 resolves the destination on this side, so it gets a numeric one.
  socks.NegotiateProxy(AVersion == svSocks4 ? "127.0.0.1" : "example.org", 80, kSocksReadTimeout);
}

}  // namespace hardening
