// The transport interface of a connection: open a channel to a peer, say
// whether it is open, wait for readability, and move bytes in single receive
// and send calls.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/IdComponent.h"

// Time-out arguments are milliseconds, with two special values.
constexpr int32_t TimeoutUseDefault = -1;  // the connection's own read time-out
constexpr int32_t TimeoutForever = -2;     // wait without limit

// The moment by which a connection must be usable to its peer: a connect
// time-out runs from the start of a connect through every step that makes
// the connection (the TCP connect, a SOCKS exchange, a proxy tunnel's answer,
// a TLS handshake), each of which waits only for what is left of it.
class TIdConnectDeadline {
public:
  // No limit.
  TIdConnectDeadline() = default;
  // ATimeout milliseconds from now when positive; no limit otherwise.
  static TIdConnectDeadline After(int32_t ATimeout);

  bool Limited() const { return at_ != 0; }
  // The moment itself, in GetTickCount64 milliseconds; 0 without a limit.
  uint64_t At() const { return at_; }
  // Milliseconds left (0 once passed), or TimeoutForever without a limit.
  int32_t Left() const;
  // What is left as a time-out to hand on to the next step: at least 1 ms
  // (0 would ask for no limit at all), or AWithoutLimit without a limit.
  int32_t TimeoutLeft(int32_t AWithoutLimit) const { return Limited() ? std::max<int32_t>(Left(), 1) : AWithoutLimit; }
  // A wait of AWait milliseconds (TimeoutForever, or any negative value: no
  // limit) cut to what is left; VCut says whether the deadline is what
  // bounds it, so a wait that then runs out is the connect's time-out.
  int32_t Bound(int32_t AWait, bool& VCut) const;

private:
  uint64_t at_ = 0;  // GetTickCount64 milliseconds; 0: none
};

// A handler is closed after construction and after CloseChannel; OpenClient
// leaves it open when it returns normally.
//
// Destroying a handler closes it first. A base destructor cannot reach the
// derived CloseChannel, so every concrete handler calls CloseChannel in its
// own destructor.
class TIdIOHandler : public TIdComponent {
public:
  explicit TIdIOHandler(TComponent* AOwner) : TIdComponent(AOwner) {}
  ~TIdIOHandler() override = default;

  // After a server-side accept.
  virtual void AcceptDone() {}
  // Closes the channel; does nothing when it is already closed.
  virtual void CloseChannel() {}
  // Connects the channel; raises on failure. ATimeout is the connect
  // time-out; AReadTimeout bounds each wait for the peer while opening (a
  // proxy's replies), as WaitReadable takes it.
  virtual void OpenClient(const std::string& AHost, int32_t APort, const std::string& ABoundIP, int32_t ABoundPort,
                          int32_t ABoundPortLow, int32_t ABoundPortHigh, int32_t ATimeout, int32_t AReadTimeout);
  virtual bool IsOpen() = 0;
  // Makes the channel ready for a new OpenClient.
  virtual void OpenChannel() {}
  // Whether data (or a close) can be read within ATimeout milliseconds.
  virtual bool WaitReadable(int32_t ATimeout) = 0;
  // One receive of at most ALength bytes: the count, 0 when the peer
  // closed, -1 on a socket failure.
  virtual int32_t ReceiveInto(void* ABuffer, int32_t ALength) = 0;
  // One send of at most ALength bytes: the count sent, or -1.
  virtual int32_t SendFrom(const void* ABuffer, int32_t ALength) = 0;
};
