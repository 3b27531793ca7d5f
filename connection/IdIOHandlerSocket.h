// The socket transport of a connection: one TIdSocketHandle, connected
// directly or through a SOCKS proxy, with an optional connect time-out. A
// connect with a time-out runs in the background on a non-blocking socket
// while the calling thread waits for its end in slices; no other thread is
// involved. A host with several addresses, of either IP version, is
// connected to by a race of attempts (TIdConnectRace) that keeps the first
// to answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "connection/IdConnectRace.h"
#include "connection/IdHostAddressTable.h"
#include "connection/IdSocketHandle.h"
#include "core/IdIOHandler.h"

class TIdSocksInfo;

class TIdIOHandlerSocket : public TIdIOHandler {
public:
  explicit TIdIOHandlerSocket(TComponent* AOwner);
  ~TIdIOHandlerSocket() override;

  void CloseChannel() override;
  // Resolves (HostAddresses first, then the system's resolver), binds when
  // a local address, port or port range is asked for, connects (to the
  // SOCKS proxy when one is configured) and negotiates the proxy. A host
  // with several addresses gets a race of attempts, whose kept connection
  // alone is reported as "Connecting to". ATimeout: -1 or 0 makes a
  // blocking connect, -2 a connect in the background without limit, a
  // positive value one in the background for at most that many
  // milliseconds, counted from here to the end of the proxy's negotiation.
  // AReadTimeout bounds each wait for a reply of the proxy.
  void OpenClient(const std::string& AHost, int32_t APort, const std::string& ABoundIP, int32_t ABoundPort,
                  int32_t ABoundPortLow, int32_t ABoundPortHigh, int32_t ATimeout, int32_t AReadTimeout) override;
  bool IsOpen() override;
  void OpenChannel() override;
  // Without a limit (and without a responsiveness hook to serve) there is
  // nothing to wait for: the blocking receive that follows waits for data
  // or the peer's close itself, so no readiness query is made.
  bool WaitReadable(int32_t ATimeout) override;
  // Raise EIdClosedSocket "Disconnected." when the handler is closed.
  int32_t ReceiveInto(void* ABuffer, int32_t ALength) override;
  int32_t SendFrom(const void* ABuffer, int32_t ALength) override;

  // The socket it drives; none before the first OpenChannel.
  TIdSocketHandle* SocketHandle() const { return socket_handle_.get(); }
  // Whether bytes go on the wire as they are handed over, so the socket may
  // be written directly (a whole-file send) without passing the handler.
  virtual bool WritesBytesUnchanged() const { return true; }

  // The proxy settings in use. Outside design mode, reading creates the
  // handler's own settings when none are set.
  TIdSocksInfo* SocksInfo();
  // A settings object with an owner is referred to; one without an owner is
  // copied into the handler's own settings; nullptr clears the reference.
  void SetSocksInfo(TIdSocksInfo* AValue);

  // When false, the Nagle algorithm is switched off before connecting.
  bool UseNagle = true;
  // Which IP versions a host's addresses are taken from: both (the
  // default), IPv4 only or IPv6 only.
  TIdIPVersion IPVersion = ivAny;
  // How long an attempt to connect to one address of a host has to itself
  // before the next address's attempt starts beside it, in milliseconds.
  int32_t ConnectStagger = IdDefaultConnectStagger;
  // Addresses given for a host and port, connected to instead of those a
  // lookup would find (and sent to a SOCKS 4 proxy for the destination).
  TIdHostAddressTable HostAddresses;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Connects SocketHandle in the background, waiting at most ATimeout ms
  // (TimeoutForever: without limit) in slices after each of which the
  // responsiveness hook gets a turn. A failed attempt raises
  // EIdConnectException with the attempt's error text; a time-out closes
  // the socket and raises EIdConnectTimeout.
  void ConnectWithTimeout(int32_t ATimeout);

private:
  // The addresses to connect to for AHost:APort, of the asked IP versions
  // and of the bound address's family; raises when none is left.
  TIdAddressList AddressesToTry(const std::string& AHost, int32_t APort, const std::string& ABoundIP);
  // The destination as the SOCKS request carries it.
  std::string SocksDestination(const std::string& AHost, int32_t APort) const;
  // One address: the socket, its binding and options, then the connect, in
  // the background until ADeadline or blocking.
  void ConnectToAddress(const TIdAddress& AAddress, int32_t APort, bool ABackground,
                        const TIdConnectDeadline& ADeadline);
  void ConnectOnCallingThread();
  // Waits in slices until the background connect ends or ATimeout ends;
  // on a time-out, or when the hook raises, the socket is closed first.
  void AwaitConnect(int32_t ATimeout);
  // Takes the outcome of a background connect that has ended: a failure
  // raises EIdSocketError; on success the local address is read.
  void TakeConnectOutcome();

  std::unique_ptr<TIdSocketHandle> socket_handle_;
  // The settings in use: own_socks_ or one owned elsewhere.
  TIdSocksInfo* socks_info_ = nullptr;
  std::unique_ptr<TIdSocksInfo> own_socks_;
};
