// Debian's Apache httpd (mod_auth_digest) and lighttpd (mod_auth in digest
// mode) as a test's Digest servers: each started in the foreground on a free
// loopback port with a configuration in a private temporary directory, a
// folder "/private/" that only the user "user" with password "secret" may
// read, and an access log that names the client port of every request, so
// a test can tell the connections apart.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/tests/PeerProcess.h"

namespace pixfetch_test {

constexpr const char* kDigestUser = "user";
constexpr const char* kDigestPassword = "secret";
constexpr const char* kDigestRealm = "pictures";

// One line of a Digest server's access log: the client's port, the request
// line and the status.
struct DigestLogLine {
  int ClientPort = 0;
  std::string Request;
  int Status = 0;
};

// What both servers have in common: the directory, the document root, the
// port, the log.
class DigestPeer {
public:
  DigestPeer() {
    // Apache reads its files as www-data once it has dropped root.
    ::chmod(dir_.Path().c_str(), 0755);
    std::filesystem::create_directories(Root() + "/private");
  }
  virtual ~DigestPeer() = default;
  DigestPeer(const DigestPeer&) = delete;
  DigestPeer& operator=(const DigestPeer&) = delete;

  int Port() const { return ports_.at(0); }
  std::string Url(const std::string& APath) const { return "http://127.0.0.1:" + std::to_string(Port()) + APath; }
  std::string Root() const { return dir_.File("www"); }

  // Writes AContent to APath below the document root.
  void Serve(const std::string& APath, const std::string& AContent) const {
    const std::filesystem::path file = Root() + "/" + APath;
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file.string(), AContent);
    ::chmod(file.c_str(), 0644);
  }

  // The access log once it has ALines lines (servers write a line after the
  // answer has gone out), or what it has after a generous limit.
  std::vector<DigestLogLine> LogOf(size_t ALines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<DigestLogLine> lines = ReadLog();
    while (lines.size() < ALines && std::chrono::steady_clock::now() < deadline) {
      FlushLog();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lines = ReadLog();
    }
    return lines;
  }

protected:
  // A password file line: user, realm and the hash of "user:realm:password"
  // by AHash ("md5", "sha256"), made by openssl.
  std::string PasswordLine(const std::string& AHash) const {
    const std::string secret = std::string(kDigestUser) + ":" + kDigestRealm + ":" + kDigestPassword;
    std::string hash = RunShell("printf '%s' '" + secret + "' | openssl dgst -" + AHash + " -r");
    hash = hash.substr(0, hash.find(' '));
    return std::string(kDigestUser) + ":" + kDigestRealm + ":" + hash + "\n";
  }
  void WritePublic(const std::string& APath, const std::string& AContent) const {
    WriteFile(APath, AContent);
    ::chmod(APath.c_str(), 0644);
  }
  // Servers that keep their log lines in memory write them out here.
  virtual void FlushLog() {}

  std::vector<DigestLogLine> ReadLog() const {
    std::vector<DigestLogLine> out;
    std::istringstream in(ReadFile(dir_.File("access.log")));
    for (std::string line; std::getline(in, line);) {
      DigestLogLine l;
      const size_t open = line.find('"'), close = line.rfind('"');
      if (open == std::string::npos || close <= open) continue;
      l.ClientPort = std::atoi(line.c_str());
      l.Request = line.substr(open + 1, close - open - 1);
      l.Status = std::atoi(line.c_str() + close + 1);
      out.push_back(l);
    }
    return out;
  }

  TempDir dir_;
  std::vector<int> ports_;
  std::unique_ptr<PeerProcess> process_;
};

class ApacheDigestPeer : public DigestPeer {
public:
  struct Setup {
    std::string Algorithm = "MD5";  // the only one this version offers
    // Seconds a nonce is good for; 0: each nonce is good for one request.
    int NonceLifetime = 300;
  };

  static std::string Program() { return FindProgram({"/usr/sbin/apache2"}); }
  static std::string Modules() { return "/usr/lib/apache2/modules"; }

