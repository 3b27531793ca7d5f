// What the client refuses or keeps to itself: credentials bound to their
// origin, proxy credentials only for the proxy, secure cookies only where the
// bytes are encrypted, request text that cannot go on the wire, the CONNECT
// tunnel's request and its bounds, and the routes a connection may serve.
#include <gtest/gtest.h>

#include <string>

#include "connection/IdIOHandlerSocket.h"
#include "http/IdSSLIOHandlerSocket.h"
#include "http/tests/ClientTestSupport.h"

using namespace pixfetch_test;

namespace {

const char* const kUserSecret = "Basic dXNlcjpzZWNyZXQ=";  // user:secret

}  // namespace

// ---------------------------------------------------------------------------
// Credentials stay with their origin
// ---------------------------------------------------------------------------

TEST_F(ClientTest, RedirectToAnotherOriginCarriesNoCredentials) {
  ScriptedServer other;
  http->HandleRedirects = true;
  UseBasicCredentials(*http->Request(), "user", "secret");
  server.Add(Answer("HTTP/1.1 302 Found", {"Location: " + Url(other, "/landing")}, ""));
  other.Add(Answer("HTTP/1.1 302 Found", {"Location: " + Url("/back")}, ""));
  server.Add(Ok("home"));
  EXPECT_EQ(Get("/start"), "home");

  const auto mine = server.Requests();
  const auto theirs = other.Requests();
  ASSERT_EQ(mine.size(), 2u);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(mine[0].Header("Authorization"), kUserSecret);
  EXPECT_FALSE(theirs[0].HasHeader("Authorization"));
  EXPECT_EQ(mine[1].Header("Authorization"), kUserSecret);
  // The caller's record is as it was.
  EXPECT_EQ(http->Request()->Username, "user");
  EXPECT_TRUE(http->Request()->BasicAuthentication);
}

TEST_F(ClientTest, CredentialsInARedirectTargetAreForThatTargetOnly) {
  ScriptedServer other;
  http->HandleRedirects = true;
  UseBasicCredentials(*http->Request(), "user", "secret");
  http->HTTPOptions = {hoInProcessAuth};
  // The scheme has a user name from the redirect target, so the handler is
  // not even asked.
  int asked = 0;
  http->OnAuthorization = [&](TObject*, TIdAuthentication*, bool& Handled) {
    ++asked;
    Handled = true;
  };
  server.Add(Answer("HTTP/1.1 302 Found",
                    {"Location: http://other:pass@127.0.0.1:" + std::to_string(other.Port()) + "/in"}, ""));
  other.Add(Answer("HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"o\""}, ""));
  other.Add(Ok("in"));
  server.Add(Ok("home"));
  EXPECT_EQ(Get("/"), "in");
  const auto t = other.Requests();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_FALSE(t[0].HasHeader("Authorization"));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(t[1].Header("Authorization"), "Basic b3RoZXI6cGFzcw==");
  EXPECT_EQ(http->Request()->Username, "user");
  EXPECT_EQ(Get("/"), "home");
  EXPECT_EQ(server.Requests()[1].Header("Authorization"), kUserSecret);
}

TEST_F(ClientTest, ChallengeAfterARedirectIsRetriedAtTheCurrentTarget) {
  ScriptedServer other;
  http->HandleRedirects = true;
  http->HTTPOptions = {hoInProcessAuth};
  int asked = 0;
  http->OnAuthorization = GiveCredentials("user", "secret", &asked);
  server.Add(Answer("HTTP/1.1 302 Found", {"Location: " + Url(other, "/protected")}, ""));
  other.Add(Answer("HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"o\""}, ""));
  other.Add(Ok("inside"));
  EXPECT_EQ(Get("/start"), "inside");
  ASSERT_EQ(server.Requests().size(), 1u);
  const auto theirs = other.Requests();
  ASSERT_EQ(theirs.size(), 2u);
  EXPECT_EQ(theirs[1].RequestLine(), "GET /protected HTTP/1.1");
  EXPECT_EQ(theirs[1].Header("Authorization"), kUserSecret);
  EXPECT_EQ(asked, 1);
  // What was given for the other origin does not stay for the caller's.
  EXPECT_EQ(http->Request()->Username, "");
  EXPECT_FALSE(http->Request()->BasicAuthentication);
}

