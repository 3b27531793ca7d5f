// The ceiling: the same requests over plain blocking POSIX sockets, with
// the least work an HTTP/1.1 client can do: one prepared request text, one
// send, receives into one fixed block, the head searched once for its end
// and for the body's length or chunked coding, the body counted and
// dropped. No error recovery beyond reporting and stopping.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/BenchSupport.h"

namespace {

[[noreturn]] void Fail(const std::string& AWhat) { throw std::runtime_error(AWhat); }

// The receive block, one for the whole run: a new connection costs no
// allocation and no zeroing.
constexpr size_t kBlockSize = 256 * 1024;
// Every TRawConnection receives into this same block, so only one may be in use at a time; main
// opens the next only after resetting the last.
char g_block[kBlockSize];

// Owns one connected socket and a window of unread bytes, begin_ to end_, in the shared block.
// Bytes received beyond one answer stay in the window for the next ReadResponse. Copying is
// deleted because two owners would close the same descriptor.
class TRawConnection {
public:
  // AHost is a numeric address of either family.
  TRawConnection(const std::string& AHost, int APort) {
    sockaddr_storage storage{};
    // Stays 0 unless inet_pton accepts the text, which makes the check before connect fail. Names
    // such as localhost are therefore not resolved.
    socklen_t length = 0;
    const bool v6 = AHost.find(':') != std::string::npos;
    if (v6) {
      auto& addr = reinterpret_cast<sockaddr_in6&>(storage);
      addr.sin6_family = AF_INET6;
      addr.sin6_port = htons(static_cast<uint16_t>(APort));
      if (::inet_pton(AF_INET6, AHost.c_str(), &addr.sin6_addr) == 1) length = sizeof addr;
    } else {
      auto& addr = reinterpret_cast<sockaddr_in&>(storage);
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(APort));
      if (::inet_pton(AF_INET, AHost.c_str(), &addr.sin_addr) == 1) length = sizeof addr;
    }
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || length == 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0)
      Fail("connect to " + AHost + ":" + std::to_string(APort) + ": " + std::strerror(errno));
  }
  ~TRawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  TRawConnection(const TRawConnection&) = delete;
  TRawConnection& operator=(const TRawConnection&) = delete;

  void SendAll(std::string_view AData) {
    while (!AData.empty()) {
      // send may take only part of the data, so the loop drops what went out and repeats.
      // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
      const ssize_t n = ::send(fd_, AData.data(), AData.size(), MSG_NOSIGNAL);
      if (n <= 0) Fail("send failed");
      AData.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Exactly ACount bytes, for the proxy exchanges.
  void ReceiveExactly(char* ABuffer, size_t ACount) {
    // Reads past the block, straight into the caller's buffer, so it must run before the first
    // ReadResponse. Asking for no more than ACount leaves anything later in the socket.
    while (ACount > 0) {
      const ssize_t n = ::recv(fd_, ABuffer, ACount, 0);
      if (n <= 0) Fail("proxy closed");
      ABuffer += n;
      ACount -= static_cast<size_t>(n);
    }
  }

  // One answer: the head, then the body by its length or its chunks.
  // Returns the body's byte count.
  int64_t ReadResponse() {
    const size_t headEnd = FindHeadEnd();
    // This view points into the block and holds only until the next Fill, so length and coding are
    // taken from it before any body byte is skipped.
    const std::string_view head(data_ + begin_, headEnd - begin_);
    begin_ = headEnd + 4;
    if (head.find(" 200 ") == std::string_view::npos) Fail("status is not 200: " + std::string(head.substr(0, 40)));
    // 17 is the length of "\r\ncontent-length:"; strtoll skips the space after it and stops at the
    // line's end.
    if (const size_t at = FindField(head, "\r\ncontent-length:"); at != std::string_view::npos)
      return SkipBytes(std::strtoll(head.data() + at + 17, nullptr, 10));
    if (FindField(head, "\r\ntransfer-encoding: chunked") != std::string_view::npos) return SkipChunks();
    Fail("answer without length");
  }

private:
  static size_t FindField(std::string_view AHead, std::string_view AName) {
    // Names are passed with their leading line break and compared only at line breaks, ignoring
    // case, so "X-Content-Length:" can't match as Content-Length.
    for (size_t at = AHead.find("\r\n"); at != std::string_view::npos; at = AHead.find("\r\n", at + 2)) {
      if (AHead.size() - at < AName.size()) break;
      if (strncasecmp(AHead.data() + at, AName.data(), AName.size()) == 0) return at;
    }
    return std::string_view::npos;
  }

  // Receives more bytes after what is buffered; fails when the peer closed.
  void Fill() {
    // An emptied window restarts at the front of the block without copying; unread bytes are moved
    // only when the block's end is reached. If they fill the whole block, recv has no room,
    // returns 0 and the call fails.
    if (begin_ == end_) begin_ = end_ = 0;
    if (end_ == kBlockSize) {
      std::memmove(data_, data_ + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    const ssize_t n = ::recv(fd_, data_ + end_, kBlockSize - end_, 0);
    if (n <= 0) Fail("peer closed");
    end_ += static_cast<size_t>(n);
  }

  // The head is short and arrives whole as a rule: searching it again
  // from its start after a further receive costs nothing worth saving.
  size_t FindHeadEnd() {
    for (;;) {
      // Rebuilt on every round, since Fill may move the unread bytes and change begin_.
      const std::string_view window(data_ + begin_, end_ - begin_);
      if (const size_t at = window.find("\r\n\r\n"); at != std::string_view::npos) return begin_ + at;
      Fill();
    }
  }

  // Consumes one line with its line break and returns it without the break. The view is valid only
  // until the next Fill.
  std::string_view Line() {
    for (;;) {
      const std::string_view window(data_ + begin_, end_ - begin_);
      if (const size_t at = window.find("\r\n"); at != std::string_view::npos) {
        begin_ += at + 2;
        return window.substr(0, at);
      }
      Fill();
    }
  }

  int64_t SkipBytes(int64_t ACount) {
    int64_t left = ACount;
    for (;;) {
      // Takes no more than is buffered: for 1000 bytes with 300 waiting, 300 go now and 700 remain
      // for later rounds. A count of 0 returns without receiving, which would otherwise block.
      const auto take = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(end_ - begin_)));
      begin_ += take;
      left -= static_cast<int64_t>(take);
      if (left == 0) return ACount;
      Fill();
    }
  }

  int64_t SkipChunks() {
    int64_t total = 0;
    for (;;) {
      const std::string_view size = Line();
      // Chunk sizes are hexadecimal, so "1a" means 26 bytes; parsing stops at a chunk extension.
      // The copy gives strtoll a terminated string.
      const int64_t n = std::strtoll(std::string(size).c_str(), nullptr, 16);
      if (n == 0) break;
      total += SkipBytes(n);
      // Eats the line break that closes the chunk's data; otherwise it would be read as an empty
      // size line and end the body early.
      Line();
    }
    // Skips trailer fields up to the blank line, so that a kept connection stands at the start of
    // the next answer.
    while (!Line().empty()) {
    }
    return total;
  }

  int fd_ = -1;
  char* const data_ = g_block;
  size_t begin_ = 0, end_ = 0;
};

void Socks4Connect(TRawConnection& AConnection, const bench::TAddress& ATarget) {
  // Version 4, command 1 (connect), then port and IPv4 address in network order. The ninth byte
  // stays zero and ends an empty user id.
  char request[9] = {4, 1};
  const uint16_t port = htons(static_cast<uint16_t>(ATarget.Port));
  std::memcpy(request + 2, &port, 2);
  if (::inet_pton(AF_INET, ATarget.Host.c_str(), request + 4) != 1) Fail("SOCKS 4 needs a numeric address");
  AConnection.SendAll(std::string_view(request, sizeof request));
  char reply[8];
  AConnection.ReceiveExactly(reply, sizeof reply);
  if (reply[1] != 90) Fail("SOCKS 4 request refused");
}

void Socks5Connect(TRawConnection& AConnection, const bench::TAddress& ATarget) {
  // Offers one method, 0 for no authentication. The explicit length is needed because the text
  // contains a zero byte.
  AConnection.SendAll(std::string_view("\x05\x01\x00", 3));
  char choice[2];
  AConnection.ReceiveExactly(choice, sizeof choice);
  if (choice[1] != 0) Fail("SOCKS 5 method refused");
  std::string request("\x05\x01\x00\x03", 4);
  // Address type 3 sends the host as a length byte and its text, leaving it to the proxy to
  // resolve.
  request += static_cast<char>(ATarget.Host.size());
  request += ATarget.Host;
  const uint16_t port = htons(static_cast<uint16_t>(ATarget.Port));
  request.append(reinterpret_cast<const char*>(&port), 2);
  AConnection.SendAll(request);
  char reply[10];  // answered with an IPv4 address
  AConnection.ReceiveExactly(reply, sizeof reply);
  // Ten bytes fit only address type 1: four of header, four of IPv4 address, two of port. Other
  // types have other lengths and are refused.
  if (reply[1] != 0 || reply[3] != 1) Fail("SOCKS 5 request refused");
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TOptions options = bench::ParseOptions(argc, argv, "bench_raw");
  if (options.Secure()) {
    std::fprintf(stderr, "bench_raw: plain http only\n");
    return 2;
  }
  try {
    const bench::TAddress target = bench::ParseUrl(options.Url);
    // The socket connects to first, while target is what the request and SOCKS exchanges name.
    // They differ only when a proxy is given.
    bench::TAddress first = target;
    std::string requestTarget = target.Path;
    if (!options.Socks4.empty()) first = bench::ParseHostPort(options.Socks4);
    if (!options.Socks5.empty()) first = bench::ParseHostPort(options.Socks5);
    if (!options.HttpProxy.empty()) {
      first = bench::ParseHostPort(options.HttpProxy);
      // A forward proxy needs the absolute URL in the request line to know where to go.
      requestTarget = options.Url;
    }
    // ParseUrl removed the brackets of an IPv6 host, so they are put back: "::1" with port 8080
    // becomes "[::1]:8080".
    const std::string host = target.Host.find(':') != std::string::npos ? "[" + target.Host + "]" : target.Host;
    const std::string request = "GET " + requestTarget + " HTTP/1.1\r\nHost: " + host + ":" +
                                std::to_string(target.Port) + "\r\n\r\n";
    auto open = [&] {
      auto connection = std::make_unique<TRawConnection>(first.Host, first.Port);
      if (!options.Socks4.empty()) Socks4Connect(*connection, target);
      if (!options.Socks5.empty()) Socks5Connect(*connection, target);
      return connection;
    };

    int64_t bytes = 0;
    bench::TLoopMeter meter;
    meter.Start();
    std::unique_ptr<TRawConnection> connection;
    for (int64_t i = 0; i < options.Count; ++i) {
      // Opening inside the measured loop counts connecting and proxy exchanges too: once for a
      // kept connection, per request with NewConnection.
      if (!connection) connection = open();
      connection->SendAll(request);
      bytes += connection->ReadResponse();
      if (options.NewConnection) connection.reset();
    }
    // Closes before Stop, so the close falls within the measured time.
    connection.reset();
    meter.Stop();
    return bench::Report(options, bytes, meter);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_raw: %s\n", e.what());
    return 1;
  }
}
