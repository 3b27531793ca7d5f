// The client against real peers from Debian, started by the tests on
// loopback: nginx (static files, keep-alive, Basic authorization, redirects,
// cookies) and tinyproxy (absolute request URIs, HTTP/1.0 keep-alive asks,
// proxy authorization, CONNECT). Each test skips only when the program is
// not installed.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "http/IdSSLIOHandlerSocket.h"
#include "http/tests/ClientTestSupport.h"
#include "http/tests/PeerProcess.h"

using namespace pixfetch_test;

namespace {

constexpr size_t kBigSize = 10 * 1024 * 1024;

std::string RunCommand(const std::string& ACommand) {
  std::string out;
  FILE* p = ::popen(ACommand.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Starts a peer on a port that was free a moment ago; another program may
// take it in between, so a failed start is tried again on another port.
template <class MakeArgs>
std::unique_ptr<PeerProcess> StartPeer(const TempDir& ADir, int& VPort, MakeArgs AMakeArgs) {
  for (int attempt = 1;; ++attempt) {
    VPort = FreeLoopbackPort();
    try {
      return std::make_unique<PeerProcess>(AMakeArgs(), ADir.File("stdout.log"), VPort);
    } catch (const std::runtime_error&) {
      if (attempt == 3) throw;
    }
  }
}

class Nginx {
public:
  static std::string Program() { return FindProgram({"/usr/sbin/nginx", "/usr/bin/nginx"}); }

  Nginx() {
    const std::string d = dir_.Path();
    ::mkdir((d + "/www").c_str(), 0755);
    ::mkdir((d + "/www/files").c_str(), 0755);
    ::mkdir((d + "/www/private").c_str(), 0755);
    ::mkdir((d + "/tmp").c_str(), 0755);
    WriteFile(d + "/www/files/small.txt", "a small file\n");
    WriteFile(d + "/www/files/big.bin", PatternBytes(kBigSize));
    WriteFile(d + "/www/private/secret.txt", "the secret\n");
    const std::string hash = RunCommand("openssl passwd -apr1 secret");
    WriteFile(d + "/htpasswd", "user:" + hash + "\n");
    StartOnAFreePort([&] {
      const std::string p = std::to_string(port_);
      WriteFile(d + "/nginx.conf",
                "daemon off;\n"
                "master_process off;\n"
                "worker_processes 1;\n"
                "pid " + d + "/nginx.pid;\n"
                "error_log " + d + "/error.log info;\n"
                "events { worker_connections 64; }\n"
                "http {\n"
                "  log_format conn '$connection $connection_requests \"$request\" $status';\n"
                "  access_log " + d + "/access.log conn;\n"
                "  client_body_temp_path " + d + "/tmp/body;\n"
                "  proxy_temp_path " + d + "/tmp/proxy;\n"
                "  fastcgi_temp_path " + d + "/tmp/fastcgi;\n"
                "  uwsgi_temp_path " + d + "/tmp/uwsgi;\n"
                "  scgi_temp_path " + d + "/tmp/scgi;\n"
                "  keepalive_timeout 30;\n"
                "  default_type application/octet-stream;\n"
                "  server {\n"
                "    listen 127.0.0.1:" + p + ";\n"
                "    root " + d + "/www;\n"
                "    location /private/ { auth_basic \"Pixfetch\"; auth_basic_user_file " + d + "/htpasswd; }\n"
                "    location = /r301 { return 301 /files/small.txt; }\n"
                "    location = /r302 { return 302 http://127.0.0.1:" + p + "/files/small.txt; }\n"
                "    location = /r303 { return 303 /files/small.txt; }\n"
                "    location = /setcookie { add_header Set-Cookie \"sid=abc123; Path=/\"; return 200 \"set\\n\"; }\n"
                "    location = /echocookie { add_header Set-Cookie \"echo=$cookie_sid; Path=/\"; "
                "return 200 \"echo $cookie_sid\\n\"; }\n"
                "  }\n"
                "}\n");
      return std::vector<std::string>{Program(), "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"};
    });
  }

  template <class MakeArgs>
  void StartOnAFreePort(MakeArgs AMakeArgs) { process_ = StartPeer(dir_, port_, AMakeArgs); }

  int Port() const { return port_; }
  std::string Url(const std::string& APath) const { return "http://127.0.0.1:" + std::to_string(port_) + APath; }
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
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> process_;
};

class Tinyproxy {
public:
  static std::string Program() { return FindProgram({"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}); }

  explicit Tinyproxy(bool AWithAuth) {
    const std::string d = dir_.Path();
    StartOnAFreePort([&] {
      WriteFile(d + "/tinyproxy.conf", "Port " + std::to_string(port_) + "\n"
                                       "Listen 127.0.0.1\n"
                                       "Timeout 30\n"
                                       "PidFile \"" + d + "/tinyproxy.pid\"\n"
                                       "LogFile \"" + d + "/tinyproxy.log\"\n"
                                       "LogLevel Info\n"
                                       "MaxClients 20\n"
                                       "Allow 127.0.0.1\n" +
                                       std::string(AWithAuth ? "BasicAuth user secret\n" : ""));
      return std::vector<std::string>{Program(), "-d", "-c", d + "/tinyproxy.conf"};
    });
  }

  template <class MakeArgs>
  void StartOnAFreePort(MakeArgs AMakeArgs) { process_ = StartPeer(dir_, port_, AMakeArgs); }

  int Port() const { return port_; }
  std::string Log() const { return ReadFile(dir_.File("tinyproxy.log")); }

private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<PeerProcess> process_;
};

class NginxTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (Nginx::Program().empty()) GTEST_SKIP() << "nginx is not installed";
    nginx = std::make_unique<Nginx>();
    http = std::make_unique<TIdHTTP>(nullptr);
    http->ReadTimeout = 10000;
  }

  std::string Get(const std::string& AURL) {
    TMemoryStream body;
    http->GetToStream(AURL, &body);
    return StreamText(body);
  }

  std::unique_ptr<Nginx> nginx;
  std::unique_ptr<TIdHTTP> http;
};

class TinyproxyTest : public NginxTest {
protected:
  void SetUp() override {
    NginxTest::SetUp();
    if (IsSkipped()) return;
    if (Tinyproxy::Program().empty()) GTEST_SKIP() << "tinyproxy is not installed";
  }
  void UseProxy(const Tinyproxy& AProxy) {
    http->ProxyParams().SetProxyServer("127.0.0.1");
    http->ProxyParams().SetProxyPort(AProxy.Port());
  }
};

// "$connection $connection_requests" of every line of nginx's log.
std::vector<std::pair<int, int>> ConnectionsInLog(const std::string& ALog) {
  std::vector<std::pair<int, int>> out;
  std::istringstream lines(ALog);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int connection = 0, requests = 0;
    char quote = 0;
    if (fields >> connection >> requests >> quote && quote == '"') out.emplace_back(connection, requests);
  }
  return out;
}

}  // namespace

TEST_F(NginxTest, StaticFilesOverOneKeptConnection) {
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  EXPECT_TRUE(http->IsConnected());
  http->CloseConnection();
  const std::string log = nginx->AccessLogOf(2);
  const auto lines = ConnectionsInLog(log);
  ASSERT_EQ(lines.size(), 2u) << log;
  EXPECT_EQ(lines[0].first, lines[1].first);
  EXPECT_EQ(lines[0].second, 1);
  EXPECT_EQ(lines[1].second, 2);
}

TEST_F(NginxTest, Http10KeepsTheConnectionOnlyWhenAskedTo) {
  http->ProtocolVersion = pv1_0;
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  // Without the keep-alive ask the server closes after each answer.
  http->Request()->Connection = "close";
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  EXPECT_FALSE(http->IsConnected());
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  http->CloseConnection();
  const std::string log = nginx->AccessLogOf(4);
  const auto lines = ConnectionsInLog(log);
  ASSERT_EQ(lines.size(), 4u) << log;
  EXPECT_EQ(lines[1].first, lines[0].first);
  EXPECT_EQ(lines[2].first, lines[1].first);
  EXPECT_NE(lines[3].first, lines[2].first);
}

TEST_F(NginxTest, MissingFileIsAStatusErrorWithItsPage) {
  try {
    Get(nginx->Url("/files/none.txt"));
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 404);
    EXPECT_EQ(e.Message(), "HTTP/1.1 404 Not Found");
    EXPECT_NE(e.ErrorBody.find("404"), std::string::npos);
  }
}

TEST_F(NginxTest, TenMebibyteDownloadIsByteIdentical) {
  TMemoryStream body;
  int64_t announced = 0, last = 0;
  http->OnWorkBegin = [&](TObject*, TWorkMode, int64_t AMax) { announced = AMax; };
  http->OnWork = [&](TObject*, TWorkMode AMode, int64_t ACount) {
    if (AMode == wmReceive) last = ACount;
  };
  http->GetToStream(nginx->Url("/files/big.bin"), &body);
  ASSERT_EQ(body.Size(), static_cast<int64_t>(kBigSize));
  EXPECT_TRUE(StreamText(body) == PatternBytes(kBigSize));
  EXPECT_EQ(announced, static_cast<int64_t>(kBigSize));
  EXPECT_EQ(last, static_cast<int64_t>(kBigSize));
}

TEST_F(NginxTest, BasicAuthorization) {
  try {
    Get(nginx->Url("/private/secret.txt"));
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 401);
  }
  // Credentials sent up front.
  http->Request()->Username = "user";
  http->Request()->Password = "secret";
  http->Request()->BasicAuthentication = true;
  EXPECT_EQ(Get(nginx->Url("/private/secret.txt")), "the secret\n");