// Credentials come only from a URL's authority: a network-path target
// brings its own, and an address inside a query is no authority at all.
TEST_F(ClientTest, OnlyTheAuthorityOfARedirectTargetCarriesCredentials) {
  ScriptedServer other;
  http->HandleRedirects = true;
  UseBasicCredentials(*http->Request(), "user", "secret");
  server.Add(Answer("HTTP/1.1 302 Found", {"Location: /r?u=http://x:y@z/"}, ""));
  server.Add(Answer("HTTP/1.1 302 Found",
                    {"Location: //other:pass@127.0.0.1:" + std::to_string(other.Port()) + "/in"}, ""));
  // As with an absolute target, the target's credentials answer its
  // challenge.
  http->HTTPOptions = {hoInProcessAuth};
  http->OnAuthorization = [](TObject*, TIdAuthentication*, bool& Handled) { Handled = true; };
  other.Add(Answer("HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"o\""}, ""));
  other.Add(Ok("in"));
  EXPECT_EQ(Get("/"), "in");
  const auto m = server.Requests();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].RequestLine(), "GET /r?u=http://x:y@z/ HTTP/1.1");
  EXPECT_EQ(m[1].Header("Authorization"), kUserSecret);
  const auto t = other.Requests();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_FALSE(t[0].HasHeader("Authorization"));
  EXPECT_EQ(t[1].Header("Authorization"), "Basic b3RoZXI6cGFzcw==");  // other:pass
  EXPECT_EQ(http->Request()->Username, "user");
}

TEST_F(ClientTest, CredentialsFromAUrlApplyToThatOriginOnly) {
  ScriptedServer other;
  http->Request()->BasicAuthentication = true;
  for (int i = 0; i < 3; ++i) server.Add(Ok("mine"));
  for (int i = 0; i < 2; ++i) other.Add(Ok("theirs"));
  const std::string mine = "127.0.0.1:" + std::to_string(server.Port());
  const std::string theirs = "127.0.0.1:" + std::to_string(other.Port());
  TMemoryStream body;
  http->GetToStream("http://user:secret@" + mine + "/a", &body);
  http->GetToStream("http://" + theirs + "/b", &body);
  http->GetToStream("http://" + mine + "/c", &body);
  http->GetToStream("http://other:pass@" + theirs + "/d", &body);
  http->GetToStream("http://" + mine + "/e", &body);
  const auto m = server.Requests();
  const auto t = other.Requests();
  ASSERT_EQ(m.size(), 3u);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(m[0].RequestLine(), "GET /a HTTP/1.1");
  EXPECT_EQ(m[0].Header("Authorization"), kUserSecret);
  EXPECT_FALSE(t[0].HasHeader("Authorization"));
  EXPECT_EQ(m[1].Header("Authorization"), kUserSecret);
  EXPECT_EQ(t[1].Header("Authorization"), "Basic b3RoZXI6cGFzcw==");  // other:pass
  EXPECT_FALSE(m[2].HasHeader("Authorization"));
}

// ---------------------------------------------------------------------------
// Proxy credentials go to the proxy only
// ---------------------------------------------------------------------------

