// Debian's nginx as a test's peer: started in the foreground on free loopback
// ports with a configuration in a private temporary directory, of which the
// test writes only its own part (its servers and locations), and an access
// log that shows what reached the server.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/tests/PeerProcess.h"

namespace pixfetch_test {

class NginxPeer {
public:
  // The access log's line unless a test asks for another: the connection's
  // number, the count of requests on it so far, the request line and the
  // status (ConnectionsInLog reads the first two back).
  static constexpr const char* kConnectionLog = "$connection $connection_requests \"$request\" $status";

  struct Setup {
    // How many loopback ports nginx listens on: Port(0), Port(1), ...
    size_t Ports = 1;
    std::string LogFormat = kConnectionLog;
    std::string ErrorLogLevel = "info";
    int WorkerConnections = 64;
    // The test's part of the http block: its servers, after any directives
    // of its own. Written once the ports are chosen, so it can name them.
    std::function<std::string(const NginxPeer&)> Servers{};
  };

  static std::string Program() { return FindProgram({"/usr/sbin/nginx", "/usr/bin/nginx"}); }

  // The directory, with the document root for Serve and a folder for
  // nginx's buffers; nginx starts with Start.
  NginxPeer() {
    std::filesystem::create_directory(Root());
    std::filesystem::create_directory(dir_.File("tmp"));
  }

  // Starts nginx, again on other ports when another program took one.
  void Start(const Setup& ASetup) {
    process_ = StartOnFreePorts(ports_, ASetup.Ports, dir_.File("stdout.log"), [&] {
      WriteFile(dir_.File("nginx.conf"), Config(ASetup));
      return std::vector<std::string>{Program(), "-p", dir_.Path(), "-e", dir_.File("error.log"),
                                      "-c", dir_.File("nginx.conf")};
    });
  }

  int Port(size_t AIndex = 0) const { return ports_.at(AIndex); }
  std::string Url(const std::string& APath) const { return "http://127.0.0.1:" + std::to_string(Port()) + APath; }
  const TempDir& Dir() const { return dir_; }
  // The document root, for a server's "root" directive.
  std::string Root() const { return dir_.File("www"); }

  // Writes AContent to APath below the document root, making its folders.
  void Serve(const std::string& APath, const std::string& AContent) const {
    const std::filesystem::path file = Root() + "/" + APath;
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file.string(), AContent);
  }

  // A password file for auth_basic_user_file with one user; its path.
  std::string WritePasswordFile(const std::string& AUser, const std::string& APassword) const {
    const std::string path = dir_.File("htpasswd");
    WriteFile(path, AUser + ":" + RunShell("openssl passwd -apr1 " + APassword));
    return path;
  }

  std::string AccessLog() const { return ReadFile(dir_.File("access.log")); }
  // nginx writes a request's line after the answer has gone out, so the
  // client may have it first: waits (up to a generous limit, as a loaded
  // machine may hold nginx up) for ALines lines.
  std::string AccessLogOf(size_t ALines) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string log = AccessLog();
    while (static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) < ALines &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      log = AccessLog();
    }
    return log;
  }

private:
  std::string Config(const Setup& ASetup) const {
    const std::string d = dir_.Path();
    std::string c = "daemon off;\n"
                    "master_process off;\n"
                    "worker_processes 1;\n"
                    "pid " + d + "/nginx.pid;\n"
                    "error_log " + d + "/error.log " + ASetup.ErrorLogLevel + ";\n"
                    "events { worker_connections " + std::to_string(ASetup.WorkerConnections) + "; }\n"
                    "http {\n"
                    "  log_format peer '" + ASetup.LogFormat + "';\n"
                    "  access_log " + d + "/access.log peer;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      c += std::string("  ") + temp + "_temp_path " + d + "/tmp/" + temp + ";\n";
    c += "  keepalive_timeout 30;\n"
         "  default_type application/octet-stream;\n";
    return c + ASetup.Servers(*this) + "}\n";
  }

  TempDir dir_;
  std::vector<int> ports_;
  std::unique_ptr<PeerProcess> process_;
};

// "$connection $connection_requests" of every line of a log in the
// connection format.
inline std::vector<std::pair<int, int>> ConnectionsInLog(const std::string& ALog) {
  std::vector<std::pair<int, int>> out;
  std::istringstream lines(ALog);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    int connection = 0, requests = 0;
    char quote = 0;
    if (fields >> connection >> requests >> quote && quote == '"') out.emplace_back(connection, requests);
  }
  return out;
}

}  // namespace pixfetch_test
