#include "connection/IdIOHandlerSocket.h"

#include <algorithm>
#include <exception>

#include "connection/IdConnectRace.h"
#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/SysUtils.h"
#include "proxy/IdSocks.h"
#include "text/IdIPAddress.h"

namespace {

// A connect with a time-out checks on its attempt this often.
constexpr int32_t kConnectSlice = 125;
// A connect without a time-out, while a responsiveness hook is in use.
constexpr int32_t kHookConnectTimeout = 120000;

// The text an EIdConnectException carries for an error of the attempt.
std::string FailureText(const std::exception& AError) {
  const std::string text = AError.what();
  return text.empty() ? "?" : text;
}

}  // namespace

TIdIOHandlerSocket::TIdIOHandlerSocket(TComponent* AOwner) : TIdIOHandler(AOwner) {}

TIdIOHandlerSocket::~TIdIOHandlerSocket() {
  CloseChannel();
  if (socks_info_ && socks_info_ != own_socks_.get()) {
    socks_info_->RemoveFreeNotification(this);
    // Settings shared with other handlers must not keep pointing at this one.
    if (socks_info_->ProxyIOHandler == this) socks_info_->ProxyIOHandler = nullptr;
  }
  socks_info_ = nullptr;
  own_socks_.reset();
  socket_handle_.reset();
}

void TIdIOHandlerSocket::CloseChannel() {
  if (socket_handle_) socket_handle_->ShutAndClose();
}

bool TIdIOHandlerSocket::IsOpen() { return socket_handle_ && socket_handle_->IsAllocated(); }

void TIdIOHandlerSocket::OpenChannel() {
  if (!socket_handle_) {
    socket_handle_ = std::make_unique<TIdSocketHandle>();
    return;
  }
  // Forgetting a socket that is still open would leak it.
  socket_handle_->ShutAndClose();
  socket_handle_->ClearEndpoints(true);
}

bool TIdIOHandlerSocket::WaitReadable(int32_t ATimeout) {
  if (!socket_handle_) throw EIdConnClosedGracefully(IdText(TIdMsg::ConnectionClosedGracefully));
  if (ATimeout < 0 && socket_handle_->IsAllocated() && !TIdAntiFreezeBase::InUse()) return true;
  return socket_handle_->IsReadable(ATimeout);
}

int32_t TIdIOHandlerSocket::ReceiveInto(void* ABuffer, int32_t ALength) {
  if (!IsOpen()) throw EIdClosedSocket(IdText(TIdMsg::ClosedSocket));
  return socket_handle_->ReceiveBytes(ABuffer, ALength, 0);
}

int32_t TIdIOHandlerSocket::SendFrom(const void* ABuffer, int32_t ALength) {
  if (!IsOpen()) throw EIdClosedSocket(IdText(TIdMsg::ClosedSocket));
  return socket_handle_->SendBytes(ABuffer, ALength, 0);
}

namespace {

// How a connect runs: in the background with a limit (TimeoutForever: none)
// or blocking on the calling thread.
struct TConnectMode {
  bool Background;
  int32_t Limit;
};

TConnectMode ConnectModeFor(int32_t ATimeout) {
  if (ATimeout == TimeoutUseDefault || ATimeout == 0) {
    if (TIdAntiFreezeBase::InUse()) return {true, kHookConnectTimeout};
    return {false, TimeoutForever};
  }
  // TimeoutForever, and any other negative value, has no limit.
  return {true, ATimeout < 0 ? TimeoutForever : ATimeout};
}

// The slice after which the responsiveness hook gets its turn while a
// connect waits; 0 when no hook is in use.
int32_t HookSlice() {
  if (!TIdAntiFreezeBase::InUse()) return 0;
  TIdAntiFreezeBase* hook = RegisteredAntiFreeze();
  return std::max<int32_t>(hook ? std::min(hook->IdleTimeOut, kConnectSlice) : kConnectSlice, 1);
}

}  // namespace