TEST_F(ClientTest, ProxyAuthorizationOnlyOnProxyRequests) {
  TIdProxyConnectionInfo& proxy = http->ProxyParams();
  proxy.BasicAuthentication = true;
  proxy.ProxyUsername = "user";
  proxy.ProxyPassword = "secret";
  server.Add(Ok("direct"));
  EXPECT_EQ(Get("/"), "direct");
  EXPECT_FALSE(server.Requests()[0].HasHeader("Proxy-Authorization"));

  // The same server now plays the proxy: another route, another connection.
  proxy.SetProxyServer("127.0.0.1");
  proxy.SetProxyPort(server.Port());
  server.Add(Ok("proxied"));
  TMemoryStream body;
  http->GetToStream("http://origin.example/doc?q=1", &body);
  EXPECT_EQ(StreamText(body), "proxied");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].RequestLine(), "GET http://origin.example:80/doc?q=1 HTTP/1.1");
  EXPECT_EQ(r[1].Header("Host"), "origin.example");
  EXPECT_EQ(r[1].Header("Proxy-Authorization"), kUserSecret);
  EXPECT_NE(r[1].Connection, r[0].Connection);
}

TEST_F(ClientTest, ProxyChallengeIsAnsweredInProcess) {
  TIdProxyConnectionInfo& proxy = http->ProxyParams();
  proxy.SetProxyServer("127.0.0.1");
  proxy.SetProxyPort(server.Port());
  http->ProtocolVersion = pv1_0;
  http->HTTPOptions = {hoInProcessAuth};
  http->OnProxyAuthorization = GiveCredentials("user", "secret");
  server.Add(Answer("HTTP/1.0 407 Proxy Authentication Required",
                    {"Proxy-Authenticate: Basic realm=\"proxy\"", "Proxy-Connection: keep-alive"}, "who?"));
  server.Add(Ok("through"));
  TMemoryStream body;
  http->GetToStream("http://origin.example:8080/x", &body);
  EXPECT_EQ(StreamText(body), "through");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].RequestLine(), "GET http://origin.example:8080/x HTTP/1.0");
  EXPECT_EQ(r[0].Header("Proxy-Connection"), "keep-alive");
  EXPECT_FALSE(r[0].HasHeader("Proxy-Authorization"));
  EXPECT_EQ(r[1].Header("Proxy-Authorization"), kUserSecret);
  EXPECT_EQ(r[1].Connection, r[0].Connection);
  EXPECT_EQ(proxy.ProxyUsername, "user");
}

// ---------------------------------------------------------------------------
// Secure cookies and the secure handler
// ---------------------------------------------------------------------------

TEST_F(ClientTest, SecureCookiesOnlyOverEncryptedRoutes) {
  auto* ssl = new TIdSSLIOHandlerSocket(http.get());
  http->SetIOHandler(ssl);
  server.Add(Ok("set", {"Set-Cookie: s=1; path=/; secure", "Set-Cookie: p=2; path=/"}));
  server.Add(Ok("again"));
  EXPECT_EQ(Get("/"), "set");
  EXPECT_EQ(Get("/"), "again");
  EXPECT_TRUE(ssl->PassThrough());
  EXPECT_EQ(server.Requests()[1].Header("Cookie"), "p=2");
}

TEST_F(ClientTest, HttpsNeedsASecureHandlerAndSendsNothingWithout) {
  TMemoryStream body;
  try {
    http->GetToStream("https://127.0.0.1:" + std::to_string(server.Port()) + "/", &body);
    FAIL() << "no error";
  } catch (const EIdIOHandlerPropInvalid& e) {
    EXPECT_EQ(e.Message(), "IOHandler value is not valid");
  }
  // Through a proxy, an assigned handler of another kind is refused before
  // any CONNECT goes out.
  http->ProxyParams().SetProxyServer("127.0.0.1");
  http->ProxyParams().SetProxyPort(server.Port());
  http->SetIOHandler(new TIdIOHandlerSocket(http.get()));
  try {
    http->GetToStream("https://origin.example/", &body);
    FAIL() << "no error";
  } catch (const EIdIOHandlerPropInvalid& e) {
    EXPECT_EQ(e.Message(), "IOHandler value is not valid");
  }
  Sleep(50);
  EXPECT_EQ(server.Connections(), 0);
}

