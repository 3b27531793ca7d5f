// Debian's tinyproxy as a test's HTTP proxy: started in the foreground on a
// free loopback port, admitting loopback clients only, with a log that shows
// the requests it carried.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http/tests/PeerProcess.h"

namespace pixfetch_test {

class TinyproxyPeer {
public:
  struct Options {
    // A login the proxy asks every client for, when User is not empty.
    std::string User{};
    std::string Password{};
    // More configuration lines, each ending in a line break.
    std::string Extra{};
    // The loopback address it listens on: 127.0.0.1 or ::1.
    std::string Listen = "127.0.0.1";
  };

  static std::string Program() { return FindProgram({"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}); }

  TinyproxyPeer() : TinyproxyPeer(Options{}) {}
  explicit TinyproxyPeer(const Options& AOptions) {
    std::vector<int> ports;
    process_ = StartOnFreePorts(ports, 1, dir_.File("stdout.log"), [&] {
      WriteFile(dir_.File("tinyproxy.conf"), Config(ports[0], AOptions));
      return std::vector<std::string>{Program(), "-d", "-c", dir_.File("tinyproxy.conf")};
    });
    port_ = ports[0];
    listen_ = AOptions.Listen;
  }

  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& ListenAddress() const { return listen_; }
  std::string Log() const { return ReadFile(dir_.File("tinyproxy.log")); }

private:
  std::string Config(int APort, const Options& AOptions) const {
    return "Port " + std::to_string(APort) + "\n"
           "Listen " + AOptions.Listen + "\n"
           "Timeout 30\n"
           "PidFile \"" + dir_.File("tinyproxy.pid") + "\"\n"
           "LogFile \"" + dir_.File("tinyproxy.log") + "\"\n"
           "LogLevel Info\n"
           "MaxClients 20\n"
           "Allow 127.0.0.1\n"
           "Allow ::1\n" +
           (AOptions.User.empty() ? std::string() : "BasicAuth " + AOptions.User + " " + AOptions.Password + "\n") +
           AOptions.Extra;
  }

  TempDir dir_;
  int port_ = 0;
  std::string listen_;
  std::unique_ptr<PeerProcess> process_;
};

}  // namespace pixfetch_test
