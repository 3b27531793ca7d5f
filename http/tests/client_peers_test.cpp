// The client against real peers from Debian, started by the tests on
// loopback: nginx (static files, keep-alive, Basic authorization, redirects,
// cookies) and tinyproxy (absolute request URIs, HTTP/1.0 keep-alive asks,
// proxy authorization, CONNECT). Each test skips only when the program is
// not installed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/IdSSLIOHandlerSocket.h"
#include "http/tests/ClientTestSupport.h"
#include "http/tests/NginxPeer.h"
#include "http/tests/PeerProcess.h"
#include "http/tests/TinyproxyPeer.h"

using namespace pixfetch_test;

namespace {

// Sends a client's requests to a live nginx, directly or through tinyproxy, and judges them from
// both ends: by the text or exception the caller gets, and by what the peers logged about
// connections and request lines. The base fixture starts a fresh nginx and client for each test;
// the proxy fixture builds on it, and its tests create their own proxy and point the client at it
// before the first call. Within a test the calls share one client, so its connection, cookies and
// settings carry over from call to call, which several tests depend on.
constexpr size_t kBigSize = 10 * 1024 * 1024;

// nginx with static files, a folder behind Basic authorization, redirects
// and cookies.
std::unique_ptr<NginxPeer> StartNginx() {
  auto nginx = std::make_unique<NginxPeer>();
  nginx->Serve("files/small.txt", "a small file\n");
  nginx->Serve("files/big.bin", PatternBytes(kBigSize));
  nginx->Serve("private/secret.txt", "the secret\n");
  // The file has to exist before Start, since the configuration below names its path.
  const std::string passwords = nginx->WritePasswordFile("user", "secret");
  // The configuration comes from a callback because it needs the peer's port and root. It captures
  // the local password path by reference, so it may run only while this function does.
  nginx->Start({.Servers = [&](const NginxPeer& ANginx) {
    const std::string p = std::to_string(ANginx.Port());
    // /r301 and /r303 redirect to a path, /r302 to a full URL, so both forms of target occur.
    // /echocookie returns the "sid" cookie it received twice over, in the body and as a new cookie
    // "echo".
    return "  server {\n"
           "    listen 127.0.0.1:" + p + ";\n"
           "    root " + ANginx.Root() + ";\n"
           "    location /private/ { auth_basic \"Pixfetch\"; auth_basic_user_file " + passwords + "; }\n"
           "    location = /r301 { return 301 /files/small.txt; }\n"
           "    location = /r302 { return 302 http://127.0.0.1:" + p + "/files/small.txt; }\n"
           "    location = /r303 { return 303 /files/small.txt; }\n"
           "    location = /setcookie { add_header Set-Cookie \"sid=abc123; Path=/\"; return 200 \"set\\n\"; }\n"
           "    location = /echocookie { add_header Set-Cookie \"echo=$cookie_sid; Path=/\"; "
           "return 200 \"echo $cookie_sid\\n\"; }\n"
           "  }\n";
  }});
  return nginx;
}

class NginxTest : public ::testing::Test {
protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, which leaves nginx and http null; googletest then
    // does not run the test's body.
    if (NginxPeer::Program().empty()) GTEST_SKIP() << "nginx is not installed";
    nginx = StartNginx();
    http = std::make_unique<TIdHTTP>(nullptr);
    http->ReadTimeout = 10000;
  }

  // Each call collects its answer in a fresh stream. Exceptions pass through to the caller, which
  // is why tests for error statuses call it inside a try block.
  std::string Get(const std::string& AURL) {
    TMemoryStream body;
    http->GetToStream(AURL, &body);
    return StreamText(body);
  }

  // The order of these two matters: members are destroyed in reverse, so the client goes first,
  // while its server is still there.
  std::unique_ptr<NginxPeer> nginx;
  std::unique_ptr<TIdHTTP> http;
};

class TinyproxyTest : public NginxTest {
protected:
  void SetUp() override {
    NginxTest::SetUp();
    // A skip in the base SetUp leaves only that function, so it has to be asked for here before
    // going on.
    if (IsSkipped()) return;
    if (TinyproxyPeer::Program().empty()) GTEST_SKIP() << "tinyproxy is not installed";
  }
  void UseProxy(const TinyproxyPeer& AProxy) {
    http->ProxyParams().SetProxyServer("127.0.0.1");
    http->ProxyParams().SetProxyPort(AProxy.Port());
  }
};

}  // namespace

