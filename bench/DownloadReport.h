// Shared pieces of the download benchmarks: the report line and the
// process's peak resident size.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>

namespace bench {

// Peak resident size of this process so far, in KiB.
inline long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One line: bytes, seconds, MiB/s, peak KiB.
inline void Report(int64_t ABytes, double ASeconds) {
  std::printf("%lld %.3f %.1f %ld\n", static_cast<long long>(ABytes), ASeconds,
              static_cast<double>(ABytes) / (1024.0 * 1024.0) / ASeconds, PeakResidentKiB());
}

}  // namespace bench
