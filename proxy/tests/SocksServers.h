// Real SOCKS servers for the tests: microsocks (SOCKS 5 with user name and
// password) and danted (SOCKS 4 and 5), each started on a free loopback port
// with a configuration written to a temporary directory, plus a line echo
// server of our own behind them. Every server is stopped when its object
// goes, on every path out of a test, and dies with the test process should
// that end abnormally.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connection/tests/TcpTestPeer.h"

namespace sockstest {

using tcptest::Fd;

// The full path of an installed program, or empty when it is not installed.
// Servers live in sbin, which an ordinary user's PATH may lack.
inline std::string FindProgram(const std::string& AName) {
  std::string dirs = "/usr/sbin:/usr/bin:/sbin:/bin";
  if (const char* path = std::getenv("PATH")) dirs = std::string(path) + ":" + dirs;
  std::istringstream in(dirs);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + AName;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// A private temporary directory, removed with everything in it.
class TempDir {
public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "pixfetch-socks-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp() failed");
    path_ = templ;
    // A server that drops its privileges still has to reach its files.
    ::chmod(path_.c_str(), 0755);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& AName) const { return (path_ / AName).string(); }
  void Write(const std::string& AName, const std::string& AText) const {
    std::ofstream(File(AName)) << AText;
    ::chmod(File(AName).c_str(), 0644);
  }

private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A program run under a small watchdog process of the test's own. The
// program and anything it forks form a process group, which the watchdog
// kills and reaps when asked to stop or when the test process dies (the
// kernel signals the watchdog then; the program itself cannot be relied on
// for that, since a server that switches users loses its parent-death
// signal). The destructor stops it, so every path out of a test ends it.
class ChildProcess {
public:
  ChildProcess(const std::vector<std::string>& AArgs, const std::string& ALogPath) : log_(ALogPath) {
    std::vector<char*> argv;
    for (const std::string& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    watchdog_ = ::fork();
    if (watchdog_ < 0) throw std::runtime_error("fork() failed");
    if (watchdog_ == 0) RunWatchdog(argv.data(), parent);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }

  // False once the program has ended (the watchdog leaves with it).
  bool Running() {
    if (!reaped_ && ::waitpid(watchdog_, nullptr, WNOHANG) == watchdog_) reaped_ = true;
    return !reaped_;
  }

  std::string Log() const { return ReadFile(log_); }
  // The watchdog's process id; the program is its child.
  pid_t Pid() const { return watchdog_; }

  void Stop() {
    if (watchdog_ <= 0) return;
    if (!reaped_) {
      ::kill(watchdog_, SIGTERM);
      ::waitpid(watchdog_, nullptr, 0);
    }
    reaped_ = true;
    watchdog_ = -1;
  }

private:
  // Everything below runs between fork and exec, or in the watchdog, which
  // only makes async-signal-safe calls.
  [[noreturn]] void RunWatchdog(char** AArgv, pid_t AParent) {
    sigset_t signals;
    ::sigemptyset(&signals);
    ::sigaddset(&signals, SIGTERM);
    ::sigaddset(&signals, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != AParent) ::_exit(126);  // the test already died

    const pid_t program = ::fork();
    if (program < 0) ::_exit(125);
    if (program == 0) RunProgram(AArgv, signals);
    ::setpgid(program, program);  // also done by the program; whichever runs first

    // Until told to stop, or until the program ends by itself.
    int received = 0;
    ::sigwait(&signals, &received);
    if (received == SIGTERM) StopGracefully(program);
    ::kill(-program, SIGKILL);  // whatever is left of the group
    ::waitpid(program, nullptr, 0);
    ::_exit(received == SIGTERM ? 0 : 1);
  }

  // Asks the program to end, so a server can reap its own workers, and
  // waits a little for it to do so.
  static void StopGracefully(pid_t AProgram) {
    ::kill(AProgram, SIGTERM);
    sigset_t child;
    ::sigemptyset(&child);
    ::sigaddset(&child, SIGCHLD);
    const timespec grace{2, 0};
    while (::waitpid(AProgram, nullptr, WNOHANG) == 0) {
      if (::sigtimedwait(&child, nullptr, &grace) < 0 && errno == EAGAIN) return;
    }
  }

  [[noreturn]] void RunProgram(char** AArgv, const sigset_t& ASignals) {
    ::setpgid(0, 0);
    ::sigprocmask(SIG_UNBLOCK, &ASignals, nullptr);
    const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    ::execv(AArgv[0], AArgv);
    ::_exit(127);
  }

  std::string log_;
  pid_t watchdog_ = -1;
  bool reaped_ = false;
};

// A started server: the process, the port it listens on, and its files.
class SocksServer {
public:
  uint16_t Port() const { return port_; }
  std::string Log() const { return process_ ? process_->Log() : std::string(); }

protected:
  // Starts the program and waits until it listens on APort; raises with
  // the server's own output when it does not come up, and when another
  // program listens there instead.
  void Start(const std::vector<std::string>& AArgs, uint16_t APort) {
    port_ = APort;
    process_ = std::make_unique<ChildProcess>(AArgs, dir_.File("server.log"));
    // Generous: a loaded machine may take seconds to start a program.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!process_->Running()) throw std::runtime_error(AArgs[0] + " exited at start:\n" + Log());
      if (tcptest::ListensInProcessTree(process_->Pid(), port_)) return;
      if (!tcptest::ListeningSocketInodes(port_).empty() && !tcptest::ListensInProcessTree(process_->Pid(), port_))
        throw std::runtime_error("another program listens on port " + std::to_string(port_));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error(AArgs[0] + " did not start listening:\n" + Log());
  }