TEST_F(NginxTest, StaticFilesOverOneKeptConnection) {
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  EXPECT_TRUE(http->IsConnected());
  http->CloseConnection();
  // nginx logs a request after answering it, so the log is asked for with the number of lines it
  // must have.
  const std::string log = nginx->AccessLogOf(2);
  const auto lines = ConnectionsInLog(log);
  ASSERT_EQ(lines.size(), 2u) << log;
  // Each entry pairs a connection's number with the request's place on that connection: the same
  // connection twice, first request 1 and then request 2.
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
  // The third request still travels over the kept connection, and its "close" ends it afterwards.
  // Only the fourth needs a new one, so the connections run A, A, A, B.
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
    // The wording of the page is nginx's own, so only the status number is looked for in it.
    EXPECT_NE(e.ErrorBody.find("404"), std::string::npos);
  }
}

TEST_F(NginxTest, TenMebibyteDownloadIsByteIdentical) {
  TMemoryStream body;
  // Has to be in place before the call, so that it sees the size announced at the start as well as
  // the last count, which must both be 10,485,760.
  const ReceiveProgress progress(*http);
  http->GetToStream(nginx->Url("/files/big.bin"), &body);
  ASSERT_EQ(body.Size(), static_cast<int64_t>(kBigSize));
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both ten-mebibyte strings on a
  // mismatch.
  EXPECT_TRUE(StreamText(body) == PatternBytes(kBigSize));
  EXPECT_EQ(progress.Announced(), static_cast<int64_t>(kBigSize));
  EXPECT_EQ(progress.Last(), static_cast<int64_t>(kBigSize));
}

TEST_F(NginxTest, BasicAuthorization) {
  try {
    Get(nginx->Url("/private/secret.txt"));
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 401);
  }
  // Credentials sent up front.
  UseBasicCredentials(*http->Request(), "user", "secret");
  EXPECT_EQ(Get(nginx->Url("/private/secret.txt")), "the secret\n");

  // Credentials given when the server asks.
  TIdHTTP asking(nullptr);
  asking.ReadTimeout = 10000;
  // With this option the client answers the 401 within the same call, taking the credentials from
  // the handler, so the caller sees only the final body.
  asking.HTTPOptions = {hoInProcessAuth};
  asking.OnAuthorization = GiveCredentials("user", "secret");
  TMemoryStream body;
  asking.GetToStream(nginx->Url("/private/secret.txt"), &body);
  EXPECT_EQ(StreamText(body), "the secret\n");
  EXPECT_NE(nginx->AccessLog().find("\"GET /private/secret.txt HTTP/1.1\" 401"), std::string::npos);
}

TEST_F(NginxTest, Redirects) {
  // HandleRedirects has not been switched on yet, so each redirect status reaches the caller as an
  // error.
  for (const char* path : {"/r301", "/r302", "/r303"}) {
    TMemoryStream body;
    try {
      http->GetToStream(nginx->Url(path), &body);
      ADD_FAILURE() << path << ": no error";
    } catch (const EIdHTTPProtocolException& e) {
      // Skips the "/r" of the path: "/r301" leaves "301", the expected code.
      EXPECT_EQ(e.ReplyCode, std::stoi(path + 2));
    }
  }
  http->HandleRedirects = true;
  for (const char* path : {"/r301", "/r302", "/r303"}) EXPECT_EQ(Get(nginx->Url(path)), "a small file\n") << path;
  TStringStream source("x=1");
  TMemoryStream body;
  // After a 303 the target is fetched with GET. nginx answers a POST to a static file with 405, so
  // receiving the file's text shows that the method changed.
  http->ExecuteRequest(rmPost, nginx->Url("/r303"), &source, &body);
  EXPECT_EQ(StreamText(body), "a small file\n");
  const std::string log = nginx->AccessLog();
  EXPECT_NE(log.find("\"POST /r303 HTTP/1.1\" 303"), std::string::npos) << log;
}

