#include "proxy/IdSocks.h"

#include <cstring>
#include <exception>
#include <vector>

#include "core/IdException.h"
#include "core/IdIOHandler.h"
#include "core/IdResourceStrings.h"
#include "stack/IdStack.h"
#include "text/IdIPAddress.h"

namespace {

using TBytes = std::vector<uint8_t>;

constexpr uint8_t kSocks4Version = 4;
constexpr uint8_t kSocks5Version = 5;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kSocks4Granted = 90;
// A SOCKS 4 reply starts with its own version, 0; some servers send the
// request's version, 4, instead.
constexpr uint8_t kSocks4ReplyVersion = 0;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodUsernamePassword = 2;
constexpr uint8_t kMethodNoneAcceptable = 255;
constexpr uint8_t kAuthSubnegotiationVersion = 1;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressDomainName = 3;
constexpr uint8_t kAddressIPv6 = 4;

void AppendPort(TBytes& ARequest, int32_t APort) {
  // Network order: high byte first.
  ARequest.push_back(static_cast<uint8_t>((APort >> 8) & 0xFF));
  ARequest.push_back(static_cast<uint8_t>(APort & 0xFF));
}

void AppendText(TBytes& ARequest, const std::string& AText) {
  ARequest.insert(ARequest.end(), AText.begin(), AText.end());
}

// Refuses a text that does not fit the request before anything goes out.
void CheckTextLength(const std::string& AText, const char* AWhat) {
  if (AText.size() > IdSocksMaxTextLength) throw EIdSocksError(IdText(TIdMsg::SocksTextTooLong), {AWhat});
}

// A single send may take only part of the buffer; keep going until the
// whole request is out. A send that moves nothing is a failure, not a retry.
void SendRequest(TIdIOHandler& AHandler, const TBytes& ARequest) {
  std::size_t sent = 0;
  while (sent < ARequest.size()) {
    const int32_t n = AHandler.SendFrom(ARequest.data() + sent, static_cast<int32_t>(ARequest.size() - sent));
    if (n <= 0) throw EIdSocksError(IdText(TIdMsg::SocksSendFailed));
    sent += static_cast<std::size_t>(n);
  }
}

// How the wait for a whole reply ended.
enum class TReplyWait { Complete, Ended, TimedOut, ConnectTimedOut };

// How long each wait for reply bytes may take: the read time-out, within
// what is left of the connect time-out.
struct TReplyLimits {
  int32_t ReadTimeout;
  const TIdConnectDeadline& Deadline;
};

// Waits for exactly ALength bytes of a reply, each wait for more bounded by
// the limits. Ended: the proxy closed or the socket failed first, so no
// reply is judged on bytes that never arrived. Errors raised by the handler
// itself pass through.
TReplyWait ReceiveReply(TIdIOHandler& AHandler, uint8_t* ABuffer, std::size_t ALength, const TReplyLimits& ALimits) {
  std::size_t got = 0;
  while (got < ALength) {
    bool cut = false;
    const int32_t wait = ALimits.Deadline.Bound(ALimits.ReadTimeout, cut);
    if (!AHandler.WaitReadable(wait)) return cut ? TReplyWait::ConnectTimedOut : TReplyWait::TimedOut;
    const int32_t n = AHandler.ReceiveInto(ABuffer + got, static_cast<int32_t>(ALength - got));
    if (n <= 0) return TReplyWait::Ended;
    got += static_cast<std::size_t>(n);
  }
  return TReplyWait::Complete;
}

[[noreturn]] void RaiseNoResponse() { throw EIdSocksServerRespondError(IdText(TIdMsg::SocksServerRespondError)); }

// A time-out, or nothing at all for a reply that came whole.
void RaiseTimeoutOf(TReplyWait AResult) {
  if (AResult == TReplyWait::TimedOut) throw EIdReadTimeout(IdText(TIdMsg::ReadTimeout));
  if (AResult == TReplyWait::ConnectTimedOut) throw EIdConnectTimeout(IdText(TIdMsg::ConnectTimeout));
}

// SOCKS 4 lets the handler's own errors through.
void ReceiveSocks4Reply(TIdIOHandler& AHandler, uint8_t* ABuffer, std::size_t ALength, const TReplyLimits& ALimits) {
  const TReplyWait result = ReceiveReply(AHandler, ABuffer, ALength, ALimits);
  RaiseTimeoutOf(result);
  if (result == TReplyWait::Ended) RaiseNoResponse();
}

// SOCKS 5 reports every failure to hear from the proxy the same way, whatever
// the handler raised; only a time-out is told apart, as on every read.
void ReceiveSocks5Reply(TIdIOHandler& AHandler, uint8_t* ABuffer, std::size_t ALength, const TReplyLimits& ALimits) {
  TReplyWait result = TReplyWait::Ended;
  try {
    result = ReceiveReply(AHandler, ABuffer, ALength, ALimits);
  } catch (const std::exception&) {
    RaiseNoResponse();
  }
  RaiseTimeoutOf(result);
  if (result == TReplyWait::Ended) RaiseNoResponse();
}

// The host text as an IPv6 address, brackets allowed; false for anything
// else.
bool TryIPv6Target(const std::string& AHost, TIdIn6Addr& VAddress) {
  return TryTextToIn6Addr(StripBrackets(AHost), VAddress);
}

[[noreturn]] void RaiseSocks4Reply(uint8_t ACode) {
  switch (ACode) {
    case 91: throw EIdSocksRequestFailed(IdText(TIdMsg::SocksRequestFailed));
    case 92: throw EIdSocksRequestServerFailed(IdText(TIdMsg::SocksRequestServerFailed));
    case 93: throw EIdSocksRequestIdentFailed(IdText(TIdMsg::SocksRequestIdentFailed));
    default: throw EIdSocksUnknownError(IdText(TIdMsg::SocksUnknownError));
  }
}

[[noreturn]] void RaiseSocks5Reply(uint8_t ACode) {
  switch (ACode) {
    case 1: throw EIdSocksServerGeneralError(IdText(TIdMsg::SocksServerGeneralError));
    case 2: throw EIdSocksServerPermissionError(IdText(TIdMsg::SocksServerPermissionError));
    case 3: throw EIdSocksServerNetUnreachableError(IdText(TIdMsg::SocksServerNetUnreachableError));
    case 4: throw EIdSocksServerHostUnreachableError(IdText(TIdMsg::SocksServerHostUnreachableError));
    case 5: throw EIdSocksServerConnectionRefusedError(IdText(TIdMsg::SocksServerConnectionRefusedError));
    case 6: throw EIdSocksServerTTLExpiredError(IdText(TIdMsg::SocksServerTTLExpiredError));
    case 7: throw EIdSocksServerCommandError(IdText(TIdMsg::SocksServerCommandError));
    case 8: throw EIdSocksServerAddressError(IdText(TIdMsg::SocksServerAddressError));
    default: throw EIdSocksUnknownError(IdText(TIdMsg::SocksUnknownError));
  }
}

// How many bytes of a SOCKS 5 reply follow its first five (version, code,
// reserved, address type and the first byte of the bound address), so the
// whole reply is consumed and the destination's first byte is the next one
// read. An address type we cannot measure cannot be skipped safely.
std::size_t Socks5ReplyRemainder(uint8_t AAddressType, uint8_t AFirstAddressByte) {
  switch (AAddressType) {
    case kAddressIPv4: return 3 + 2;
    case kAddressDomainName: return std::size_t{AFirstAddressByte} + 2;
    case kAddressIPv6: return 15 + 2;
    default: throw EIdSocksUnknownError(IdText(TIdMsg::SocksUnknownError));
  }
}

}  // namespace

