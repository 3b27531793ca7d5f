// One operating system socket, IPv4 or IPv6, and the addresses at both of
// its ends: it binds (to a fixed port or the highest free port of a range),
// connects, sends, receives and waits for readability, all through
// ActiveStack.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Classes.h"
#include "stack/IdStack.h"

// Socket error numbers that the handle treats specially.
constexpr int32_t Id_WSAEINTR = 10004;
constexpr int32_t Id_WSAEBADF = 10009;
constexpr int32_t Id_WSAEWOULDBLOCK = 10035;
constexpr int32_t Id_WSAEINPROGRESS = 10036;
constexpr int32_t Id_WSAENOTSOCK = 10038;
constexpr int32_t Id_WSAEADDRINUSE = 10048;
constexpr int32_t Id_WSANO_DATA = 11004;

class TIdSocketHandle : public TCollectionItem {
public:
  explicit TIdSocketHandle(TCollection* ACollection = nullptr);
  // Shuts down and closes the socket it holds.
  ~TIdSocketHandle() override;

  // Closes any socket held, then opens a new one of the family (IPv4
  // unless asked otherwise). Raises EIdInvalidSocket when none can be
  // created. The addresses stay.
  void Allocate(int32_t ASocketType, int32_t AProtocol, int32_t AFamily = Id_PF_INET);
  // Takes over the socket, family and addresses of AOther, which is left
  // without a socket; a socket this handle holds is closed first.
  void TakeOver(TIdSocketHandle& AOther);
  // Shuts down the sending side and closes the socket; nothing when none is
  // open. SocketId keeps the old number.
  virtual void ShutAndClose();
  // Connects to RemoteIP:RemotePort. Returns the raw result (-1 on failure)
  // without raising. On success the local address is read; the remote one
  // is the address just connected to, so it is not asked for again.
  virtual int32_t ConnectPeer(int32_t AFamily);
  // Switches the socket between blocking and non-blocking calls; a failure
  // raises EIdSocketError.
  void SetBlocking(bool ABlocking);
  // Whether a connect under way on a non-blocking socket has ended, in
  // success or failure, within ATimeout ms (TimeoutForever: without limit).
  bool WaitConnectEnded(int32_t ATimeout);
  // The socket's pending error, 0 when there is none; reading clears it.
  // After a connect that ran in the background it is the connect's outcome.
  int32_t PendingError();

  int32_t ReceiveBytes(void* ABuffer, int32_t ALength, int32_t AFlags = 0);
  int32_t SendBytes(const void* ABuffer, int32_t ALength, int32_t AFlags = 0);
  virtual int32_t ReceiveFrom(void* ABuffer, int32_t ALength, std::string& VIP, int32_t& VPort, int32_t AFlags = 0);
  // Sets a socket option; a failure raises EIdSocketError.
  void SetOption(int32_t ALevel, int32_t AOption, const void* AValue, int32_t ALength);

  // Whether IP, Port or a port range asks for a local binding. Without one
  // the system binds the socket when it connects, to the address its route
  // leaves from and a free port, as a bind to any address and port would.
  bool BindingAsked() const;
  // Binds to IP:Port, or, when no fixed port is set and a range is, to the
  // highest free port of ClientPortMin..ClientPortMax.
  void BindLocal();
  // One bind to IP:Port: false when the address is in use, raises on any
  // other failure; on success Port is the port actually bound.
  bool AttemptBind();
  // Tries the ports of the range from the top down; false when all are in use.
  bool BindInRange();

  void SetRemote(const std::string& AIP, int32_t APort);
  // Server side: accepts one connection from AListenSocket. False for an
  // interrupted call or a listener that is no socket.
  bool AcceptFrom(TIdSocketHandle& AListenSocket);

  // Whether data (or the peer's close) can be read within ATimeout ms
  // (TimeoutForever waits without limit). Raises EIdConnClosedGracefully
  // when no socket is open.
  bool IsReadable(int32_t ATimeout);

  void RefreshLocal();
  void RefreshRemote();
  // Forgets the socket number (without closing anything) and the addresses.
  void ClearEndpoints(bool AClearLocal);

  // Copies the four addresses from another socket handle.
  void Assign(const TPersistent* Source) override;

  TIdStackSocketHandle SocketId() const { return socket_id_; }
  bool IsAllocated() const { return is_allocated_; }
  // The family of the socket last allocated: Id_PF_INET or Id_PF_INET6.
  int32_t Family() const { return family_; }

  std::string IP;
  std::string RemoteIP;
  int32_t Port = 0;
  int32_t RemotePort = 0;
  int32_t ClientPortMin = 0;
  int32_t ClientPortMax = 0;

private:
  // One readiness wait, then the responsiveness hook. Nothing is allocated:
  // it runs before every receive that has a time-out.
  bool WaitReadableOnce(int32_t ATimeout);

  TIdStackSocketHandle socket_id_ = Id_INVALID_SOCKET;
  bool is_allocated_ = false;
  int32_t family_ = Id_PF_INET;
};
