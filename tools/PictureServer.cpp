// The demo picture server: offers the project's sample JPEG over HTTP/1.1 on
// a loopback address, so the viewer works offline.
//
//   pixfetch-picture-server [--bind ADDRESS] [--port N] [--path /name.jpg]
//                           [--write FILE]
//
// It prints one line "serving http://ADDRESS:PORT/PATH" once it listens, and
// stops on SIGINT or SIGTERM. --write saves the sample and exits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/SysUtils.h"
#include "tools/SamplePicture.h"

#ifndef PIXFETCH_SAMPLE_PORT
#define PIXFETCH_SAMPLE_PORT 18080
#endif
#ifndef PIXFETCH_SAMPLE_PATH
#define PIXFETCH_SAMPLE_PATH "/sample.jpg"
#endif

namespace {

constexpr size_t kMaxHeadBytes = 16 * 1024;
constexpr int kIdleTimeoutMs = 30000;
constexpr int kStopCheckMs = 200;
// Connections served at the same time, one thread each; more are refused.
constexpr size_t kMaxConnections = 32;

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

struct TOptions {
  std::string Bind = "127.0.0.1";
  int Port = PIXFETCH_SAMPLE_PORT;
  std::string Path = PIXFETCH_SAMPLE_PATH;
  std::string WriteTo;
};

[[noreturn]] void Usage(const char* Why) {
  std::fprintf(stderr, "pixfetch-picture-server: %s\n", Why);
  std::fprintf(stderr, "usage: pixfetch-picture-server [--bind ADDRESS] [--port N] [--path /name.jpg] [--write FILE]\n");
  std::exit(2);
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage("missing value");
      return argv[++i];
    };
    if (arg == "--bind") options.Bind = value();
    else if (arg == "--port") {
      const std::string text = value();
      char* end = nullptr;
      const long port = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || end == nullptr || *end != '\0' || port < 0 || port > 65535) Usage("bad port");
      options.Port = static_cast<int>(port);
    } else if (arg == "--path") {
      options.Path = value();
      if (options.Path.empty() || options.Path[0] != '/') Usage("the path must start with /");
    } else if (arg == "--write") options.WriteTo = value();
    else Usage("unknown argument");
  }
  return options;
}

// An open socket, closed when it goes.
class TSocket {
public:
  explicit TSocket(int Fd = -1) : fd_(Fd) {}
  ~TSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  int Fd() const { return fd_; }

private:
  int fd_;
};

