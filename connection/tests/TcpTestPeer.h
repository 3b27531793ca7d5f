// A loopback peer for the TCP tests: listens on 127.0.0.1 at a free port and
// runs a script against the first connection it accepts, on its own thread.
// The script talks through plain POSIX calls, so the tests check the client
// against a peer that shares none of its code.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tcptest {

// An owned file descriptor.
class Fd {
public:
  Fd() = default;
  explicit Fd(int AFd) : fd_(AFd) {}
  Fd(Fd&& AOther) noexcept : fd_(AOther.Release()) {}
  Fd& operator=(Fd&& AOther) noexcept {
    if (this != &AOther) Reset(AOther.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int AFd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = AFd;
  }

private:
  int fd_ = -1;
};

// The peer's side of one accepted connection.
class PeerConnection {
public:
  explicit PeerConnection(Fd AFd) : fd_(std::move(AFd)) {}

  void Send(std::string_view AData) {
    size_t sent = 0;
    while (sent < AData.size()) {
      ssize_t n = ::send(fd_.Get(), AData.data() + sent, AData.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("peer send failed");
      sent += static_cast<size_t>(n);
    }
  }
  // One recv of at most AMax bytes, waiting up to ATimeoutMs; empty on close
  // or time-out.
  std::string ReceiveSome(size_t AMax = 65536, int ATimeoutMs = 5000) {
    if (!WaitReadable(ATimeoutMs)) return std::string();
    std::string buf(AMax, '\0');
    ssize_t n = ::recv(fd_.Get(), buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }
  // Receives until ACount bytes arrived, the client closed or time ran out.
  std::string ReceiveExactly(size_t ACount, int ATimeoutMs = 5000) {
    std::string result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (result.size() < ACount && std::chrono::steady_clock::now() < deadline) {
      std::string part = ReceiveSome(ACount - result.size(), 100);
      if (part.empty() && ClosedByClient()) break;
      result += part;
    }
    return result;
  }
  // Receives one line ending in LF (the LF included).
  std::string ReceiveLine(int ATimeoutMs = 5000) {
    std::string result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!WaitReadable(100)) continue;
      char c;
      ssize_t n = ::recv(fd_.Get(), &c, 1, 0);
      if (n <= 0) break;
      result += c;
      if (c == '\n') break;
    }
    return result;
  }
  // Everything until the client closes.
  std::string ReceiveUntilClose(int ATimeoutMs = 5000) {
    std::string result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!WaitReadable(100)) continue;
      char buf[4096];
      ssize_t n = ::recv(fd_.Get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      result.append(buf, static_cast<size_t>(n));
    }
    return result;
  }
  bool WaitReadable(int ATimeoutMs) {
    pollfd p{fd_.Get(), POLLIN, 0};
    return ::poll(&p, 1, ATimeoutMs) == 1;
  }
  // True when the client has closed its sending side (a peek sees the end).
  bool ClosedByClient() {
    if (!WaitReadable(0)) return false;
    char c;
    return ::recv(fd_.Get(), &c, 1, MSG_PEEK) == 0;
  }
  // Closes the connection; with AReset the close sends a reset instead of
  // an orderly end.
  void Close(bool AReset = false) {
    if (AReset && fd_.Valid()) {
      linger l{1, 0};
      ::setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    fd_.Reset();
  }
  int Handle() const { return fd_.Get(); }

private:
  Fd fd_;
};

inline Fd ListenOnLoopback(int ABacklog, uint16_t& VPort) {
  // Close-on-exec: servers that tests start must not inherit the listener.
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(VPort);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
  if (::listen(fd.Get(), ABacklog) != 0) throw std::runtime_error("listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
  VPort = ntohs(addr.sin_port);
  return fd;
}

// Accepts one connection and runs the script on it, on a thread of its own.
// The destructor waits for the script; a script that throws records the
// failure in Error().
class ScriptedPeer {
public:
  using Script = std::function<void(PeerConnection&)>;

  explicit ScriptedPeer(Script AScript) : script_(std::move(AScript)) {
    listener_ = ListenOnLoopback(4, port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  uint16_t Port() const { return port_; }
  // Waits until the script has returned.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& Error() const { return error_; }
  bool Accepted() const { return accepted_; }

private:
  void Run() {
    try {
      pollfd p{listener_.Get(), POLLIN, 0};
      while (!stop_) {
        if (::poll(&p, 1, 50) != 1) continue;
        Fd conn(::accept(listener_.Get(), nullptr, nullptr));
        if (!conn.Valid()) continue;
        accepted_ = true;
        PeerConnection peer(std::move(conn));
        script_(peer);
        return;
      }
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }

  Script script_;
  Fd listener_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> accepted_{false};
  std::string error_;
};

// A port on loopback that nobody listens on: bound and closed again.
inline uint16_t UnusedLoopbackPort() {
  uint16_t port = 0;
  { Fd fd = ListenOnLoopback(1, port); }
  return port;
}

// Who listens on a port, for tests that start a server program on a port
// that was free a moment ago: another program may have taken the port in
// between, and would then answer in its place. Read from the kernel's
// tables under /proc.

// The socket inodes listening on TCP port APort, on any local address.
inline std::vector<std::string> ListeningSocketInodes(uint16_t APort) {
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      const size_t colon = local.rfind(':');
      constexpr const char* kListen = "0A";
      if (state == kListen && colon != std::string::npos &&
          std::strtoul(local.c_str() + colon + 1, nullptr, 16) == APort)
        inodes.push_back(inode);
    }
  }
  return inodes;
}

// AProcess and all its descendants.
inline std::vector<pid_t> ProcessTree(pid_t AProcess) {
  std::multimap<pid_t, pid_t> children;
  if (const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir); proc) {
    while (const dirent* entry = ::readdir(proc.get())) {
      const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
      if (pid <= 0) continue;
      // Read through the stream, not its buffer: a process that ends while
      // it is read fails the read, which the buffer would raise.
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text;
      if (!std::getline(stat, text)) continue;
      // "pid (name) state ppid ...": the name may itself hold parentheses.
      const size_t nameEnd = text.rfind(')');
      if (nameEnd == std::string::npos) continue;
      std::istringstream rest(text.substr(nameEnd + 1));
      char state = 0;
      pid_t parent = 0;
      if (rest >> state >> parent) children.emplace(parent, pid);
    }
  }
  std::vector<pid_t> tree{AProcess};
  for (size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

// True when AProcess, or a process it started, holds a socket listening on
// APort.
inline bool ListensInProcessTree(pid_t AProcess, uint16_t APort) {
  const std::vector<std::string> inodes = ListeningSocketInodes(APort);
  if (inodes.empty()) return false;
  for (const pid_t pid : ProcessTree(AProcess)) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(fds.c_str()), ::closedir);
    if (!dir) continue;
    bool found = false;
    while (const dirent* entry = ::readdir(dir.get())) {
      char target[64] = {};
      if (::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1) <= 0) continue;
      for (const std::string& inode : inodes) found = found || target == "socket:[" + inode + "]";
      if (found) break;
    }
    if (found) return true;
  }
  return false;
}

}  // namespace tcptest
