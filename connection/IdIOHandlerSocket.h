// The socket transport of a connection: one TIdSocketHandle, connected
// directly or through a SOCKS proxy, with an optional connect time-out that
// runs the connect on a helper thread while the caller waits in slices.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "connection/IdIOHandler.h"
#include "connection/IdSocketHandle.h"
#include "platform/Threads.h"

class TIdSocksInfo;

// Connects its Target on its own thread and records the error text of a
// failed attempt. Lives only inside one connect with a time-out.
class TIdConnectThread : public TThread {
public:
  explicit TIdConnectThread(TIdSocketHandle* ATarget) : Target(ATarget) {}
  ~TIdConnectThread() override;

  // Waits up to AMilliseconds for the attempt to end; true when it has.
  bool WaitUntilDone(int32_t AMilliseconds);
  // Whether the attempt has ended (successfully or not).
  bool Done();

  // The socket to connect; not owned.
  TIdSocketHandle* const Target;
  // Empty unless the attempt failed; read only once Done.
  std::string FailureText;

protected:
  void Execute() override;

private:
  void MarkDone();

  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
};

class TIdIOHandlerSocket : public TIdIOHandler {
public:
  explicit TIdIOHandlerSocket(TComponent* AOwner);
  ~TIdIOHandlerSocket() override;

  void CloseChannel() override;
  // Binds, resolves, connects (to the SOCKS proxy when one is configured)
  // and negotiates the proxy. ATimeout: -1 or 0 connects on the calling
  // thread, -2 on a helper thread without limit, a positive value on a
  // helper thread for at most that many milliseconds.
  void OpenClient(const std::string& AHost, int32_t APort, const std::string& ABoundIP, int32_t ABoundPort,
                  int32_t ABoundPortLow, int32_t ABoundPortHigh, int32_t ATimeout) override;
  bool IsOpen() override;
  void OpenChannel() override;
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

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Connects SocketHandle on a TIdConnectThread, waiting at most ATimeout
  // ms (TimeoutForever: without limit).
  void ConnectWithTimeout(int32_t ATimeout);

private:
  void ConnectOnCallingThread();
  // Ends a connect attempt that is still running: the pending connect is
  // aborted and the thread waited for before the socket is closed.
  void AbandonConnect(TIdConnectThread& AThread);

  std::unique_ptr<TIdSocketHandle> socket_handle_;
  // The settings in use: own_socks_ or one owned elsewhere.
  TIdSocksInfo* socks_info_ = nullptr;
  std::unique_ptr<TIdSocksInfo> own_socks_;
};
