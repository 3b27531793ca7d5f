// A connection intercept that holds the transfer to a rate: after each
// chunk received (or before each block sent) it waits as long as the bytes
// so far need at the rate, counted from the moment the connection was
// attached. The socket's buffers then fill and the peer's sending slows
// to the rate too, as a transfer over a slower link would.
#pragma once

#include <cstdint>
#include <functional>

#include "connection/IdIntercept.h"

class TIdInterceptThrottler : public TIdConnectionIntercept {
public:
  explicit TIdInterceptThrottler(TComponent* AOwner);

  // Bytes per second; 0 = no limit in that direction.
  int64_t RecvBytesPerSecond = 0;
  int64_t SendBytesPerSecond = 0;

  // The clock (monotonic milliseconds) and the wait; the defaults are the
  // system's. Tests give their own to see the waits without waiting.
  std::function<uint64_t()> Clock;
  std::function<void(uint64_t AMilliseconds)> Wait;

  void Attach(TComponent* AConnection) override;
  void Inbound(TMemoryStream& ABuffer) override;
  void Outbound(TMemoryStream& ABuffer) override;

private:
  struct TDirection {
    uint64_t Start = 0;
    int64_t Bytes = 0;
  };
  // Counts ABytes more and waits until they are due at ARate.
  void Hold(TDirection& VDirection, int64_t ABytes, int64_t ARate);

  TDirection recv_;
  TDirection send_;
};