TIdSocksInfo::TIdSocksInfo(TComponent* AOwner) : TIdComponent(AOwner) {}

void TIdSocksInfo::AssignTo(TPersistent* Dest) const {
  auto* target = dynamic_cast<TIdSocksInfo*>(Dest);
  if (target == nullptr) {
    TIdComponent::AssignTo(Dest);
    return;
  }
  target->Authentication = Authentication;
  target->Host = Host;
  target->Password = Password;
  target->Port = Port;
  target->Username = Username;
  target->Version = Version;
}

TIdIOHandler& TIdSocksInfo::Transport() const {
  if (ProxyIOHandler == nullptr) throw EIdSocksError(IdText(TIdMsg::IOHandlerPropInvalid));
  return *ProxyIOHandler;
}

void TIdSocksInfo::NegotiateProxy(const std::string& AHost, int32_t APort, int32_t AReadTimeout,
                                  const TIdConnectDeadline& ADeadline) {
  switch (Version) {
    case svSocks4:
    case svSocks4A: NegotiateSocks4(AHost, APort, AReadTimeout, ADeadline); break;
    case svSocks5: NegotiateSocks5(AHost, APort, AReadTimeout, ADeadline); break;
    case svNoSocks: break;
  }
}

void TIdSocksInfo::NegotiateSocks4(const std::string& AHost, int32_t APort, int32_t AReadTimeout,
                                   const TIdConnectDeadline& ADeadline) {
  const bool proxyResolves = Version == svSocks4A;
  CheckTextLength(Username, "user name");
  if (TIdIn6Addr ignored; TryIPv6Target(AHost, ignored)) throw EIdSocksError(IdText(TIdMsg::Socks4NoIPv6), {AHost});
  if (proxyResolves) CheckTextLength(AHost, "host name");
  TIdIOHandler& transport = Transport();
  const TReplyLimits limits{AReadTimeout, ADeadline};

  TBytes request{kSocks4Version, kCommandConnect};
  request.reserve(9 + Username.size() + (proxyResolves ? AHost.size() + 1 : 0));
  AppendPort(request, APort);
  if (proxyResolves) {
    // 0.0.0.1: an address no host has, which asks the proxy to resolve the
    // name that follows the user id.
    request.insert(request.end(), {0, 0, 0, 1});
  } else {
    // SOCKS 4 carries an IPv4 address only: the name's first.
    const uint32_t address = ActiveStack->TextToInAddrValue(ActiveStack->ResolveHost(AHost, ivIPv4).front().IP);
    uint8_t bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    request.insert(request.end(), bytes, bytes + sizeof bytes);
  }
  AppendText(request, Username);
  request.push_back(0);
  if (proxyResolves) {
    AppendText(request, AHost);
    request.push_back(0);
  }
  SendRequest(transport, request);

  uint8_t reply[8];
  ReceiveSocks4Reply(transport, reply, sizeof reply, limits);
  // Whatever else answered (an HTTP server, say) is not a grant, even when
  // its second byte happens to be the granting code.
  if (reply[0] != kSocks4ReplyVersion && reply[0] != kSocks4Version)
    throw EIdSocksError(IdText(TIdMsg::SocksInvalidReply));
  if (reply[1] != kSocks4Granted) RaiseSocks4Reply(reply[1]);
}

