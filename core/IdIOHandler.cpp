/*
 * Turns a connect time-out into a fixed tick moment from which each later wait takes its
 * remainder, and gives handlers an OpenClient that does nothing by default.
 */
#include "core/IdIOHandler.h"

#include <algorithm>
#include <limits>

#include "platform/SysUtils.h"

TIdConnectDeadline TIdConnectDeadline::After(int32_t ATimeout) {
  TIdConnectDeadline deadline;
  if (ATimeout > 0) deadline.at_ = GetTickCount64() + static_cast<uint64_t>(ATimeout);
  return deadline;
}

int32_t TIdConnectDeadline::Left() const {
  if (!Limited()) return TimeoutForever;
  const uint64_t now = GetTickCount64();
  // Tested before subtracting, because the unsigned difference would wrap to a huge wait once the
  // moment has passed.
  if (now >= at_) return 0;
  return static_cast<int32_t>(std::min<uint64_t>(at_ - now, std::numeric_limits<int32_t>::max()));
}

int32_t TIdConnectDeadline::Bound(int32_t AWait, bool& VCut) const {
  VCut = false;
  if (!Limited()) return AWait;
  const int32_t left = Left();
  // With 300 ms left, a wait of 100 stays 100 and uncut, while 300, 500 or a negative wait gives
  // 300 with VCut true.
  if (AWait >= 0 && AWait < left) return AWait;
  VCut = true;
  return left;
}

void TIdIOHandler::OpenClient(const std::string&, int32_t, const std::string&, int32_t, int32_t, int32_t, int32_t,
                              int32_t) {}
