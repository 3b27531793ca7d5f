#include "connection/IdSocketHandle.h"

#include <algorithm>

#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"
#include "core/IdIOHandler.h"
#include "core/IdResourceStrings.h"

TIdSocketHandle::TIdSocketHandle(TCollection* ACollection) : TCollectionItem(ACollection) { ClearEndpoints(true); }

TIdSocketHandle::~TIdSocketHandle() { ShutAndClose(); }

void TIdSocketHandle::Allocate(int32_t ASocketType, int32_t AProtocol, int32_t AFamily) {
  ShutAndClose();
  socket_id_ = ActiveStack->NewSocketHandle(ASocketType, AProtocol, AFamily);
  is_allocated_ = true;
  family_ = AFamily;
}

void TIdSocketHandle::TakeOver(TIdSocketHandle& AOther) {
  ShutAndClose();
  socket_id_ = AOther.socket_id_;
  is_allocated_ = AOther.is_allocated_;
  family_ = AOther.family_;
  IP = AOther.IP;
  Port = AOther.Port;
  RemoteIP = AOther.RemoteIP;
  RemotePort = AOther.RemotePort;
  AOther.ClearEndpoints(true);
}

void TIdSocketHandle::ShutAndClose() {
  if (!is_allocated_) return;
  // Cleared before the calls below, so a repeated close, such as the destructor's after an
  // explicit one, returns at once and can't hit a number the system has since reused.
  is_allocated_ = false;
  // Both results are ignored: the socket is gone either way.
  ActiveStack->SockShutdown(socket_id_, Id_SD_Send);
  ActiveStack->SockClose(socket_id_);
}

int32_t TIdSocketHandle::ConnectPeer(int32_t AFamily) {
  int32_t result = ActiveStack->SockConnect(socket_id_, AFamily, RemoteIP, RemotePort);
  // The system may choose the local address and port during the connect, so they are known only
  // now.
  if (result != Id_SOCKET_ERROR) RefreshLocal();
  return result;
}

void TIdSocketHandle::SetBlocking(bool ABlocking) {
  uint32_t nonBlocking = ABlocking ? 0 : 1;
  ActiveStack->CheckSockResult(ActiveStack->SockIoctl(socket_id_, Id_FIONBIO, nonBlocking));
}

bool TIdSocketHandle::WaitConnectEnded(int32_t ATimeout) {
  // A finished attempt, failed or not, makes the socket writable.
  return ActiveStack->SockWaitReady(socket_id_, swWrite, ATimeout);
}

int32_t TIdSocketHandle::PendingError() {
  int32_t code = 0;
  int length = sizeof code;
  ActiveStack->CheckSockResult(ActiveStack->SockGetOpt(socket_id_, Id_SOL_SOCKET, Id_SO_ERROR, &code, length));
  return code;
}

int32_t TIdSocketHandle::ReceiveBytes(void* ABuffer, int32_t ALength, int32_t AFlags) {
  return ActiveStack->SockRecv(socket_id_, ABuffer, ALength, AFlags);
}

int32_t TIdSocketHandle::SendBytes(const void* ABuffer, int32_t ALength, int32_t AFlags) {
  return ActiveStack->SockSend(socket_id_, ABuffer, ALength, AFlags);
}

int32_t TIdSocketHandle::ReceiveFrom(void* ABuffer, int32_t ALength, std::string& VIP, int32_t& VPort,
                                     int32_t AFlags) {
  int port = 0;
  int32_t result = ActiveStack->SockRecvFrom(socket_id_, ABuffer, ALength, AFlags, VIP, port);
  VPort = port;
  return result;
}

void TIdSocketHandle::SetOption(int32_t ALevel, int32_t AOption, const void* AValue, int32_t ALength) {
  ActiveStack->CheckSockResult(ActiveStack->SockSetOpt(socket_id_, ALevel, AOption, AValue, ALength));
}

bool TIdSocketHandle::BindingAsked() const {
  // A range counts only when both ends are set: a minimum of 5000 with a maximum of 0 asks for
  // nothing.
  return !IP.empty() || Port != 0 || (ClientPortMin != 0 && ClientPortMax != 0);
}

void TIdSocketHandle::BindLocal() {
  // A fixed port wins over a range. With neither, Port stays 0 and the system picks a free one.
  if (Port != 0 || ClientPortMin == 0 || ClientPortMax == 0) {
    if (!AttemptBind()) throw EIdCouldNotBindSocket(IdText(TIdMsg::CouldNotBindSocket));
    return;
  }
  if (ClientPortMin > ClientPortMax)
    throw EIdInvalidPortRange(IdText(TIdMsg::InvalidPortRange), {ClientPortMin, ClientPortMax});
  if (!BindInRange()) throw EIdCanNotBindPortInRange(IdText(TIdMsg::CannotBindRange), {ClientPortMin, ClientPortMax});
}

