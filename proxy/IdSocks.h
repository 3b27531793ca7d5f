// SOCKS proxy settings and the client side of the SOCKS 4, 4A and 5 CONNECT
// exchanges. The socket I/O handler connects to the proxy instead of the
// destination and then calls NegotiateProxy; when that returns, the handler
// carries the destination's byte stream as if it were connected directly.
//
// Every wait for a reply byte is bounded by the connection's read time-out,
// as every other read of the connection is, and by what is left of the
// connect time-out: a proxy that accepts and then stays silent ends the
// exchange with EIdReadTimeout, or with EIdConnectTimeout when the connect
// time-out runs out first.
//
// SOCKS 5 sends an IPv6 address as such (address type 4) and any other host
// text as a name for the proxy to resolve; SOCKS 4 and 4A cannot carry an
// IPv6 address and refuse one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/IdComponent.h"
#include "core/IdIOHandler.h"

enum TSocksVersion { svNoSocks = 0, svSocks4 = 1, svSocks4A = 2, svSocks5 = 3 };

enum TSocksAuthentication { saNoAuthentication = 0, saUsernamePassword = 1 };

// The longest user name, password or host name a request can carry: SOCKS 5
// announces each in a single length byte, and the same bound applies to the
// texts of a SOCKS 4 or 4A request so that nothing is ever cut silently.
inline constexpr std::size_t IdSocksMaxTextLength = 255;

class TIdSocksInfo : public TIdComponent {
public:
  explicit TIdSocksInfo(TComponent* AOwner);

  // Runs the exchange chosen by Version; nothing at all for svNoSocks.
  // AReadTimeout limits each wait for reply bytes, in milliseconds as the
  // I/O handler's WaitReadable takes it (TimeoutForever: no limit); a wait
  // that runs out raises EIdReadTimeout. ADeadline bounds the whole
  // exchange; a wait that it cuts short raises EIdConnectTimeout.
  void NegotiateProxy(const std::string& AHost, int32_t APort, int32_t AReadTimeout,
                      const TIdConnectDeadline& ADeadline = {});
  void NegotiateSocks4(const std::string& AHost, int32_t APort, int32_t AReadTimeout,
                       const TIdConnectDeadline& ADeadline = {});
  void NegotiateSocks5(const std::string& AHost, int32_t APort, int32_t AReadTimeout,
                       const TIdConnectDeadline& ADeadline = {});

  TSocksAuthentication Authentication = saNoAuthentication;
  std::string Host;
  std::string Password;
  int32_t Port = 1080;
  std::string Username;
  TSocksVersion Version = svNoSocks;

  // The transport the exchange runs over; set by the socket I/O handler that
  // uses these settings. Not owned.
  TIdIOHandler* ProxyIOHandler = nullptr;

protected:
  // Copies the six settings (not ProxyIOHandler) into another TIdSocksInfo.
  void AssignTo(TPersistent* Dest) const override;

private:
  TIdIOHandler& Transport() const;
};