  // Credentials given when the server asks.
  TIdHTTP asking(nullptr);
  asking.ReadTimeout = 10000;
  asking.HTTPOptions = {hoInProcessAuth};
  asking.OnAuthorization = GiveCredentials("user", "secret");
  TMemoryStream body;
  asking.GetToStream(nginx->Url("/private/secret.txt"), &body);
  EXPECT_EQ(StreamText(body), "the secret\n");
  EXPECT_NE(nginx->AccessLog().find("\"GET /private/secret.txt HTTP/1.1\" 401"), std::string::npos);
}

TEST_F(NginxTest, Redirects) {
  for (const char* path : {"/r301", "/r302", "/r303"}) {
    TMemoryStream body;
    try {
      http->GetToStream(nginx->Url(path), &body);
      ADD_FAILURE() << path << ": no error";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ReplyCode, std::stoi(path + 2));
    }
  }
  http->HandleRedirects = true;
  for (const char* path : {"/r301", "/r302", "/r303"}) EXPECT_EQ(Get(nginx->Url(path)), "a small file\n") << path;
  TStringStream source("x=1");
  TMemoryStream body;
  http->ExecuteRequest(rmPost, nginx->Url("/r303"), &source, &body);
  EXPECT_EQ(StreamText(body), "a small file\n");
  const std::string log = nginx->AccessLog();
  EXPECT_NE(log.find("\"POST /r303 HTTP/1.1\" 303"), std::string::npos) << log;
}

