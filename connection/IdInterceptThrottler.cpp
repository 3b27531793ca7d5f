#include "connection/IdInterceptThrottler.h"

#include <chrono>
#include <thread>

#include "platform/SysUtils.h"

TIdInterceptThrottler::TIdInterceptThrottler(TComponent* AOwner)
    : TIdConnectionIntercept(AOwner),
      Clock([] { return GetTickCount64(); }),
      Wait([](uint64_t AMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds)); }) {}

void TIdInterceptThrottler::Attach(TComponent* AConnection) {
  // Each connection starts at rest: a kept one does not make up for the
  // time it stood idle.
  recv_ = {Clock(), 0};
  send_ = recv_;
  TIdConnectionIntercept::Attach(AConnection);
}

void TIdInterceptThrottler::Inbound(TMemoryStream& ABuffer) {
  TIdConnectionIntercept::Inbound(ABuffer);
  if (RecvBytesPerSecond > 0) Hold(recv_, ABuffer.Size(), RecvBytesPerSecond);
}

void TIdInterceptThrottler::Outbound(TMemoryStream& ABuffer) {
  if (SendBytesPerSecond > 0) Hold(send_, ABuffer.Size(), SendBytesPerSecond);
  TIdConnectionIntercept::Outbound(ABuffer);
}

void TIdInterceptThrottler::Hold(TDirection& VDirection, int64_t ABytes, int64_t ARate) {
  if (VDirection.Start == 0) VDirection.Start = Clock();
  VDirection.Bytes += ABytes;
  // When the bytes so far are due, in milliseconds after the start.
  const uint64_t due = static_cast<uint64_t>(VDirection.Bytes) * 1000 / static_cast<uint64_t>(ARate);
  const uint64_t elapsed = Clock() - VDirection.Start;
  if (due > elapsed) Wait(due - elapsed);
}