  // Starts the program (AMakeArgs gives its command line for a port) on a
  // port that was free a moment ago. Another program may take the port in
  // between; the server then fails to listen, and is started again on
  // another port.
  template <class MakeArgs>
  void StartOnAFreePort(MakeArgs AMakeArgs) {
    for (int attempt = 1;; ++attempt) {
      const uint16_t port = tcptest::UnusedLoopbackPort();
      try {
        Start(AMakeArgs(port), port);
        return;
      } catch (const std::runtime_error&) {
        if (attempt == 3) throw;
      }
    }
  }

  TempDir dir_;  // declared before the process, so it outlives it
  std::unique_ptr<ChildProcess> process_;
  uint16_t port_ = 0;
};

// microsocks, which accepts only clients that log in with the given user
// name and password, listening on a loopback address (127.0.0.1 or ::1).
class MicroSocks : public SocksServer {
public:
  static std::string Program() { return FindProgram("microsocks"); }

  MicroSocks(const std::string& AUser, const std::string& APassword, const std::string& AListen = "127.0.0.1") {
    StartOnAFreePort([&](uint16_t APort) {
      return std::vector<std::string>{Program(), "-i", AListen, "-p", std::to_string(APort),
                                      "-u", AUser, "-P", APassword};
    });
  }
};

// danted serving SOCKS 4 and 5 without authentication, to loopback clients
// and loopback destinations only. Connections to ABlockedPort are refused by
// its rule set, so the tests can see a real rejection. With ABothFamilies it
// also listens on ::1 at the same port and connects to ::1.
class Dante : public SocksServer {
public:
  static std::string Program() { return FindProgram("danted"); }

  explicit Dante(uint16_t ABlockedPort, bool ABothFamilies = false) {
    StartOnAFreePort([&](uint16_t APort) {
      dir_.Write("danted.conf", Config(APort, ABlockedPort, ABothFamilies));
      return std::vector<std::string>{Program(), "-f", dir_.File("danted.conf"), "-p", dir_.File("danted.pid"),
                                      "-N", "1"};
    });
  }

private:
  // As root, danted keeps root only for privileged work and runs as nobody
  // otherwise; as anyone else it cannot switch users, so it stays itself.
  static std::string Config(uint16_t APort, uint16_t ABlockedPort, bool ABothFamilies) {
    std::string privileged = "nobody", unprivileged = "nobody";
    if (::geteuid() == 0) {
      privileged = "root";
    } else if (const passwd* pw = ::getpwuid(::geteuid())) {
      privileged = unprivileged = pw->pw_name;
    }
    std::ostringstream c;
    c << "logoutput: stderr\n"
      << "internal: 127.0.0.1 port = " << APort << "\n"
      << "external: 127.0.0.1\n";
    if (ABothFamilies) c << "internal: ::1 port = " << APort << "\n" << "external: ::1\n";
    c << "clientmethod: none\n"
      << "socksmethod: none\n"
      << "user.privileged: " << privileged << "\n"
      << "user.unprivileged: " << unprivileged << "\n"
      << "client pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }\n";
    if (ABothFamilies)
      c << "client pass { from: ::1/128 to: ::1/128 }\n"
        << "socks pass { from: ::1/128 to: ::1/128 command: connect }\n"
        << "socks pass { from: 127.0.0.0/8 to: ::1/128 command: connect }\n"
        << "socks pass { from: ::1/128 to: 127.0.0.0/8 command: connect }\n";
    c << "socks block { from: 127.0.0.0/8 to: 127.0.0.0/8 port = " << ABlockedPort << " }\n"
      << "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n";
    return c.str();
  }
};

// The destination behind the proxies: answers every line it receives with
// "echo: " and the line, on any number of connections, until destroyed.
class LineEchoServer {
public:
  LineEchoServer() : listener_(tcptest::ListenOnLoopback(16, port_)) {
    thread_ = std::thread([this] { Serve(); });
  }
  LineEchoServer(const LineEchoServer&) = delete;
  LineEchoServer& operator=(const LineEchoServer&) = delete;
  ~LineEchoServer() {
    stop_ = true;
    thread_.join();
  }

  uint16_t Port() const { return port_; }
  int Accepted() const { return accepted_; }

private:
  struct Client {
    Fd fd;
    std::string pending;
  };

  void Serve() {
    std::vector<Client> clients;
    while (!stop_) {
      std::vector<pollfd> polls{{listener_.Get(), POLLIN, 0}};
      for (const Client& c : clients) polls.push_back({c.fd.Get(), POLLIN, 0});
      if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
      if (polls[0].revents & POLLIN) {
        Fd fd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (fd.Valid()) {
          ++accepted_;
          clients.push_back({std::move(fd), {}});
        }
      }
      // Walk backwards so closed clients can be dropped in place; the new
      // client (if any) sits past the polled ones and is skipped this round.
      for (std::size_t i = polls.size() - 1; i >= 1; --i) {
        if (polls[i].revents == 0) continue;
        if (!Answer(clients[i - 1])) clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i - 1));
      }
    }
  }

  // Reads what arrived and answers every complete line; false on close.
  static bool Answer(Client& AClient) {
    char buf[4096];
    const ssize_t n = ::recv(AClient.fd.Get(), buf, sizeof buf, 0);
    if (n <= 0) return false;
    AClient.pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t eol; (eol = AClient.pending.find('\n')) != std::string::npos;) {
      const std::string reply = "echo: " + AClient.pending.substr(0, eol + 1);
      AClient.pending.erase(0, eol + 1);
      if (::send(AClient.fd.Get(), reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
        return false;
    }
    return true;
  }

  uint16_t port_ = 0;
  Fd listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
};

}  // namespace sockstest
