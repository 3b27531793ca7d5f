// Real HTTP peers for the client tests: a Debian program started in the
// foreground on a loopback port with a configuration written to a private
// temporary directory, and stopped (by its own process id) when the fixture
// goes, on every path.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connection/tests/TcpTestPeer.h"

namespace pixfetch_test {

// A temporary directory, removed with everything in it.
class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/pixfetch-http-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    (void)!std::system(cmd.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& AName) const { return path_ + "/" + AName; }

private:
  std::string path_;
};

inline void WriteFile(const std::string& APath, const std::string& AContent) {
  std::ofstream out(APath, std::ios::binary);
  out << AContent;
  if (!out) throw std::runtime_error("cannot write " + APath);
}

inline std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell command; its output (stdout and stderr) is returned, and a
// command that fails raises with that output.
inline std::string RunShell(const std::string& ACommand) {
  std::string out;
  FILE* p = ::popen((ACommand + " 2>&1").c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run: " + ACommand);
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  if (::pclose(p) != 0) throw std::runtime_error("failed: " + ACommand + "\n" + out);
  return out;
}

// The first of the given program paths that exists, or "".
inline std::string FindProgram(std::initializer_list<const char*> ACandidates) {
  for (const char* p : ACandidates)
    if (::access(p, X_OK) == 0) return p;
  return std::string();
}

// A loopback port that was free a moment ago.
inline int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A child process that this test started; terminated and reaped on
// destruction.
class PeerProcess {
public:
  // Starts AArgs[0] with its output going to ALogFile, and waits until it
  // listens on APort and on each of AOtherPorts. Raises when it ends first
  // or when another program listens on one of them (they were free a moment
  // ago, and one has been taken since).
  PeerProcess(const std::vector<std::string>& AArgs, const std::string& ALogFile, int APort,
              const std::vector<int>& AOtherPorts = {}) {
    // Everything the child needs is prepared before the fork: between fork
    // and exec only async-signal-safe calls are made.
    std::vector<char*> argv;
    for (const std::string& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int log = ::open(ALogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ < 0) {
      if (log >= 0) ::close(log);
      throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
      // The peer goes with the test program, however that ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (log >= 0) ::close(log);
    // Generous: a loaded machine may take seconds to start a program.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<int> ports{APort};
    ports.insert(ports.end(), AOtherPorts.begin(), AOtherPorts.end());
    for (const int p : ports) {
      const uint16_t port = static_cast<uint16_t>(p);
      while (!tcptest::ListensInProcessTree(pid_, port)) {
        int status;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          throw std::runtime_error(AArgs[0] + " exited at start: " + ReadFile(ALogFile));
        }
        if (!tcptest::ListeningSocketInodes(port).empty() && !tcptest::ListensInProcessTree(pid_, port)) {
          Stop();
          throw std::runtime_error("another program listens on port " + std::to_string(p));
        }
        if (std::chrono::steady_clock::now() > deadline) {
          Stop();
          throw std::runtime_error(AArgs[0] + " did not start listening: " + ReadFile(ALogFile));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
};

// Starts a peer on ACount distinct loopback ports that were free a moment
// ago, which it returns in VPorts; AMakeArgs writes the peer's configuration
// for them and gives its command line. Another program may take a port in
// between; the peer then fails to start, and is started again on others.
template <class MakeArgs>
std::unique_ptr<PeerProcess> StartOnFreePorts(std::vector<int>& VPorts, size_t ACount, const std::string& ALogFile,
                                              MakeArgs AMakeArgs) {
  for (int attempt = 1;; ++attempt) {
    VPorts.clear();
    while (VPorts.size() < ACount) {
      const int port = FreeLoopbackPort();
      if (std::find(VPorts.begin(), VPorts.end(), port) == VPorts.end()) VPorts.push_back(port);
    }
    const std::vector<std::string> args = AMakeArgs();
    try {
      return std::make_unique<PeerProcess>(args, ALogFile, VPorts[0],
                                           std::vector<int>(VPorts.begin() + 1, VPorts.end()));
    } catch (const std::runtime_error&) {
      if (attempt == 3) throw;
    }
  }
}

// Deterministic bytes of every value, so a download can be compared exactly.
inline std::string PatternBytes(size_t ASize) {
  std::string s(ASize, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < ASize; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

}  // namespace pixfetch_test