TEST_F(NginxTest, CookiesAreEchoedBack) {
  EXPECT_EQ(Get(nginx->Url("/setcookie")), "set\n");
  EXPECT_EQ(Get(nginx->Url("/echocookie")), "echo abc123\n");
  TIdURI uri(nginx->Url("/"));
  ASSERT_NE(http->CookieManager(), nullptr);
  const std::string header = http->CookieManager()->CookieHeaderFor(uri, false);
  EXPECT_NE(header.find("echo=abc123"), std::string::npos) << header;
  EXPECT_NE(header.find("sid=abc123"), std::string::npos) << header;
}

TEST_F(TinyproxyTest, AbsoluteRequestUriWithThePort) {
  Tinyproxy proxy(false);
  UseProxy(proxy);
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  const std::string expected = "GET " + nginx->Url("/files/small.txt") + " HTTP/1.1";
  EXPECT_NE(proxy.Log().find(expected), std::string::npos) << proxy.Log();
  // A second call works whatever the proxy did with the first connection.
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
}

TEST_F(TinyproxyTest, Http10AsksTheProxyToKeepTheConnection) {
  Tinyproxy proxy(false);
  UseProxy(proxy);
  http->ProtocolVersion = pv1_0;
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  EXPECT_EQ(http->Request()->ProxyConnection, "keep-alive");
  EXPECT_NE(proxy.Log().find("GET " + nginx->Url("/files/small.txt") + " HTTP/1.0"), std::string::npos)
      << proxy.Log();
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
}

TEST_F(TinyproxyTest, ProxyAuthorization) {
  Tinyproxy proxy(true);
  UseProxy(proxy);
  try {
    Get(nginx->Url("/files/small.txt"));
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 407);
  }
  // Asked for when the proxy challenges.
  http->HTTPOptions = {hoInProcessAuth};
  int asked = 0;
  http->OnProxyAuthorization = GiveCredentials("user", "secret", &asked);
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  EXPECT_EQ(asked, 1);

  // Given up front.
  TIdHTTP upfront(nullptr);
  upfront.ReadTimeout = 10000;
  upfront.ProxyParams().SetProxyServer("127.0.0.1");
  upfront.ProxyParams().SetProxyPort(proxy.Port());
  upfront.ProxyParams().BasicAuthentication = true;
  upfront.ProxyParams().ProxyUsername = "user";
  upfront.ProxyParams().ProxyPassword = "secret";
  TMemoryStream body;
  upfront.GetToStream(nginx->Url("/files/small.txt"), &body);
  EXPECT_EQ(StreamText(body), "a small file\n");
}

TEST_F(TinyproxyTest, TenMebibyteDownloadThroughTheProxyIsByteIdentical) {
  Tinyproxy proxy(false);
  UseProxy(proxy);
  TMemoryStream body;
  http->GetToStream(nginx->Url("/files/big.bin"), &body);
  ASSERT_EQ(body.Size(), static_cast<int64_t>(kBigSize));
  EXPECT_TRUE(StreamText(body) == PatternBytes(kBigSize));
}

// The tunnel stands; the server at its end speaks no TLS, so the handshake
// over it is refused.
TEST_F(TinyproxyTest, TunnelToAServerWithoutTlsFailsTheHandshake) {
  Tinyproxy proxy(true);
  UseProxy(proxy);
  http->SetIOHandler(new TIdSSLIOHandlerSocket(http.get()));
  http->ProxyParams().BasicAuthentication = true;
  http->ProxyParams().ProxyUsername = "user";
  http->ProxyParams().ProxyPassword = "secret";
  TMemoryStream body;
  EXPECT_THROW(http->GetToStream("https://127.0.0.1:" + std::to_string(nginx->Port()) + "/", &body),
               EIdSSLProtocolReplyError);
  EXPECT_FALSE(http->IsConnected());
  EXPECT_NE(proxy.Log().find("CONNECT 127.0.0.1:" + std::to_string(nginx->Port())), std::string::npos)
      << proxy.Log();
}