// ---------------------------------------------------------------------------
// The CONNECT tunnel
// ---------------------------------------------------------------------------

class TunnelTest : public ClientTest {
protected:
  TunnelTest() {
    ssl = new TIdSSLIOHandlerSocket(http.get());
    http->SetIOHandler(ssl);
    http->ProxyParams().SetProxyServer("127.0.0.1");
    http->ProxyParams().SetProxyPort(server.Port());
  }
  TIdSSLIOHandlerSocket* ssl;
};

TEST_F(TunnelTest, ConnectRequestAndItsAnswer) {
  http->ProxyParams().BasicAuthentication = true;
  http->ProxyParams().ProxyUsername = "user";
  http->ProxyParams().ProxyPassword = "secret";
  server.Add("HTTP/1.1 200 Connection established\r\nSet-Cookie: t=1; path=/\r\n\r\n");
  TStringStream source("a body of 17 bytes");
  TMemoryStream body;
  // The tunnel stands; this server answers no TLS handshake over it.
  http->ReadTimeout = 300;
  EXPECT_THROW(http->ExecuteRequest(rmPost, "https://origin.example/submit", &source, &body), EIdSSLProtocolReplyError);
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].RequestLine(), "CONNECT origin.example:443 HTTP/1.1");
  EXPECT_EQ(r[0].Header("Host"), "origin.example:443");
  EXPECT_EQ(r[0].Header("Proxy-Connection"), "keep-alive");
  EXPECT_EQ(r[0].Header("Pragma"), "no-cache");
  EXPECT_EQ(r[0].Header("Proxy-Authorization"), kUserSecret);
  EXPECT_FALSE(r[0].HasHeader("Content-Length"));
  EXPECT_FALSE(r[0].HasHeader("Content-Type"));
  EXPECT_EQ(r[0].Body, "");
  // The proxy's cookie is not the origin's.
  if (http->CookieManager() != nullptr) {
    TIdURI uri("https://origin.example/");
    EXPECT_EQ(http->CookieManager()->CookieHeaderFor(uri, true), "");
  }
  EXPECT_FALSE(http->IsConnected());
  EXPECT_EQ(server.Connections(), 1);
}

// With no handler assigned the default plain one is made at connect: the
// CONNECT goes out, and the switch to encryption finds no secure handler.
TEST_F(ClientTest, TunnelWithoutAssignedHandlerFailsAtTheSwitchToEncryption) {
  http->ProxyParams().SetProxyServer("127.0.0.1");
  http->ProxyParams().SetProxyPort(server.Port());
  server.Add("HTTP/1.1 200 Connection established\r\n\r\n");
  try {
    http->GetToStream("https://origin.example/", nullptr);
    FAIL() << "no error";
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(e.Message(), "Invalid class typecast");
  }
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].RequestLine(), "CONNECT origin.example:443 HTTP/1.1");
  // The tunnel that cannot be used is not kept.
  EXPECT_FALSE(http->IsConnected());
}

TEST_F(ClientTest, ConnectAnswerCutOffByTheCloseLeavesNoTunnel) {
  http->ProxyParams().SetProxyServer("127.0.0.1");
  http->ProxyParams().SetProxyPort(server.Port());
  server.Add("HTTP/1.1 200 Connection established\r\nVia: test\r\n", After::Close);
  EXPECT_THROW(http->GetToStream("https://origin.example/", nullptr), EIdConnClosedGracefully);
  EXPECT_FALSE(http->IsConnected());
}

TEST_F(TunnelTest, EmptyConnectStatusLineIsAMessageErrorWithoutWaiting) {
  // The proxy keeps the connection open after the empty line: nothing more
  // is waited for, so the call ends long before the read time-out.
  http->ReadTimeout = 30000;
  server.Add("\r\n");
  const uint64_t start = GetTickCount64();
  try {
    http->GetToStream("https://origin.example/", nullptr);
    FAIL() << "no error";
  } catch (const EIdHTTPMessageError& e) {
    EXPECT_EQ(e.Message(),
              "Not an HTTP/1.x status line (\"HTTP/1.\" digit, a space, a status of three digits): \"\"");
  }
  EXPECT_LT(GetTickCount64() - start, 10000u);
  EXPECT_TRUE(ssl->PassThrough());
  EXPECT_FALSE(http->IsConnected());
}

