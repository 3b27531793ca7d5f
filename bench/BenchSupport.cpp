/*
 * Turns a benchmark's command line into TOptions, takes addresses apart, makes filler cookies, and
 * measures and prints the result. A program calls ParseOptions first, brackets its request loop
 * with Start and Stop of a TLoopMeter, and hands the meter with its body byte count to Report,
 * whose return value becomes the exit code. The meter stores raw readings at Start and turns them
 * into differences at Stop, so its getters hold results only after both calls.
 */
#include "bench/BenchSupport.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bench {

namespace {

[[noreturn]] void Usage(const char* AProgram) {
  std::fprintf(stderr,
               "usage: %s --url http[s]://HOST:PORT/PATH [--count N] [--expect BYTES] [--new-connection]\n"
               "       [--read-timeout MS] [--socks4 HOST:PORT | --socks5 HOST:PORT | --proxy HOST:PORT]\n"
               "       [--cacert PEMFILE] [--cookies N] [--compressed]\n",
               AProgram);
  std::exit(2);
}

// Sums user and system time over all threads of the process; microseconds are divided by 1e6 to
// join the whole seconds.
double CpuNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The steady clock can't jump when the system time is set. Its epoch is arbitrary, so only
// differences between two readings mean something.
double WallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TOptions ParseOptions(int argc, char** argv, const char* AProgram) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the option's value and moves i onto it, so the loop's own ++i continues behind it. An
    // option standing last without its value ends in Usage.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(AProgram);
      return argv[++i];
    };
    if (arg == "--url") options.Url = value();
    else if (arg == "--count") options.Count = std::atoll(value().c_str());
    else if (arg == "--expect") options.ExpectBytes = std::atoll(value().c_str());
    else if (arg == "--new-connection") options.NewConnection = true;
    else if (arg == "--read-timeout") options.ReadTimeout = std::atoi(value().c_str());
    else if (arg == "--socks4") options.Socks4 = value();
    else if (arg == "--socks5") options.Socks5 = value();
    else if (arg == "--proxy") options.HttpProxy = value();
    else if (arg == "--cacert") options.CAFile = value();
    else if (arg == "--cookies") options.Cookies = std::atoi(value().c_str());
    else if (arg == "--compressed") options.Compressed = true;
    else Usage(AProgram);
  }
  // atoll turns text without digits into 0, so "--count abc" is rejected here by Count < 1.
  if ((options.Url.rfind("http://", 0) != 0 && !options.Secure()) || options.Count < 1 || options.Cookies < 0)
    Usage(AProgram);
  return options;
}

TAddress ParseHostPort(const std::string& AText) {
  TAddress address;
  // An IPv6 address stands in brackets: "[::1]:8080".
  const size_t close = AText.rfind(']');
  const size_t colon = AText.rfind(':');
  const bool bracketed = !AText.empty() && AText[0] == '[' && close != std::string::npos;
  // A colon inside the brackets belongs to the address: "[::1]" has its last colon at 2, before
  // the bracket at 4, and keeps port 80.
  const bool port = colon != std::string::npos && (!bracketed || colon > close);
  address.Host = bracketed ? AText.substr(1, close - 1) : AText.substr(0, port ? colon : std::string::npos);
  if (port) address.Port = std::atoi(AText.c_str() + colon + 1);
  return address;
}

TAddress ParseUrl(const std::string& AUrl) {
  const size_t schemeEnd = AUrl.find("://");
  const std::string rest = schemeEnd == std::string::npos ? AUrl : AUrl.substr(schemeEnd + 3);
  const size_t slash = rest.find('/');
  TAddress address = ParseHostPort(rest.substr(0, slash));
  if (slash != std::string::npos) address.Path = rest.substr(slash);
  return address;
}

TStoredCookie UnrelatedCookie(int AIndex) {
  const std::string n = std::to_string(AIndex);
  // Integer division groups the domains: index 120 gives site2.test with c120=v120.
  return {"site" + std::to_string(AIndex / 50) + ".test", "c" + n, "v" + n};
}

int64_t PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // strtoll skips the padding after the six characters of "VmHWM:" and stops before the unit; -1
  // means no such line.
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  return -1;
}

void TLoopMeter::Start() {
  alloc_start_ = Allocations();
  cpu_start_ = CpuNow();
  wall_start_ = WallNow();
}

void TLoopMeter::Stop() {
  // Wall time is read first here and last in Start, which keeps the cost of the other readings out
  // of it.
  seconds_ = WallNow() - wall_start_;
  cpu_seconds_ = CpuNow() - cpu_start_;
  allocations_ = Allocations() - alloc_start_;
}

int Report(const TOptions& AOptions, int64_t ABytes, const TLoopMeter& AMeter) {
  std::printf("requests=%lld bytes=%lld seconds=%.6f cpu_seconds=%.6f allocations=%llu peak_kib=%lld\n",
              static_cast<long long>(AOptions.Count), static_cast<long long>(ABytes), AMeter.Seconds(),
              AMeter.CpuSeconds(), static_cast<unsigned long long>(AMeter.AllocationCount()),
              static_cast<long long>(PeakResidentKiB()));
  // ExpectBytes is per answer: 1000 with a count of 3 requires 3000 in total.
  if (AOptions.ExpectBytes >= 0 && ABytes != AOptions.ExpectBytes * AOptions.Count) {
    std::fprintf(stderr, "received %lld bytes, expected %lld\n", static_cast<long long>(ABytes),
                 static_cast<long long>(AOptions.ExpectBytes * AOptions.Count));
    return 1;
  }
  return 0;
}

}  // namespace bench