void TIdIOHandlerSocket::OpenClient(const std::string& AHost, int32_t APort, const std::string& ABoundIP,
                                    int32_t ABoundPort, int32_t ABoundPortLow, int32_t ABoundPortHigh,
                                    int32_t ATimeout, int32_t AReadTimeout) {
  if (!socket_handle_) OpenChannel();
  // Without settings there is no proxy: reading SocksInfo would make empty
  // settings for every connection of a handler that was never given any.
  TIdSocksInfo* socks = socks_info_;
  const bool viaProxy = socks && socks->Version != svNoSocks;
  const std::string targetHost = viaProxy ? socks->Host : AHost;
  const int32_t targetPort = viaProxy ? socks->Port : APort;
  // The connect time-out runs from here until the connection is usable, a
  // proxy's negotiation included.
  const TConnectMode mode = ConnectModeFor(ATimeout);
  const TIdConnectDeadline deadline = TIdConnectDeadline::After(mode.Limit);

  TIdSocketHandle& handle = *socket_handle_;
  handle.IP = std::string(StripBrackets(ABoundIP));
  handle.Port = ABoundPort;
  handle.ClientPortMin = ABoundPortLow;
  handle.ClientPortMax = ABoundPortHigh;
  const TIdAddressList addresses = AddressesToTry(targetHost, targetPort, handle.IP);
  if (addresses.size() == 1) {
    ConnectToAddress(addresses.front(), targetPort, mode.Background, deadline);
  } else {
    TIdConnectRace race;
    race.Host = targetHost;
    race.Addresses = InterleaveFamilies(addresses);
    race.Port = targetPort;
    race.Binding = &handle;
    race.NoDelay = !UseNagle;
    race.Stagger = ConnectStagger;
    race.Deadline = deadline;
    race.HookSlice = HookSlice();
    race.FailuresAsConnectException = mode.Background;
    race.Run(handle);
    ReportStatus(stConnecting, {handle.RemoteIP});
  }

  if (socks) {
    // Settings may be shared by several handlers: the exchange runs over this one.
    socks->ProxyIOHandler = this;
    socks->NegotiateProxy(SocksDestination(AHost, APort), APort, AReadTimeout, deadline);
  }
}

TIdAddressList TIdIOHandlerSocket::AddressesToTry(const std::string& AHost, int32_t APort,
                                                  const std::string& ABoundIP) {
  TIdAddressList addresses;
  if (const TIdAddressList* given = HostAddresses.Find(AHost, APort)) {
    for (const TIdAddress& address : *given)
      if (IPVersionTakes(IPVersion, address.Family)) addresses.push_back(address);
    if (addresses.empty())
      throw EIdSocketError::CreateWithCode(Id_WSANO_DATA, Format(IdText(TIdMsg::HostNoAddressOfVersion),
                                                                 {AHost, IPVersionName(IPVersion)}));
  } else {
    // A literal address is its own resolution, so it is not reported as one.
    if (ActiveStack->AddressFamily(StripBrackets(AHost)) == 0) ReportStatus(stResolving, {AHost});
    addresses = ActiveStack->ResolveHost(AHost, IPVersion);
  }
  if (ABoundIP.empty()) return addresses;
  // A socket bound to a local address reaches only addresses of its family.
  const int family = ActiveStack->AddressFamily(ABoundIP) == Id_PF_INET6 ? Id_PF_INET6 : Id_PF_INET;
  std::erase_if(addresses, [family](const TIdAddress& a) { return a.Family != family; });
  if (addresses.empty())
    throw EIdSocketError::CreateWithCode(Id_WSANO_DATA, Format(IdText(TIdMsg::HostNoAddressForBinding), {AHost, ABoundIP}));
  return addresses;
}

std::string TIdIOHandlerSocket::SocksDestination(const std::string& AHost, int32_t APort) const {
  // SOCKS 4 carries an address the client resolved, so a caller's address
  // for the destination is the one to send.
  if (socks_info_->Version != svSocks4) return AHost;
  if (const TIdAddressList* given = HostAddresses.Find(AHost, APort))
    for (const TIdAddress& address : *given)
      if (address.Family == Id_PF_INET) return address.IP;
  return AHost;
}

void TIdIOHandlerSocket::ConnectToAddress(const TIdAddress& AAddress, int32_t APort, bool ABackground,
                                          const TIdConnectDeadline& ADeadline) {
  TIdSocketHandle& handle = *socket_handle_;
  handle.Allocate(Id_SOCK_STREAM, Id_IPPROTO_IP, AAddress.Family);
  // A bind to any address and port would only do what the connect does by
  // itself, at the cost of a bind and an address query.
  if (handle.BindingAsked()) handle.BindLocal();
  handle.SetRemote(AAddress.IP, APort);
  if (!UseNagle) handle.SetOption(Id_IPPROTO_TCP, Id_TCP_NODELAY, &SockOptTrue, sizeof SockOptTrue);
  ReportStatus(stConnecting, {handle.RemoteIP});
  if (ABackground)
    ConnectWithTimeout(ADeadline.Left());
  else
    ConnectOnCallingThread();
}