TEST_F(NginxTest, CookiesAreEchoedBack) {
  EXPECT_EQ(Get(nginx->Url("/setcookie")), "set\n");
  // $cookie_sid is empty when the request has no such cookie, so the value in the body proves that
  // the client sent it back.
  EXPECT_EQ(Get(nginx->Url("/echocookie")), "echo abc123\n");
  TIdURI uri(nginx->Url("/"));
  ASSERT_NE(http->CookieManager(), nullptr);
  // Both cookies were set with Path=/, so the root URL gets both. They are looked for one by one,
  // which leaves their order open.
  const std::string header = http->CookieManager()->CookieHeaderFor(uri, false);
  EXPECT_NE(header.find("echo=abc123"), std::string::npos) << header;
  EXPECT_NE(header.find("sid=abc123"), std::string::npos) << header;
}

TEST_F(TinyproxyTest, AbsoluteRequestUriWithThePort) {
  TinyproxyPeer proxy;
  UseProxy(proxy);
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  // A proxy needs the whole URL on the request line to know where to go; a server asked directly
  // gets just the path.
  const std::string expected = "GET " + nginx->Url("/files/small.txt") + " HTTP/1.1";
  EXPECT_NE(proxy.Log().find(expected), std::string::npos) << proxy.Log();
  // A second call works whatever the proxy did with the first connection.
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
}

TEST_F(TinyproxyTest, Http10AsksTheProxyToKeepTheConnection) {
  TinyproxyPeer proxy;
  UseProxy(proxy);
  http->ProtocolVersion = pv1_0;
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  // The test set only the protocol version; the client filled in this header value by itself.
  EXPECT_EQ(http->Request()->ProxyConnection, "keep-alive");
  EXPECT_NE(proxy.Log().find("GET " + nginx->Url("/files/small.txt") + " HTTP/1.0"), std::string::npos)
      << proxy.Log();
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
}

TEST_F(TinyproxyTest, ProxyAuthorization) {
  // This proxy demands credentials, so the 407 below is its own answer and not one from nginx.
  TinyproxyPeer proxy({.User = "user", .Password = "secret"});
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
  // One question is enough: the handler's first answer is accepted and the call completes.
  EXPECT_EQ(asked, 1);

  // Given up front.
  TIdHTTP upfront(nullptr);
  upfront.ReadTimeout = 10000;
  upfront.ProxyParams().SetProxyServer("127.0.0.1");
  upfront.ProxyParams().SetProxyPort(proxy.Port());
  // This client has no handler to ask, so the user name and password have to come from the proxy
  // settings.
  upfront.ProxyParams().BasicAuthentication = true;
  upfront.ProxyParams().ProxyUsername = "user";
  upfront.ProxyParams().ProxyPassword = "secret";
  TMemoryStream body;
  upfront.GetToStream(nginx->Url("/files/small.txt"), &body);
  EXPECT_EQ(StreamText(body), "a small file\n");
}

TEST_F(TinyproxyTest, TenMebibyteDownloadThroughTheProxyIsByteIdentical) {
  TinyproxyPeer proxy;
  UseProxy(proxy);
  TMemoryStream body;
  http->GetToStream(nginx->Url("/files/big.bin"), &body);
  ASSERT_EQ(body.Size(), static_cast<int64_t>(kBigSize));
  EXPECT_TRUE(StreamText(body) == PatternBytes(kBigSize));
}

// The tunnel stands; the server at its end speaks no TLS, so the handshake
// over it is refused.
TEST_F(TinyproxyTest, TunnelToAServerWithoutTlsFailsTheHandshake) {
  TinyproxyPeer proxy({.User = "user", .Password = "secret"});
  UseProxy(proxy);
  // An https URL through a proxy needs a tunnel and a handler that can speak TLS over it. The
  // handler gets the client as its owner and is not deleted here.
  http->SetIOHandler(new TIdSSLIOHandlerSocket(http.get()));
  http->ProxyParams().BasicAuthentication = true;
  http->ProxyParams().ProxyUsername = "user";
  http->ProxyParams().ProxyPassword = "secret";
  TMemoryStream body;
  // The port belongs to nginx's plain HTTP server, which answers the client's handshake with
  // something that is not TLS.
  EXPECT_THROW(http->GetToStream("https://127.0.0.1:" + std::to_string(nginx->Port()) + "/", &body),
               EIdSSLProtocolReplyError);
  // A failed handshake must not leave a half-open tunnel that a later call could take for a usable
  // connection.
  EXPECT_FALSE(http->IsConnected());
  // Shows that the client did ask the proxy for the tunnel, so the call did not fail before
  // reaching it.
  EXPECT_NE(proxy.Log().find("CONNECT 127.0.0.1:" + std::to_string(nginx->Port())), std::string::npos)
      << proxy.Log();
}
