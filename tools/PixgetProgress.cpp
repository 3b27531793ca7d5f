/*
 * Turns byte counts and clock readings into the text of a progress line and leaves the drawing to
 * the caller. Start must come before Advance, since it sets the total and the start time that the
 * line is worked out from. Advance may hold a line back, while Finish always gives one. Both end
 * in Line, which needs no state of the meter.
 */
#include "tools/PixgetProgress.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kBarWidth = 20;

// Bytes per second over the time so far; a transfer that took no
// measurable time counts as one millisecond.
int64_t Rate(int64_t ABytes, uint64_t AElapsed) {
  const uint64_t elapsed = std::max<uint64_t>(AElapsed, 1);
  // The product is taken in double because a large byte count times 1000 could overflow 64 bits.
  return static_cast<int64_t>(static_cast<double>(ABytes) * 1000.0 / static_cast<double>(elapsed));
}

std::string Bar(int64_t ABytes, int64_t ATotal) {
  // The cell count is rounded down, so a known total fills the bar only when all its bytes are
  // there: 1023 of 1024 gives 19 cells of 20.
  const int filled = ATotal > 0 ? static_cast<int>(std::min<int64_t>(ABytes, ATotal) * kBarWidth / ATotal) : kBarWidth;
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(kBarWidth - filled), '.') + "]";
}

int Percent(int64_t ABytes, int64_t ATotal) {
  if (ATotal <= 0) return 100;
  return static_cast<int>(std::min<int64_t>(ABytes, ATotal) * 100 / ATotal);
}

}  // namespace

void TPixgetProgressMeter::Start(int64_t ATotal, uint64_t ANow) {
  total_ = ATotal;
  start_ = ANow;
  last_drawn_.reset();
  started_ = true;
}

std::optional<std::string> TPixgetProgressMeter::Advance(int64_t ABytes, uint64_t ANow) {
  // Start clears last_drawn_, so the first call of a transfer is never held back.
  if (last_drawn_ && ANow - *last_drawn_ < kRedrawInterval) return std::nullopt;
  last_drawn_ = ANow;
  return Line(ABytes, total_, ANow - start_, false);
}

std::string TPixgetProgressMeter::Finish(int64_t ABytes, uint64_t ANow) {
  last_drawn_ = ANow;
  // Passing the bytes as their own total gives 100 % even when the length was unknown.
  return Line(ABytes, ABytes, started_ ? ANow - start_ : 0, true);
}

std::string TPixgetProgressMeter::Line(int64_t ABytes, int64_t ATotal, uint64_t AElapsed, bool ADone) {
  const int64_t rate = Rate(ABytes, AElapsed);
  const std::string speed = Size(rate) + "/s";
  if (ATotal < 0) return Size(ABytes) + "  " + speed;
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", Percent(ABytes, ATotal));
  std::string line = Bar(ABytes, ATotal) + " " + percent + "  " + Size(ABytes) + " of " + Size(ATotal) + "  " + speed;
  if (ADone) return line + "  in " + Duration(AElapsed / 1000);
  if (rate <= 0) return line + "  --:-- left";
  const int64_t left = std::max<int64_t>(ATotal - ABytes, 0);
  // Rounded up to whole seconds: 1500 bytes left at 1000 a second show 0:02, and 0:00 appears only
  // when nothing is left.
  return line + "  " + Duration(static_cast<uint64_t>((left + rate - 1) / rate)) + " left";
}

std::string TPixgetProgressMeter::Size(int64_t ABytes) {
  if (ABytes < 1024) return std::to_string(ABytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(ABytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string TPixgetProgressMeter::Duration(uint64_t ASeconds) {
  char text[32];
  const unsigned long long h = ASeconds / 3600, m = ASeconds / 60 % 60, s = ASeconds % 60;
  if (h > 0)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", h, m, s);
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", m, s);
  return text;
}