  void Start(const Setup& ASetup) {
    WritePublic(dir_.File("digest.pw"), PasswordLine("md5"));
    process_ = StartOnFreePorts(ports_, 1, dir_.File("stdout.log"), [&] {
      WriteFile(dir_.File("httpd.conf"), Config(ASetup));
      return std::vector<std::string>{Program(), "-X", "-d", dir_.Path(), "-f", dir_.File("httpd.conf")};
    });
  }

  std::string ErrorLog() const { return ReadFile(dir_.File("error.log")); }

private:
  std::string Config(const Setup& ASetup) const {
    const std::string d = dir_.Path();
    std::string c = "ServerRoot " + d + "\nPidFile " + d + "/httpd.pid\nListen 127.0.0.1:" + std::to_string(Port()) +
                    "\nServerName 127.0.0.1\n";
    for (const char* m : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest"})
      c += std::string("LoadModule ") + m + "_module " + Modules() + "/mod_" + m + ".so\n";
    c += "User www-data\nGroup www-data\n"
         "ErrorLog " + d + "/error.log\nLogLevel info auth_digest:debug\n"
         "LogFormat \"%{remote}p %k \\\"%r\\\" %>s\" peer\nCustomLog " + d + "/access.log peer\n"
         "DocumentRoot " + Root() + "\nKeepAlive On\nMaxKeepAliveRequests 100\nKeepAliveTimeout 30\n"
         "Mutex file:" + d + " default\nAuthDigestShmemSize 65536\n"
         "<Location \"/private/\">\n"
         "  AuthType Digest\n  AuthName \"" + kDigestRealm + "\"\n  AuthDigestDomain /private/\n"
         "  AuthDigestProvider file\n  AuthUserFile " + d + "/digest.pw\n"
         "  AuthDigestAlgorithm " + ASetup.Algorithm + "\n"
         "  AuthDigestNonceLifetime " + std::to_string(ASetup.NonceLifetime) + "\n"
         "  AuthDigestNcCheck On\n"
         "  Require valid-user\n"
         "</Location>\n";
    return c;
  }
};

class LighttpdDigestPeer : public DigestPeer {
public:
  struct Setup {
    std::string Algorithm = "MD5";  // "MD5", "SHA-256" or "SHA-512-256"
  };

  static std::string Program() { return FindProgram({"/usr/sbin/lighttpd"}); }

  void Start(const Setup& ASetup) {
    // The password file holds the hash of the algorithm the folder asks for.
    const std::string hash = ASetup.Algorithm == "SHA-256" ? "sha256" : ASetup.Algorithm == "MD5" ? "md5" : "sha512-256";
    WritePublic(dir_.File("digest.pw"), PasswordLine(hash));
    process_ = StartOnFreePorts(ports_, 1, dir_.File("stdout.log"), [&] {
      WriteFile(dir_.File("lighttpd.conf"), Config(ASetup));
      return std::vector<std::string>{Program(), "-D", "-f", dir_.File("lighttpd.conf")};
    });
  }

protected:
  // lighttpd keeps its access log lines in memory until it stops.
  void FlushLog() override {
    if (process_) process_->Stop();
  }

private:
  std::string Config(const Setup& ASetup) const {
    const std::string d = dir_.Path();
    return "server.document-root = \"" + Root() + "\"\n"
           "server.port = " + std::to_string(Port()) + "\nserver.bind = \"127.0.0.1\"\n"
           "server.errorlog = \"" + d + "/error.log\"\n"
           "server.max-keep-alive-idle = 30\n"
           "server.modules = ( \"mod_auth\", \"mod_authn_file\", \"mod_accesslog\" )\n"
           "accesslog.filename = \"" + d + "/access.log\"\n"
           "accesslog.format = \"%{remote}p %k \\\"%r\\\" %s\"\n"
           "auth.backend = \"htdigest\"\n"
           "auth.backend.htdigest.userfile = \"" + d + "/digest.pw\"\n"
           "auth.require = ( \"/private/\" => ( \"method\" => \"digest\", \"algorithm\" => \"" + ASetup.Algorithm +
           "\", \"realm\" => \"" + kDigestRealm + "\", \"require\" => \"valid-user\" ) )\n";
  }
};

}  // namespace pixfetch_test