TEST_F(TunnelTest, ProxyChallengeOnConnectIsBounded) {
  int asked = 0;
  http->OnProxyAuthorization = GiveCredentials("user", "wrong", &asked);
  for (int i = 0; i < 10; ++i)
    server.Add(Answer("HTTP/1.1 407 Proxy Authentication Required", {"Proxy-Authenticate: Basic realm=\"p\""}, "no"));
  try {
    http->GetToStream("https://origin.example/", nullptr);
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 407);
  }
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 4u);
  for (const auto& q : r) EXPECT_EQ(q.RequestLine(), "CONNECT origin.example:443 HTTP/1.1");
  EXPECT_FALSE(r[0].HasHeader("Proxy-Authorization"));
  EXPECT_TRUE(r[1].HasHeader("Proxy-Authorization"));
}

TEST_F(TunnelTest, ConnectLoopEndsEvenWithALargeRetryLimit) {
  http->AuthRetries = 100;
  http->OnProxyAuthorization = [](TObject*, TIdAuthentication* AAuth, bool& Handled) {
    AAuth->SetLoginName("user");
    Handled = true;
  };
  for (int i = 0; i < 20; ++i)
    server.Add(Answer("HTTP/1.1 407 Proxy Authentication Required", {"Proxy-Authenticate: Basic realm=\"p\""}, ""));
  try {
    http->GetToStream("https://origin.example/", nullptr);
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 407);
    EXPECT_EQ(e.Message(), "Proxy tunnel not established after 8 attempts: HTTP/1.1 407 Proxy Authentication Required");
  }
  EXPECT_EQ(server.Requests().size(), static_cast<size_t>(TIdCustomHTTP::MaxTunnelAttempts));
}

TEST_F(TunnelTest, RefusedConnectIsAStatusErrorAtOnce) {
  server.Add(Answer("HTTP/1.1 403 Forbidden", {}, "not there"));
  try {
    http->GetToStream("https://origin.example:8443/", nullptr);
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 403);
    EXPECT_EQ(e.ErrorBody, "not there");
  }
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].RequestLine(), "CONNECT origin.example:8443 HTTP/1.1");
}

// ---------------------------------------------------------------------------
// Request text that cannot go on the wire
// ---------------------------------------------------------------------------