void TIdIOHandlerSocket::ConnectOnCallingThread() {
  ActiveStack->CheckSockResult(socket_handle_->ConnectPeer(socket_handle_->Family()));
}

void TIdIOHandlerSocket::ConnectWithTimeout(int32_t ATimeout) {
  TIdSocketHandle& handle = *socket_handle_;
  handle.SetBlocking(false);
  bool underWay;
  try {
    underWay = ActiveStack->CheckSockResult(handle.ConnectPeer(handle.Family()), {Id_WSAEWOULDBLOCK, Id_WSAEINPROGRESS});
  } catch (const std::exception& e) {
    throw EIdConnectException(FailureText(e));
  }
  if (underWay) AwaitConnect(ATimeout);
  try {
    if (underWay) TakeConnectOutcome();
    // Everything after the connect expects blocking calls.
    handle.SetBlocking(true);
  } catch (const std::exception& e) {
    throw EIdConnectException(FailureText(e));
  }
}

void TIdIOHandlerSocket::AwaitConnect(int32_t ATimeout) {
  const bool forever = ATimeout == TimeoutForever;
  const int32_t hookSlice = HookSlice();
  const int32_t slice = hookSlice > 0 ? hookSlice : kConnectSlice;

  // Each slice ends early when the attempt ends, so a quick connect does not
  // wait out a whole slice; the hook gets its turn after every slice.
  int32_t remaining = forever ? slice + 1 : ATimeout;
  bool ended = false;
  try {
    while (remaining > slice) {
      ended = socket_handle_->WaitConnectEnded(slice);
      remaining = forever ? slice + 1 : remaining - slice;
      TIdAntiFreezeBase::KeepResponsive(true, false);
      if (ended) break;
    }
    if (!ended) ended = socket_handle_->WaitConnectEnded(remaining);
  } catch (...) {
    // The hook raised, or the wait itself failed: the attempt is abandoned
    // as on a time-out.
    CloseChannel();
    throw;
  }
  if (!ended) {
    // Closing the socket ends the attempt.
    CloseChannel();
    throw EIdConnectTimeout(IdText(TIdMsg::ConnectTimeout));
  }
}

void TIdIOHandlerSocket::TakeConnectOutcome() {
  TIdSocketHandle& handle = *socket_handle_;
  if (const int32_t code = handle.PendingError(); code != 0) ActiveStack->RaiseSockError(code);
  // As after a blocking connect: the local address is read, the remote one
  // is the address connected to.
  handle.RefreshLocal();
}

TIdSocksInfo* TIdIOHandlerSocket::SocksInfo() {
  if (!socks_info_ && !IsDesigning()) {
    own_socks_ = std::make_unique<TIdSocksInfo>(nullptr);
    own_socks_->ProxyIOHandler = this;
    socks_info_ = own_socks_.get();
  }
  return socks_info_;
}

void TIdIOHandlerSocket::SetSocksInfo(TIdSocksInfo* AValue) {
  if (AValue == socks_info_) return;
  if (AValue == nullptr) {
    if (socks_info_ != own_socks_.get()) socks_info_->RemoveFreeNotification(this);
    socks_info_ = nullptr;
    own_socks_.reset();
    return;
  }
  if (AValue->Owner() != nullptr) {
    // Settings placed elsewhere: refer to them.
    if (socks_info_ && socks_info_ != own_socks_.get()) socks_info_->RemoveFreeNotification(this);
    own_socks_.reset();
    socks_info_ = AValue;
    socks_info_->FreeNotification(this);
  } else {
    // Loose settings: copy them into the handler's own object.
    if (socks_info_ && socks_info_ != own_socks_.get()) {
      socks_info_->RemoveFreeNotification(this);
      socks_info_ = nullptr;
    }
    TIdSocksInfo* own = SocksInfo();
    if (!own) {
      own_socks_ = std::make_unique<TIdSocksInfo>(nullptr);
      socks_info_ = own = own_socks_.get();
    }
    own->Assign(AValue);
  }
  socks_info_->ProxyIOHandler = this;
}

void TIdIOHandlerSocket::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove && AComponent == socks_info_ && socks_info_ != own_socks_.get())
    socks_info_ = nullptr;
  TIdIOHandler::Notification(AComponent, Operation);
}
