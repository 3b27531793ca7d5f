#include "connection/IdIOHandlerSocket.h"

#include <algorithm>
#include <exception>

#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "proxy/IdSocks.h"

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

  TIdSocketHandle& handle = *socket_handle_;
  handle.Allocate(Id_SOCK_STREAM, Id_IPPROTO_IP);
  handle.IP = ABoundIP;
  handle.Port = ABoundPort;
  handle.ClientPortMin = ABoundPortLow;
  handle.ClientPortMax = ABoundPortHigh;
  // A bind to any address and port would only do what the connect does by
  // itself, at the cost of a bind and an address query.
  if (handle.BindingAsked()) handle.BindLocal();

  // A numeric address is its own resolution (ResolveToAddress returns it as
  // it is), so it is tested once.
  const bool numeric = ActiveStack->IsNumericAddress(targetHost);
  if (!numeric) ReportStatus(stResolving, {targetHost});
  handle.SetRemote(numeric ? targetHost : ActiveStack->ResolveToAddress(targetHost), targetPort);
  if (!UseNagle) handle.SetOption(Id_IPPROTO_TCP, Id_TCP_NODELAY, &SockOptTrue, sizeof SockOptTrue);
  ReportStatus(stConnecting, {handle.RemoteIP});

  if (ATimeout == TimeoutUseDefault || ATimeout == 0) {
    if (TIdAntiFreezeBase::InUse())
      ConnectWithTimeout(kHookConnectTimeout);
    else
      ConnectOnCallingThread();
  } else if (ATimeout < 0) {
    // TimeoutForever, and any other negative value, has no limit.
    ConnectWithTimeout(TimeoutForever);
  } else {
    ConnectWithTimeout(ATimeout);
  }

  if (socks) {
    // Settings may be shared by several handlers: the exchange runs over this one.
    socks->ProxyIOHandler = this;
    socks->NegotiateProxy(AHost, APort, AReadTimeout);
  }
}

void TIdIOHandlerSocket::ConnectOnCallingThread() {
  ActiveStack->CheckSockResult(socket_handle_->ConnectPeer(Id_PF_INET));
}

void TIdIOHandlerSocket::ConnectWithTimeout(int32_t ATimeout) {
  TIdSocketHandle& handle = *socket_handle_;
  handle.SetBlocking(false);
  bool underWay;
  try {
    underWay = ActiveStack->CheckSockResult(handle.ConnectPeer(Id_PF_INET), {Id_WSAEWOULDBLOCK, Id_WSAEINPROGRESS});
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
  int32_t slice = kConnectSlice;
  if (TIdAntiFreezeBase::InUse()) {
    if (TIdAntiFreezeBase* hook = RegisteredAntiFreeze()) slice = std::min(hook->IdleTimeOut, kConnectSlice);
  }
  slice = std::max<int32_t>(slice, 1);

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
