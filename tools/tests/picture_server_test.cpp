// The demo picture server, started as its own process on a free loopback
// port and spoken to over raw sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Streams.h"
#include "platform/gui/Jpeg.h"
#include "tools/SamplePicture.h"

extern char** environ;

namespace {

// The server process, stopped with SIGTERM when the test ends.
class PictureServer {
public:
  explicit PictureServer(std::vector<std::string> Args = {}) {
    int out[2];
    if (pipe(out) != 0) return;
    Args.insert(Args.begin(), {PIXFETCH_PICTURE_SERVER_EXE, "--port", "0"});
    std::vector<char*> argv;
    for (std::string& a : Args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // "serving http://127.0.0.1:PORT/PATH"
    std::string line;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    // Generous: a loaded machine may take seconds to start it.
    while (poll(&p, 1, 30000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const size_t colon = line.rfind(':');
    if (line.rfind("serving http://127.0.0.1:", 0) == 0 && colon != std::string::npos) {
      port_ = std::stoi(line.substr(colon + 1));
      path_ = line.substr(line.find('/', colon));
    }
  }
  ~PictureServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, &status_, 0);
    }
  }
  int Port() const { return port_; }
  const std::string& Path() const { return path_; }
  // Threads of the server process now, or -1 when that cannot be read.
  int Threads() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
  }
  // Stops the server; its exit status, or -1 when it has not ended within
  // TimeoutMs (it is then killed).
  int StopWithin(int TimeoutMs) {
    kill(pid_, SIGTERM);
    for (int waited = 0; waited < TimeoutMs; waited += 20) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
      }
      usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    return -1;
  }
  // Stops the server and returns its exit status.
  int Stop() {
    kill(pid_, SIGTERM);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

private:
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = 0;
  std::string path_;
};

class Connection {
public:
  explicit Connection(int Port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Connection() { close(fd_); }
  bool Connected() const { return connected_; }
  void Send(const std::string& S) { ASSERT_EQ(send(fd_, S.data(), S.size(), MSG_NOSIGNAL), static_cast<ssize_t>(S.size())); }

  struct Response {
    std::string Head, Body;
    bool Closed = false;
  };
  // Reads one response framed by its Content-Length; Closed when the server
  // closed the connection after it.
  Response Read(bool HeadOnly = false) {
    Response r;
    size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos && Fill()) {
    }
    if (end == std::string::npos) {
      r.Closed = true;
      return r;
    }
    r.Head = in_.substr(0, end + 4);
    in_.erase(0, end + 4);
    const size_t at = r.Head.find("Content-Length: ");
    const size_t length = HeadOnly || at == std::string::npos ? 0 : std::stoul(r.Head.substr(at + 16));
    while (in_.size() < length && Fill()) {
    }
    r.Body = in_.substr(0, length);
    in_.erase(0, r.Body.size());
    return r;
  }
  // True when the server closes the connection without sending more.
  bool ClosedByServer() { return !Fill() && in_.empty(); }

private:
  bool Fill() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    char buffer[8192];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    in_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  bool connected_ = false;
  std::string in_;
};

std::string Get(const std::string& Path, const std::string& Extra = "") {
  return "GET " + Path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Extra + "\r\n";
}

TEST(PictureServer, ServesTheSampleJpegOverOneKeptConnection) {
  PictureServer server;
  ASSERT_GT(server.Port(), 0);
  EXPECT_EQ(server.Path(), PIXFETCH_SAMPLE_PATH);
  Connection c(server.Port());
  ASSERT_TRUE(c.Connected());
  for (int i = 0; i < 2; ++i) {
    c.Send(Get(server.Path()));
    const Connection::Response r = c.Read();
    EXPECT_EQ(r.Head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.Head;
    EXPECT_NE(r.Head.find("Content-Type: image/jpeg\r\n"), std::string::npos);
    EXPECT_NE(r.Head.find("Connection: keep-alive\r\n"), std::string::npos);
    EXPECT_EQ(r.Body, pixfetch_sample::SampleJpeg());
  }
  TJPEGImage jpeg;
  TStringStream body(pixfetch_sample::SampleJpeg());
  jpeg.LoadFromStream(body);
  EXPECT_EQ(jpeg.Width(), 512);
  EXPECT_EQ(jpeg.Height(), 384);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(PictureServer, AnswersOtherRequestsAsHttpSays) {
  PictureServer server({"--path", "/other.jpg"});
  ASSERT_GT(server.Port(), 0);
  EXPECT_EQ(server.Path(), "/other.jpg");
  Connection c(server.Port());
  c.Send(Get("/sample.jpg"));
  Connection::Response r = c.Read();
  EXPECT_EQ(r.Head.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << r.Head;

  c.Send("HEAD /other.jpg HTTP/1.1\r\nHost: x\r\n\r\n");
  r = c.Read(true);
  EXPECT_EQ(r.Head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.Head;
  EXPECT_NE(r.Head.find("Content-Length: " + std::to_string(pixfetch_sample::SampleJpeg().size())), std::string::npos);

  // Asked to close, it answers and closes.
  c.Send(Get("/other.jpg", "Connection: close\r\n"));
  r = c.Read();
  EXPECT_NE(r.Head.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(c.ClosedByServer());

  Connection post(server.Port());
  post.Send("POST /other.jpg HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  r = post.Read();
  EXPECT_EQ(r.Head.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << r.Head;
  EXPECT_TRUE(post.ClosedByServer());

  // A head that never ends is cut off.
  Connection flood(server.Port());
  flood.Send("GET /other.jpg HTTP/1.1\r\n" + std::string(20000, 'x'));
  EXPECT_TRUE(flood.ClosedByServer());
}

TEST(PictureServer, ManyIdleConnectionsNeitherGrowTheServerNorStopIt) {
  PictureServer server;
  ASSERT_GT(server.Port(), 0);
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 80; ++i) {
    idle.push_back(std::make_unique<Connection>(server.Port()));
    ASSERT_TRUE(idle.back()->Connected()) << i;
  }
  usleep(500000);
  const int threads = server.Threads();
  EXPECT_GT(threads, 0);
  EXPECT_LE(threads, 40) << "one thread per open connection";
  // Those beyond what it serves at once are told it is busy.
  const Connection::Response busy = idle.back()->Read();
  EXPECT_EQ(busy.Head.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << busy.Head;
  // Once they are gone, a picture is served again.
  // (The server notices the closes within a moment, longer on a loaded
  // machine; until then it may still be busy.)
  idle.clear();
  Connection::Response r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    usleep(200000);
    Connection c(server.Port());
    c.Send(Get(server.Path()));
    r = c.Read();
    if (r.Head.rfind("HTTP/1.1 503 ", 0) != 0) break;
  }
  EXPECT_EQ(r.Head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.Head;
  EXPECT_EQ(server.StopWithin(5000), 0);
}

TEST(PictureServer, APeerThatNeverReadsDoesNotKeepTheServerFromStopping) {
  PictureServer server;
  ASSERT_GT(server.Port(), 0);
  // A small receive buffer, so the answers fill the way back at once.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(server.Port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string requests;
  for (int i = 0; i < 600; ++i) requests += Get(server.Path());
  EXPECT_EQ(send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
  usleep(500000);
  EXPECT_EQ(server.StopWithin(5000), 0);
  close(fd);
}

}  // namespace