void TIdSocksInfo::NegotiateSocks5(const std::string& AHost, int32_t APort, int32_t AReadTimeout,
                                   const TIdConnectDeadline& ADeadline) {
  const bool withCredentials = Authentication == saUsernamePassword;
  if (withCredentials) {
    CheckTextLength(Username, "user name");
    CheckTextLength(Password, "password");
  }
  TIdIn6Addr ipv6;
  const bool ipv6Target = TryIPv6Target(AHost, ipv6);
  if (!ipv6Target) CheckTextLength(AHost, "host name");
  TIdIOHandler& transport = Transport();
  const TReplyLimits limits{AReadTimeout, ADeadline};

  // Method selection: offer exactly one method.
  const uint8_t method = withCredentials ? kMethodUsernamePassword : kMethodNone;
  SendRequest(transport, TBytes{kSocks5Version, 1, method});
  uint8_t choice[2];
  ReceiveSocks5Reply(transport, choice, sizeof choice, limits);
  if (choice[1] != method || choice[1] == kMethodNoneAcceptable)
    throw EIdSocksAuthMethodError(IdText(TIdMsg::SocksAuthMethodError));

  if (withCredentials) {
    TBytes login{kAuthSubnegotiationVersion, static_cast<uint8_t>(Username.size())};
    login.reserve(3 + Username.size() + Password.size());
    AppendText(login, Username);
    login.push_back(static_cast<uint8_t>(Password.size()));
    AppendText(login, Password);
    SendRequest(transport, login);
    uint8_t verdict[2];
    ReceiveSocks5Reply(transport, verdict, sizeof verdict, limits);
    if (verdict[1] != 0) throw EIdSocksAuthError(IdText(TIdMsg::SocksAuthError));
  }

  // An IPv6 address travels as one; any other destination as a domain name,
  // an IPv4 address included, so the proxy does the resolving.
  TBytes connect{kSocks5Version, kCommandConnect, 0};
  if (ipv6Target) {
    connect.reserve(4 + ipv6.size() + 2);
    connect.push_back(kAddressIPv6);
    connect.insert(connect.end(), ipv6.begin(), ipv6.end());
  } else {
    connect.reserve(7 + AHost.size());
    connect.push_back(kAddressDomainName);
    connect.push_back(static_cast<uint8_t>(AHost.size()));
    AppendText(connect, AHost);
  }
  AppendPort(connect, APort);
  SendRequest(transport, connect);

  uint8_t head[5];
  ReceiveSocks5Reply(transport, head, sizeof head, limits);
  if (head[1] != 0) RaiseSocks5Reply(head[1]);

  // Consume the bound address and port; they are not used, but must not be
  // mistaken for the destination's first bytes.
  uint8_t rest[255 + 2];
  ReceiveSocks5Reply(transport, rest, Socks5ReplyRemainder(head[3], head[4]), limits);
}
