// What the benchmark programs share: their command line, a loop timer that
// takes wall-clock time, CPU time and heap allocations around the measured
// requests, the process's peak memory, and the one result line that
// bench/run reads.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// How a program fetches: which address, how often, over which route.
struct TOptions {
  std::string Url;                // http://HOST:PORT/PATH or https://...
  int64_t Count = 1;              // requests
  int64_t ExpectBytes = -1;       // body bytes of each answer; -1: not checked
  bool NewConnection = false;     // a new connection for every request
  int32_t ReadTimeout = 0;        // ms; 0 = without limit
  std::string Socks4;             // HOST:PORT of a SOCKS 4 proxy
  std::string Socks5;             // HOST:PORT of a SOCKS 5 proxy
  std::string HttpProxy;          // HOST:PORT of an HTTP forward proxy
  std::string CAFile;             // PEM file of the certificates https trusts
  int Cookies = 0;                // unrelated cookies stored before the first request
  bool Compressed = false;        // offer every coding and count the decoded body

  bool Secure() const { return Url.rfind("https://", 0) == 0; }
};

// Reads the common options; prints the usage and exits with 2 on a mistake.
TOptions ParseOptions(int argc, char** argv, const char* AProgram);

// The parts of an http or https URL or a HOST:PORT pair; an IPv6 host comes
// out of its brackets.
struct TAddress {
  std::string Host;
  int Port = 80;
  std::string Path = "/";
};
TAddress ParseUrl(const std::string& AUrl);
TAddress ParseHostPort(const std::string& AText);

// The I-th of the unrelated cookies a client holds before it starts: 50 to
// a domain (the most one domain may keep), none for the address fetched,
// each lasting a day.
struct TStoredCookie {
  std::string Domain;
  std::string Name;
  std::string Value;
};
TStoredCookie UnrelatedCookie(int AIndex);
constexpr int64_t kUnrelatedCookieLifetime = 86400;  // seconds

// Heap allocations this process has made so far (malloc, calloc, realloc,
// the aligned forms, and so every operator new).
uint64_t Allocations();

// The process's peak resident set size, in KiB.
int64_t PeakResidentKiB();

// Wall-clock time, CPU time (user and system) and allocations between
// Start and Stop.
class TLoopMeter {
public:
  void Start();
  void Stop();
  double Seconds() const { return seconds_; }
  double CpuSeconds() const { return cpu_seconds_; }
  uint64_t AllocationCount() const { return allocations_; }

private:
  double wall_start_ = 0, cpu_start_ = 0;
  uint64_t alloc_start_ = 0;
  double seconds_ = 0, cpu_seconds_ = 0;
  uint64_t allocations_ = 0;
};

// Prints the result line ("requests=... bytes=... seconds=... cpu_seconds=...
// allocations=... peak_kib=...") and returns the exit code: 1 when the
// bytes received differ from what was expected.
int Report(const TOptions& AOptions, int64_t ABytes, const TLoopMeter& AMeter);

}  // namespace bench