TEST_F(ClientTest, LineBreaksAndNulRefuseTheRequestBeforeAnythingIsSent) {
  const std::string port = std::to_string(server.Port());
  struct Case {
    const char* Name;
    std::function<void(TIdHTTP&)> Prepare;
    std::string Url;
  };
  const Case cases[] = {
      {"target", [](TIdHTTP&) {}, "http://127.0.0.1:" + port + "/a\r\nX-Injected: 1"},
      {"target with NUL", [](TIdHTTP&) {}, "http://127.0.0.1:" + port + "/a" + std::string("\0b", 2)},
      {"host", [](TIdHTTP&) {}, std::string("http://127.0.0.1\nevil:") + port + "/"},
      {"header value", [](TIdHTTP& h) { h.Request()->UserAgent = "agent\r\nX-Injected: 1"; }, Url("/")},
      {"custom header", [](TIdHTTP& h) { h.Request()->CustomHeaders().Add("X-A: one\ntwo"); }, Url("/")},
      {"credentials",
       [](TIdHTTP& h) {
         h.Request()->Username = "us\ner";
         h.Request()->BasicAuthentication = true;
       },
       Url("/")},
  };
  for (const Case& c : cases) {
    TIdHTTP client(nullptr);
    client.ReadTimeout = 2000;
    c.Prepare(client);
    TMemoryStream body;
    EXPECT_THROW(client.GetToStream(c.Url, &body), EIdHTTPInvalidRequest) << c.Name;
  }
  Sleep(50);
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(ClientTest, SpacesAndControlCharactersInTheTargetAreEncoded) {
  server.Add(Ok("found"));
  EXPECT_EQ(Get("/a b/c\td\x01?q=x y"), "found");
  EXPECT_EQ(server.Requests()[0].RequestLine(), "GET /a%20b/c%09d%01?q=x%20y HTTP/1.1");
}

// ---------------------------------------------------------------------------
// Scheme and port of the target
// ---------------------------------------------------------------------------

TEST(ClientCompose, RelativeTargetKeepsSchemeAndPort) {
  ComposeProbe probe;
  probe.Compose("https://secure.example/dir/page");
  EXPECT_EQ(probe.TargetURI().PortText, "443");
  EXPECT_EQ(probe.Request()->Host, "secure.example:443");
  probe.Compose("../other/next");
  EXPECT_EQ(probe.TargetURI().Scheme, "https");
  EXPECT_EQ(probe.TargetURI().PortText, "443");
  EXPECT_EQ(probe.Request()->RequestURI, "/other/next");
  probe.Compose("http://plain.example:81/x");
  EXPECT_EQ(probe.Request()->Host, "plain.example:81");
  EXPECT_EQ(probe.Request()->RequestURI, "/x");
  probe.Compose("/y");
  EXPECT_EQ(probe.TargetURI().Scheme, "http");
  EXPECT_EQ(probe.TargetURI().PortText, "81");
}

TEST(ClientCompose, UserInformationGoesToTheRecordNotTheLine) {
  ComposeProbe probe;
  probe.Compose("http://name:word@host.example/p");
  EXPECT_EQ(probe.Request()->Username, "name");
  EXPECT_EQ(probe.Request()->Password, "word");
  EXPECT_EQ(probe.Request()->RequestURI, "/p");
  EXPECT_EQ(probe.Request()->Host, "host.example");
}

TEST(ClientCompose, UnknownSchemeWithoutPortIsRefused) {
  ComposeProbe probe;
  probe.TargetURI().PortText.clear();
  EXPECT_THROW(probe.Compose("gopher://old.example/"), EIdUnknownProtocol);
}

// ---------------------------------------------------------------------------
// A connection serves one route and endpoint
// ---------------------------------------------------------------------------

TEST_F(ClientTest, DirectConnectionIsNotReusedForAProxyRequest) {
  server.Add(Ok("direct"));
  server.Add(Ok("proxied"));
  server.Add(Ok("direct again"));
  EXPECT_EQ(Get("/"), "direct");
  http->ProxyParams().SetProxyServer("127.0.0.1");
  http->ProxyParams().SetProxyPort(server.Port());
  TMemoryStream body;
  http->GetToStream(Url("/via"), &body);
  EXPECT_EQ(StreamText(body), "proxied");
  http->ProxyParams().SetProxyServer("");
  EXPECT_EQ(Get("/"), "direct again");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].RequestLine(), "GET " + Url("/via") + " HTTP/1.1");
  EXPECT_NE(r[1].Connection, r[0].Connection);
  EXPECT_NE(r[2].Connection, r[1].Connection);
}

TEST_F(ClientTest, AuthorizationLoopEndsWhenTheServerClosesEveryTime) {
  http->HTTPOptions = {hoInProcessAuth};
  http->Request()->Username = "user";
  http->Request()->Password = "secret";
  http->OnAuthorization = [](TObject*, TIdAuthentication*, bool& Handled) { Handled = true; };
  for (int i = 0; i < 20; ++i)
    server.Add(Answer("HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"x\"", "Connection: close"}, ""),
               After::Close);
  EXPECT_THROW(Get("/"), EIdHTTPProtocolException);
  EXPECT_EQ(server.Requests().size(), 4u);
}
