// The HTTP client over IPv6 against real peers: nginx listening on [::1]
// and 127.0.0.1, plain and with TLS, reached directly, through tinyproxy
// (itself at ::1), through dante and through microsocks (at ::1); what
// arrives is compared byte for byte, and nginx's log shows the Host field
// and the request line of every row. Beside it: bracketed URLs that cannot
// be fetched, cookies of an IPv6 host, and a silent proxy's tunnel bounded by
// the connect time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connection/IdIOHandlerSocket.h"
#include "connection/tests/TcpTestPeer.h"
#include "core/IdException.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"
#include "http/IdSSLIOHandlerSocket.h"
#include "http/tests/ClientTestSupport.h"
#include "http/tests/NginxPeer.h"
#include "http/tests/TinyproxyPeer.h"
#include "http/tests/TlsTestSupport.h"
#include "proxy/IdSocks.h"
#include "proxy/tests/SocksServers.h"

using namespace pixfetch_test;

namespace {

constexpr size_t kBodySize = 300 * 1024;
constexpr const char* kSocksUser = "pixfetch";
constexpr const char* kSocksPassword = "loopback-only";

// The last line of a log.
std::string LastLine(const std::string& ALog) {
  std::istringstream lines(ALog);
  std::string line, last;
  while (std::getline(lines, line))
    if (!line.empty()) last = line;
  return last;
}

// nginx on both loopback addresses at one port for http and at another for
// https (the test authority's certificate names localhost, 127.0.0.1 and
// ::1), logging the address it was reached at, the request line and the
// Host field.
std::unique_ptr<NginxPeer> StartNginx(const CertificateFiles& ACertificate = Certificates().Server()) {
  auto nginx = std::make_unique<NginxPeer>();
  nginx->Serve("files/photo.bin", PatternBytes(kBodySize));
  const CertificateFiles certificate = ACertificate;
  nginx->Start({.Ports = 2,
                .LogFormat = "$server_addr \"$request\" \"$http_host\" $status",
                .Servers = [&](const NginxPeer& ANginx) {
                  const std::string p = std::to_string(ANginx.Port(0)), s = std::to_string(ANginx.Port(1));
                  return "  server {\n"
                         "    listen 127.0.0.1:" + p + ";\n"
                         "    listen [::1]:" + p + ";\n"
                         "    root " + ANginx.Root() + ";\n"
                         "  }\n"
                         "  server {\n"
                         "    listen 127.0.0.1:" + s + " ssl;\n"
                         "    listen [::1]:" + s + " ssl;\n"
                         "    ssl_certificate " + certificate.Cert + ";\n"
                         "    ssl_certificate_key " + certificate.Key + ";\n"
                         "    root " + ANginx.Root() + ";\n"
                         "  }\n";
                }});
  return nginx;
}

// One client for one row: the secure handler (which passes http through),
// trusting the test authority.
struct RowClient {
  RowClient() {
    ssl = new TIdSSLIOHandlerSocket(&http);
    ssl->SSLOptions.CAFile = Certificates().CA();
    http.SetIOHandler(ssl);
    http.ReadTimeout = 10000;
  }
  TIdHTTP http{nullptr};
  TIdSSLIOHandlerSocket* ssl = nullptr;
};

void UseSocks(RowClient& AClient, TSocksVersion AVersion, const std::string& AHost, int APort, bool ALogin) {
  TIdSocksInfo& socks = *AClient.ssl->SocksInfo();
  socks.Version = AVersion;
  socks.Host = AHost;
  socks.Port = APort;
  if (ALogin) {
    socks.Authentication = saUsernamePassword;
    socks.Username = kSocksUser;
    socks.Password = kSocksPassword;
  }
}

TEST(Ipv6Peers, BodiesHostFieldsAndRequestLinesOverEveryRoute) {
  for (const std::string& program : {NginxPeer::Program(), TinyproxyPeer::Program()})
    if (program.empty()) GTEST_SKIP() << "nginx or tinyproxy is not installed";
  if (sockstest::Dante::Program().empty() || sockstest::MicroSocks::Program().empty())
    GTEST_SKIP() << "danted or microsocks is not installed";
  const std::unique_ptr<NginxPeer> nginx = StartNginx();
  const std::string p = std::to_string(nginx->Port(0)), s = std::to_string(nginx->Port(1));
  TinyproxyPeer tinyproxy({.Listen = "::1"});
  sockstest::Dante dante(tcptest::UnusedLoopbackPort(), true);
  sockstest::MicroSocks microsocks(kSocksUser, kSocksPassword, "::1");
  const std::string expected = PatternBytes(kBodySize);

  struct Row {
    const char* name;
    std::string url;
    std::function<void(RowClient&)> route;
    // nginx's log line: the address it was reached at, the request line,
    // the Host field and the status.
    std::string logged;
    // What the HTTP proxy logged of the request, when one carried it.
    std::string proxied{};
  };
  const std::string get = "\"GET /files/photo.bin HTTP/1.1\"";
  const auto none = [](RowClient&) {};
  const std::vector<Row> rows = {
      {"IPv4 direct", "http://127.0.0.1:" + p + "/files/photo.bin", none,
       "127.0.0.1 " + get + " \"127.0.0.1:" + p + "\" 200"},
      {"IPv6 direct", "http://[::1]:" + p + "/files/photo.bin", none, "::1 " + get + " \"[::1]:" + p + "\" 200"},
      {"IPv6 https (certificate names IP ::1)", "https://[::1]:" + s + "/files/photo.bin", none,
       "::1 " + get + " \"[::1]:" + s + "\" 200"},
      {"localhost, IPv6 only", "http://localhost:" + p + "/files/photo.bin",
       [](RowClient& c) { c.ssl->IPVersion = ivIPv6; }, "::1 " + get + " \"localhost:" + p + "\" 200"},
      {"a name given the address ::1", "http://pixfetch.test:" + p + "/files/photo.bin",
       [&](RowClient& c) { c.ssl->HostAddresses.Add("pixfetch.test", nginx->Port(0), {"::1"}); },
       "::1 " + get + " \"pixfetch.test:" + p + "\" 200"},
      {"tinyproxy at ::1, absolute form", "http://[::1]:" + p + "/files/photo.bin",
       [&](RowClient& c) {
         c.http.ProxyParams().SetProxyServer("::1");
         c.http.ProxyParams().SetProxyPort(tinyproxy.Port());
       },
       "::1 " + get + " \"[::1]:" + p + "\" 200", "GET http://[::1]:" + p + "/files/photo.bin HTTP/1.1"},
      {"tinyproxy at ::1, CONNECT tunnel", "https://[::1]:" + s + "/files/photo.bin",
       [&](RowClient& c) {
         c.http.ProxyParams().SetProxyServer("::1");
         c.http.ProxyParams().SetProxyPort(tinyproxy.Port());
       },
       "::1 " + get + " \"[::1]:" + s + "\" 200", "CONNECT [::1]:" + s + " HTTP/1.1"},
      {"dante SOCKS 5 at ::1 to [::1]", "http://[::1]:" + p + "/files/photo.bin",
       [&](RowClient& c) { UseSocks(c, svSocks5, "::1", dante.Port(), false); },
       "::1 " + get + " \"[::1]:" + p + "\" 200"},
      {"dante SOCKS 5 at 127.0.0.1 to https [::1]", "https://[::1]:" + s + "/files/photo.bin",
       [&](RowClient& c) { UseSocks(c, svSocks5, "127.0.0.1", dante.Port(), false); },
       "::1 " + get + " \"[::1]:" + s + "\" 200"},
      {"dante SOCKS 4 at ::1 to 127.0.0.1", "http://127.0.0.1:" + p + "/files/photo.bin",
       [&](RowClient& c) { UseSocks(c, svSocks4, "::1", dante.Port(), false); },
       "127.0.0.1 " + get + " \"127.0.0.1:" + p + "\" 200"},
      {"microsocks at [::1] with login to [::1]", "http://[::1]:" + p + "/files/photo.bin",
       [&](RowClient& c) { UseSocks(c, svSocks5, "[::1]", microsocks.Port(), true); },
       "::1 " + get + " \"[::1]:" + p + "\" 200"},
  };
  size_t lines = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RowClient client;
    row.route(client);
    TMemoryStream body;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_THROW(client.http.GetToStream(row.url, &body));
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(StreamText(body) == expected) << "the body differs";
    const std::string logged = LastLine(nginx->AccessLogOf(++lines));
    EXPECT_EQ(logged, row.logged);
    if (!row.proxied.empty()) {
      EXPECT_NE(tinyproxy.Log().find(row.proxied), std::string::npos) << tinyproxy.Log();
    }
    std::printf("ipv6 row | %-42s | %-52s | %7zu bytes identical | %s | %lld ms\n", row.name, row.url.c_str(),
                static_cast<size_t>(body.Size()), logged.c_str(), elapsed);
    client.http.CloseConnection();
  }
}