bool TIdSocketHandle::AttemptBind() {
  int32_t result = ActiveStack->SockBind(socket_id_, family_, IP, Port);
  if (ActiveStack->CheckSockResult(result, {Id_WSAEADDRINUSE})) return false;
  RefreshLocal();
  return true;
}

bool TIdSocketHandle::BindInRange() {
  // For 5000 to 5002 the order is 5002, 5001, 5000.
  for (int32_t p = ClientPortMax; p >= ClientPortMin; --p) {
    Port = p;
    if (AttemptBind()) return true;
  }
  return false;
}

void TIdSocketHandle::SetRemote(const std::string& AIP, int32_t APort) {
  RemoteIP = AIP;
  RemotePort = APort;
}

bool TIdSocketHandle::AcceptFrom(TIdSocketHandle& AListenSocket) {
  // Forgetting a socket that is still open would leak it.
  ShutAndClose();
  ClearEndpoints(true);
  int port = 0;
  TIdStackSocketHandle accepted = ActiveStack->SockAccept(AListenSocket.socket_id_, IP, port);
  Port = port;
  int32_t result = accepted == Id_INVALID_SOCKET ? Id_SOCKET_ERROR : 0;
  if (ActiveStack->CheckSockResult(result, {Id_WSAEINTR, Id_WSAENOTSOCK})) return false;
  socket_id_ = accepted;
  is_allocated_ = true;
  family_ = AListenSocket.family_;
  RefreshLocal();
  RefreshRemote();
  return true;
}

bool TIdSocketHandle::IsReadable(int32_t ATimeout) {
  if (!is_allocated_) throw EIdConnClosedGracefully(IdText(TIdMsg::ConnectionClosedGracefully));
  // Any other negative value has no limit to offer either; it never becomes
  // a negative wait.
  if (ATimeout < 0) ATimeout = TimeoutForever;
  if (TIdAntiFreezeBase::InUse()) {
    // Cut a long wait into slices so the hook gets a turn after each. A
    // slice of at least 1 ms keeps a zero IdleTimeOut from spinning.
    TIdAntiFreezeBase* hook = RegisteredAntiFreeze();
    const int32_t slice = std::max<int32_t>(hook ? hook->IdleTimeOut : 1, 1);
    // With a slice of 250, a time-out of 600 waits 250 and 250 here, then the last 100 below. An
    // endless wait leaves this loop only through data or an exception.
    while (ATimeout == TimeoutForever || ATimeout > slice) {
      if (WaitReadableOnce(slice)) return true;
      if (ATimeout != TimeoutForever) ATimeout -= slice;
      // The hook runs inside WaitReadableOnce and may have closed this socket, so the flag is
      // tested again before the next wait.
      if (!is_allocated_) throw EIdConnClosedGracefully(IdText(TIdMsg::ConnectionClosedGracefully));
    }
  }
  return WaitReadableOnce(ATimeout);
}

bool TIdSocketHandle::WaitReadableOnce(int32_t ATimeout) {
  const bool readable = ActiveStack->SockWaitReady(socket_id_, swRead, ATimeout);
  TIdAntiFreezeBase::KeepResponsive(!readable, false);
  return readable;
}

void TIdSocketHandle::RefreshLocal() {
  int family = 0;
  int port = 0;
  ActiveStack->SockLocalAddr(socket_id_, family, IP, port);
  Port = port;
}

void TIdSocketHandle::RefreshRemote() {
  int family = 0;
  int port = 0;
  ActiveStack->SockPeerAddr(socket_id_, family, RemoteIP, port);
  RemotePort = port;
}

// An open socket must be closed before this call, since its number is lost here. The client port
// range is kept.
void TIdSocketHandle::ClearEndpoints(bool AClearLocal) {
  is_allocated_ = false;
  socket_id_ = Id_INVALID_SOCKET;
  if (AClearLocal) {
    IP.clear();
    Port = 0;
  }
  RemoteIP.clear();
  RemotePort = 0;
}

void TIdSocketHandle::Assign(const TPersistent* Source) {
  // Only the addresses are copied: this handle keeps its own socket, so two handles never close
  // the same one. A null or different source goes to the base class.
  if (auto* other = dynamic_cast<const TIdSocketHandle*>(Source)) {
    IP = other->IP;
    Port = other->Port;
    RemoteIP = other->RemoteIP;
    RemotePort = other->RemotePort;
    return;
  }
  TCollectionItem::Assign(Source);
}
