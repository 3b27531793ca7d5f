// Downloads a large body over loopback through TIdTCPConnection::ReceiveStream
// into a stream that discards what it gets, and reports the byte count, the
// speed and the receiving process's peak memory. The sender runs in a child
// process, so the peak belongs to the receiving side alone.
//
//   bench_receive [BYTES] [--count]
//     BYTES    how much to send (default 1 GiB; suffixes K, M, G)
//     --count  read a byte count instead of reading until the peer closes
//
// Exits with 1 when the count received is wrong or the peak resident size
// reaches 16 MiB.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/tests/DiscardStream.h"
#include "connection/IdTCPClient.h"

namespace {

constexpr int64_t kPeakLimitKiB = 16 * 1024;

int64_t ParseSize(const char* AText) {
  char* end = nullptr;
  int64_t value = std::strtoll(AText, &end, 10);
  switch (*end) {
    case 'K': case 'k': return value << 10;
    case 'M': case 'm': return value << 20;
    case 'G': case 'g': return value << 30;
    default: return value;
  }
}

int ListenOnLoopback(uint16_t& VPort) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 1) != 0) return -1;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  VPort = ntohs(addr.sin_port);
  return fd;
}

// The child: accept one connection, send the count (when asked) and the
// body, then close.
[[noreturn]] void Serve(int AListener, int64_t ATotal, bool ASendCount) {
  int conn = ::accept(AListener, nullptr, nullptr);
  if (conn < 0) _exit(2);
  if (ASendCount) {
    uint32_t count = htonl(static_cast<uint32_t>(ATotal));
    if (::send(conn, &count, sizeof count, MSG_NOSIGNAL) != sizeof count) _exit(3);
  }
  std::vector<char> block(256 * 1024, 'p');
  int64_t left = ATotal;
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    const ssize_t sent = ::send(conn, block.data(), n, MSG_NOSIGNAL);
    if (sent <= 0) _exit(4);
    left -= sent;
  }
  ::close(conn);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t total = int64_t{1} << 30;
  bool withCount = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0)
      withCount = true;
    else
      total = ParseSize(argv[i]);
  }
  if (withCount && total > 0xFFFFFFFFLL) {
    std::fprintf(stderr, "--count carries at most 4 GiB - 1\n");
    return 2;
  }

  uint16_t port = 0;
  const int listener = ListenOnLoopback(port);
  if (listener < 0) {
    std::perror("listen");
    return 2;
  }
  const pid_t child = ::fork();
  if (child == 0) Serve(listener, total, withCount);
  ::close(listener);

  int64_t received = 0;
  double seconds = 0;
  try {
    TIdTCPClient client(nullptr);
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    client.OpenConnection();
    TDiscardStream sink;
    const auto start = std::chrono::steady_clock::now();
    client.ReceiveStream(sink, -1, !withCount);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    received = sink.Position();
    client.CloseConnection();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
  }
  int status = 0;
  ::waitpid(child, &status, 0);

  const int64_t peak = bench::PeakResidentKiB();
  std::printf("mode:        %s\n", withCount ? "byte count" : "until close");
  std::printf("received:    %lld of %lld bytes\n", static_cast<long long>(received), static_cast<long long>(total));
  std::printf("time:        %.3f s (%.1f MiB/s)\n", seconds, seconds > 0 ? received / seconds / (1 << 20) : 0.0);
  std::printf("peak memory: %lld KiB (limit %lld KiB)\n", static_cast<long long>(peak),
              static_cast<long long>(kPeakLimitKiB));
  const bool ok = received == total && peak > 0 && peak < kPeakLimitKiB && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0;
  std::printf("%s\n", ok ? "OK" : "FAILED");
  return ok ? 0 : 1;
}