// Sends all of Bytes. A peer that stops reading is given up on after the
// idle time, and a stop request ends the wait, so no worker waits for ever.
bool SendAll(int Fd, const std::string& Bytes) {
  size_t sent = 0;
  int waited = 0;
  while (sent < Bytes.size()) {
    if (g_stop || waited >= kIdleTimeoutMs) return false;
    const ssize_t n = ::send(Fd, Bytes.data() + sent, Bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      waited = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    pollfd p{Fd, POLLOUT, 0};
    if (::poll(&p, 1, kStopCheckMs) == 0) waited += kStopCheckMs;
  }
  return true;
}

struct TRequest {
  std::string Method, Target, Version;
  bool KeepAlive = true;
};

// Reads one request head from Fd into Request; Pending keeps bytes that came
// after it. False when the peer went, idled too long, or sent nonsense.
bool ReadRequest(int Fd, std::string& Pending, TRequest& Request) {
  size_t end;
  while ((end = Pending.find("\r\n\r\n")) == std::string::npos) {
    if (Pending.size() > kMaxHeadBytes || g_stop) return false;
    pollfd p{Fd, POLLIN, 0};
    int waited = 0;
    int ready;
    while ((ready = ::poll(&p, 1, kStopCheckMs)) == 0) {
      waited += kStopCheckMs;
      if (g_stop || waited >= kIdleTimeoutMs) return false;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    char buffer[4096];
    const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    Pending.append(buffer, static_cast<size_t>(n));
  }
  const std::string head = Pending.substr(0, end);
  Pending.erase(0, end + 4);

  const size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? std::string::npos : requestLine.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return false;
  Request.Method = requestLine.substr(0, sp1);
  Request.Target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  Request.Version = requestLine.substr(sp2 + 1);
  Request.KeepAlive = Request.Version == "HTTP/1.1";
  const std::string lower = LowerCase(head);
  size_t pos = lower.find("\r\nconnection:");
  if (pos != std::string::npos) {
    const size_t valueEnd = lower.find("\r\n", pos + 2);
    const std::string value = lower.substr(pos + 13, valueEnd == std::string::npos ? std::string::npos : valueEnd - pos - 13);
    if (value.find("close") != std::string::npos) Request.KeepAlive = false;
    if (value.find("keep-alive") != std::string::npos) Request.KeepAlive = true;
  }
  // A request body is not expected; one announced would desynchronise the
  // connection, so such a connection is answered and closed.
  if (lower.find("\r\ncontent-length:") != std::string::npos || lower.find("\r\ntransfer-encoding:") != std::string::npos)
    Request.KeepAlive = false;
  return true;
}

std::string Response(const char* Status, const char* Type, const std::string& Body, bool KeepAlive, bool HeadOnly) {
  std::string r = std::string("HTTP/1.1 ") + Status + "\r\n";
  r += std::string("Content-Type: ") + Type + "\r\n";
  r += "Content-Length: " + std::to_string(Body.size()) + "\r\n";
  r += "Cache-Control: no-store\r\n";
  r += KeepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  r += "\r\n";
  if (!HeadOnly) r += Body;
  return r;
}

// Ends the sending side and reads what the peer still sends for a moment, so
// unread request bytes do not make the close a reset that could destroy the
// answer before the peer has read it.
void LingeringClose(int Fd) {
  ::shutdown(Fd, SHUT_WR);
  char buffer[4096];
  for (int waited = 0; waited < 1000 && !g_stop; waited += kStopCheckMs) {
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, kStopCheckMs) == 0) continue;
    if (::recv(Fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

// Answers a connection that cannot be served now with 503 and closes it,
// without waiting for the peer.
void RefuseBusy(int Fd) {
  TSocket socket(Fd);
  static const std::string busy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)::send(Fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void Serve(int Fd, const TOptions& Options, const std::string& Picture) {
  TSocket socket(Fd);
  std::string pending;
  TRequest request;
  while (!g_stop && ReadRequest(Fd, pending, request)) {
    const bool head = request.Method == "HEAD";
    std::string answer;
    if (request.Method != "GET" && !head) {
      request.KeepAlive = false;
      answer = Response("405 Method Not Allowed", "text/plain", "only GET and HEAD\n", false, false);
    } else if (request.Target == Options.Path) {
      answer = Response("200 OK", "image/jpeg", Picture, request.KeepAlive, head);
    } else {
      answer = Response("404 Not Found", "text/html", "<html><body><h1>Not Found</h1></body></html>\n",
                        request.KeepAlive, head);
    }
    if (!SendAll(Fd, answer) || !request.KeepAlive) break;
  }
  LingeringClose(Fd);
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  const std::string picture = pixfetch_sample::SampleJpeg();
  if (!options.WriteTo.empty()) {
    std::ofstream out(options.WriteTo, std::ios::binary);
    out.write(picture.data(), static_cast<std::streamsize>(picture.size()));
    return out ? 0 : 1;
  }

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  TSocket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.Fd() < 0) {
    std::perror("socket");
    return 1;
  }
  const int yes = 1;
  ::setsockopt(listener.Fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options.Port));
  if (::inet_pton(AF_INET, options.Bind.c_str(), &address.sin_addr) != 1) Usage("bad bind address");
  if (::bind(listener.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.Fd(), 16) != 0) {
    std::fprintf(stderr, "pixfetch-picture-server: cannot listen on %s:%d: %s\n", options.Bind.c_str(), options.Port,
                 std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener.Fd(), reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("serving http://%s:%d%s\n", options.Bind.c_str(), ntohs(address.sin_port), options.Path.c_str());
  std::fflush(stdout);

  // One thread per connection; finished ones are joined as new ones come.
  struct TWorker {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };
  std::list<TWorker> workers;
  auto reap = [&workers](bool All) {
    for (auto it = workers.begin(); it != workers.end();) {
      if (All || *it->Done) {
        it->Thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  };
  while (!g_stop) {
    pollfd p{listener.Fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, kStopCheckMs);
    reap(false);
    if (ready <= 0) continue;
    const int fd = ::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: give the workers a moment to end instead of
      // spinning on the waiting connection.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) ::poll(nullptr, 0, kStopCheckMs);
      continue;
    }
    if (workers.size() >= kMaxConnections) {
      RefuseBusy(fd);
      continue;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      workers.push_back({std::thread([fd, &options, &picture, done] {
                           Serve(fd, options, picture);
                           *done = true;
                         }),
                         done});
    } catch (const std::exception&) {
      // No thread (or no memory) for it: the connection is refused.
      RefuseBusy(fd);
    }
  }
  reap(true);
  return 0;
}
