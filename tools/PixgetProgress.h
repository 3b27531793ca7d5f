// The progress bar of one transfer: what it says and when it is redrawn.
// Times are milliseconds of a monotonic clock, passed in, so the bar's
// arithmetic does not depend on the clock it runs by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class TPixgetProgressMeter {
public:
  // The bar is redrawn at most this often (10 times a second).
  static constexpr uint64_t kRedrawInterval = 100;

  // A transfer of ATotal bytes begins at ANow; a negative ATotal is an
  // unknown length.
  void Start(int64_t ATotal, uint64_t ANow);
  bool Started() const { return started_; }

  // The line for ABytes received by ANow, or nothing when the last one was
  // drawn less than kRedrawInterval before.
  std::optional<std::string> Advance(int64_t ABytes, uint64_t ANow);

  // The last line of a complete transfer of ABytes: 100 %, whether or not
  // the length was known before.
  std::string Finish(int64_t ABytes, uint64_t ANow);

  // One line of the bar. With a known total: the bar, percent, bytes of the
  // total, rate and time left (with ADone: the time taken); otherwise bytes
  // and rate.
  static std::string Line(int64_t ABytes, int64_t ATotal, uint64_t AElapsed, bool ADone);

  // "512 B", "1.5 KiB", "12.0 MiB".
  static std::string Size(int64_t ABytes);
  // "0:07", "12:34", "1:02:03".
  static std::string Duration(uint64_t ASeconds);

private:
  int64_t total_ = -1;
  uint64_t start_ = 0;
  std::optional<uint64_t> last_drawn_;
  bool started_ = false;
};