// The host check of an address literal looks for the address among the
// certificate's IP addresses: one that names only other hosts is refused.
TEST(Ipv6Tls, ACertificateThatDoesNotNameTheAddressIsRefused) {
  if (NginxPeer::Program().empty()) GTEST_SKIP() << "nginx is not installed";
  const std::unique_ptr<NginxPeer> nginx = StartNginx(Certificates().WrongName());
  RowClient client;
  TMemoryStream body;
  try {
    client.http.GetToStream("https://[::1]:" + std::to_string(nginx->Port(1)) + "/files/photo.bin", &body);
    FAIL() << "a certificate for wrong.example was taken for ::1";
  } catch (const EIdSSLCertificateError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Certificate of ::1 refused: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(body.Size(), 0);
}

TEST(Ipv6Urls, ZoneIdentifiersAndMalformedAddressesAreRefusedBeforeAnyConnect) {
  struct Row {
    const char* url;
    const char* message;
  };
  const Row rows[] = {
      {"http://[fe80::1%25eth0]/", "IPv6 zone identifiers are not supported in URLs: [fe80::1%25eth0]"},
      {"http://[fe80::1%eth0]:8080/x", "IPv6 zone identifiers are not supported in URLs: [fe80::1%eth0]"},
      {"http://[::1/", "Not a valid IPv6 address in brackets: [::1"},
      {"http://[::g]/", "Not a valid IPv6 address in brackets: [::g]"},
      {"http://[example.org]/", "Not a valid IPv6 address in brackets: [example.org]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    TIdHTTP http(nullptr);
    TMemoryStream body;
    try {
      http.GetToStream(row.url, &body);
      FAIL() << "fetched";
    } catch (const EIdURIException& e) {
      EXPECT_EQ(e.Message(), row.message);
    }
    EXPECT_FALSE(http.IsConnected());
  }
}

TEST(Ipv6Cookies, ACookieOfAnIPv6HostGoesBackToItAlone) {
  TIdCookieManager cookies(nullptr);
  const TIdURI v6("http://[::1]:8080/a/page");
  cookies.AddSetCookie("sid=1; Path=/", v6);
  // A domain cannot widen a cookie of an address, however the address ends.
  const TIdURI mapped("http://[::ffff:10.0.0.1]/");
  cookies.AddSetCookie("wide=2; Path=/; Domain=.0.0.1", mapped);
  cookies.AddSetCookie("own=3; Path=/", mapped);
  EXPECT_EQ(cookies.CookieHeaderFor(TIdURI("http://[::1]/b"), false), "sid=1");
  EXPECT_EQ(cookies.CookieHeaderFor(TIdURI("http://[::ffff:10.0.0.1]/"), false), "own=3");
  EXPECT_EQ(cookies.CookieHeaderFor(TIdURI("http://127.0.0.1/"), false), "");
  EXPECT_EQ(cookies.CookieHeaderFor(TIdURI("http://x.0.0.1/"), false), "");
  EXPECT_EQ(cookies.CookieHeaderFor(TIdURI("http://[::2]/"), false), "");
}

// A proxy that takes the CONNECT and never answers: the connect time-out
// ends the call, long before the read time-out would.
TEST(Ipv6Tunnels, ASilentProxysTunnelEndsWithTheConnectTimeOut) {
  tcptest::ScriptedPeer proxy([](tcptest::PeerConnection& c) { c.ReceiveUntilClose(); });
  RowClient client;
  client.http.ReadTimeout = 15000;
  client.http.ConnectTimeout = 1000;
  client.http.ProxyParams().SetProxyServer("127.0.0.1");
  client.http.ProxyParams().SetProxyPort(proxy.Port());
  TMemoryStream body;
  const auto start = std::chrono::steady_clock::now();
  try {
    client.http.GetToStream("https://[::1]:4443/", &body);
    FAIL() << "a silent proxy made a tunnel";
  } catch (const EIdConnectTimeout& e) {
    EXPECT_EQ(e.Message(), "Connect timed out.");
  }
  const long long elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("connect time-out row | silent HTTP proxy, CONNECT | connect time-out 1000 ms, read time-out 15000 ms | "
              "%lld ms\n", elapsed);
  EXPECT_GE(elapsed, 990);
  EXPECT_LT(elapsed, 5000);
  EXPECT_FALSE(client.http.IsConnected());
}

}  // namespace
