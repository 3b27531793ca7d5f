// https over the secure socket handler, on loopback only: Debian's nginx
// serving files over TLS with certificates the tests make at run time, a
// tunnel through Debian's tinyproxy, and scripted peers that break the
// handshake or the session.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "http/IdSSLIOHandlerSocket.h"
#include "http/tests/ClientTestSupport.h"
#include "http/tests/TinyproxyPeer.h"
#include "http/tests/TlsTestSupport.h"

using namespace pixfetch_test;

namespace {

constexpr size_t kBigSize = 10 * 1024 * 1024;
const std::string& BigBytes() {
  static const std::string bytes = PatternBytes(kBigSize);
  return bytes;
}

// The fields of one line of the TLS nginx's log.
struct LogLine {
  int Connection = 0;
  int Requests = 0;
  std::string Request;
  int Status = 0;
  std::string ProxyAuthorization;
  std::string Protocol;
  std::string Reused;  // "r" for a resumed session, "." for a full handshake
};

std::vector<LogLine> ParseLog(const std::string& ALog) {
  std::vector<LogLine> out;
  std::istringstream lines(ALog);
  std::string line;
  while (std::getline(lines, line)) {
    LogLine l;
    std::istringstream fields(line);
    fields >> l.Connection >> l.Requests;
    const size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1);
    if (q1 == std::string::npos || q2 == std::string::npos) continue;
    l.Request = line.substr(q1 + 1, q2 - q1 - 1);
    std::istringstream rest(line.substr(q2 + 1));
    std::string auth;
    rest >> l.Status >> std::ws;
    std::getline(rest, auth, '"');
    std::getline(rest, l.ProxyAuthorization, '"');
    rest >> l.Protocol >> l.Reused;
    out.push_back(l);
  }
  return out;
}

// A client that trusts the test authority, as the tool's --cacert sets it up.
class HttpsTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (TlsNginx::Program().empty()) GTEST_SKIP() << "nginx is not installed";
    http = std::make_unique<TIdHTTP>(nullptr);
    http->ReadTimeout = 10000;
    ssl = new TIdSSLIOHandlerSocket(http.get());
    ssl->SSLOptions.CAFile = Certificates().CA();
    http->SetIOHandler(ssl);
  }

  void StartNginx(const TlsNginx::Options& AOptions = {}) { nginx = std::make_unique<TlsNginx>(AOptions); }

  std::string Get(const std::string& AURL) {
    TMemoryStream body;
    http->GetToStream(AURL, &body);
    return StreamText(body);
  }

  void ServeBigFile() { WriteFile(nginx->FilesDir() + "/big.bin", BigBytes()); }

  std::unique_ptr<TIdHTTP> http;
  TIdSSLIOHandlerSocket* ssl = nullptr;
  std::unique_ptr<TlsNginx> nginx;
};

// ---------------------------------------------------------------------------
// Downloads from nginx
// ---------------------------------------------------------------------------

TEST_F(HttpsTest, TenMebibyteDownloadIsByteIdenticalWithItsProgress) {
  StartNginx();
  ServeBigFile();
  TMemoryStream body;
  const ReceiveProgress progress(*http);
  http->GetToStream(nginx->Url("/files/big.bin"), &body);
  ASSERT_EQ(body.Size(), static_cast<int64_t>(kBigSize));
  EXPECT_TRUE(StreamText(body) == BigBytes());
  EXPECT_EQ(progress.Announced(), static_cast<int64_t>(kBigSize));
  EXPECT_EQ(progress.Last(), static_cast<int64_t>(kBigSize));
  EXPECT_TRUE(ssl->Encrypted());
  EXPECT_FALSE(ssl->PassThrough());
}

TEST_F(HttpsTest, TwoDownloadsShareOneConnection) {
  StartNginx();
  ServeBigFile();
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  EXPECT_TRUE(Get(nginx->Url("/files/big.bin")) == BigBytes());
  EXPECT_TRUE(http->IsConnected());
  http->CloseConnection();
  const std::string log = nginx->AccessLogOf(2);
  const auto lines = ParseLog(log);
  ASSERT_EQ(lines.size(), 2u) << log;
  EXPECT_EQ(lines[0].Connection, lines[1].Connection) << log;
  EXPECT_EQ(lines[0].Requests, 1);
  EXPECT_EQ(lines[1].Requests, 2);
  EXPECT_EQ(lines[0].Protocol, "TLSv1.3");
}

TEST_F(HttpsTest, ChunkedAnswer) {
  StartNginx();
  ServeBigFile();
  TMemoryStream body;
  http->GetToStream(nginx->Url("/filtered/big.bin"), &body);
  EXPECT_TRUE(StreamText(body) == BigBytes());
  EXPECT_NE(http->Reply()->HeaderLines.FieldValues("Transfer-Encoding").find("chunked"), std::string::npos);
  EXPECT_EQ(http->Reply()->HeaderLines.FieldValues("Content-Length"), "");
  // The connection is kept for the next request.
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  const auto lines = ParseLog(nginx->AccessLogOf(2));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Connection, lines[1].Connection);
}

TEST_F(HttpsTest, UntilCloseAnswerEndsWithTheServersCleanClose) {
  StartNginx();
  ServeBigFile();
  http->ProtocolVersion = pv1_0;
  http->Request()->Connection = "close";
  TMemoryStream body;
  http->GetToStream(nginx->Url("/filtered/big.bin"), &body);
  EXPECT_TRUE(StreamText(body) == BigBytes());
  EXPECT_EQ(http->Reply()->HeaderLines.FieldValues("Content-Length"), "");
  EXPECT_FALSE(http->IsConnected());
  // A new connection for the next one.
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
}

// Receives smaller than a record leave decrypted bytes inside OpenSSL while
// the socket has nothing more: each wait must still see them at once.
TEST_F(HttpsTest, BytesWaitingInsideTheSessionCountAsReadable) {
  StartNginx();
  ServeBigFile();
  // A wait that missed them would run into the read time-out. It is long,
  // and the download's bound below it generous, so that ten megabytes in
  // small receives on a loaded machine cannot reach either.
  http->ReadTimeout = 30000;
  http->RecvBufferSize = 1000;
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Get(nginx->Url("/files/big.bin")) == BigBytes());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20000));
}

TEST_F(HttpsTest, AnAddressIsCheckedAgainstTheCertificatesAddresses) {
  StartNginx();
  EXPECT_EQ(Get(nginx->Url("/files/small.txt", "127.0.0.1")), "a small file\n");
}

TEST_F(HttpsTest, SecureCookiesAreOfferedOnlyOverHttps) {
  TlsNginx::Options options;
  options.PlainToo = true;
  StartNginx(options);
  EXPECT_EQ(Get(nginx->Url("/setcookie")), "set\n");
  EXPECT_EQ(Get(nginx->Url("/echocookie")), "[p=2; s=1]\n");
  // The same host without TLS: the handler passes bytes through and the
  // secure cookie stays back.
  EXPECT_EQ(Get(nginx->PlainUrl("/echocookie")), "[p=2]\n");
  EXPECT_TRUE(ssl->PassThrough());
  EXPECT_FALSE(ssl->Encrypted());
  EXPECT_EQ(Get(nginx->Url("/echocookie")), "[p=2; s=1]\n");
}

TEST_F(HttpsTest, ClientCertificateFromTheSettings) {
  StartNginx();
  EXPECT_EQ(Get(nginx->Url("/clientcert")), "NONE \n");
  http->CloseConnection();
  // Settings apply from the next handshake.
  ssl->SSLOptions.CertFile = Certificates().Client().Cert;
  ssl->SSLOptions.KeyFile = Certificates().Client().Key;
  EXPECT_EQ(Get(nginx->Url("/clientcert")), "SUCCESS CN=pixfetch client\n");
}

// ---------------------------------------------------------------------------
// Refused servers and unusable settings
// ---------------------------------------------------------------------------

TEST_F(HttpsTest, RefusedServersDeliverNoBodyAndLeaveNoConnection) {
  const TestCertificates& certs = Certificates();
  struct Case {
    const char* Name;
    CertificateFiles Certificate;
    std::string Protocols;
    std::string Extra;
    bool CertificateRefused;
    std::string Message;
  };
  const Case cases[] = {
      {"untrusted chain", certs.Untrusted(), "TLSv1.2 TLSv1.3", "", true,
       "Certificate of localhost refused: unable to get local issuer certificate"},
      {"expired", certs.Expired(), "TLSv1.2 TLSv1.3", "", true, "Certificate of localhost refused: certificate has expired"},
      {"wrong host name", certs.WrongName(), "TLSv1.2 TLSv1.3", "", true, "Certificate of localhost refused: hostname mismatch"},
      {"host named only in the common name", certs.CommonNameOnly(), "TLSv1.2 TLSv1.3", "", true,
       "Certificate of localhost refused: hostname mismatch"},
      {"TLS 1.0 only", certs.Server(), "TLSv1", "    ssl_ciphers DEFAULT:@SECLEVEL=0;\n", false,
       "TLS handshake with localhost failed: tlsv1 alert protocol version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StartNginx({c.Certificate, c.Protocols, c.Extra, false});
    TMemoryStream body;
    try {
      http->GetToStream(nginx->Url("/files/small.txt"), &body);
      ADD_FAILURE() << "no error";
    } catch (const EIdSSLCertificateError& e) {
      EXPECT_TRUE(c.CertificateRefused);
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_NE(e.ReplyCode, 0);
    } catch (const EIdSSLProtocolReplyError& e) {
      EXPECT_FALSE(c.CertificateRefused);
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_EQ(body.Size(), 0);
    EXPECT_FALSE(http->IsConnected());
    EXPECT_FALSE(ssl->Encrypted());
    EXPECT_EQ(ParseLog(nginx->AccessLog()).size(), 0u) << nginx->AccessLog();

    // Only the setting that turns verification off lets the refused
    // certificates through; nothing lets an old protocol through.
    ssl->SSLOptions.VerifyPeer = false;
    if (c.CertificateRefused)
      EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
    else
      EXPECT_THROW(Get(nginx->Url("/files/small.txt")), EIdSSLProtocolReplyError);
    ssl->SSLOptions.VerifyPeer = true;
    http->CloseConnection();
  }
}

TEST_F(HttpsTest, UnusableSettingsAreRefusedBeforeAnyRequest) {
  StartNginx();
  struct Case {
    const char* Name;
    std::function<void(TIdSSLOptions&)> Set;
    std::string MessageStart;
  };
  const std::string missing = nginx->FilesDir() + "/none.pem";
  const Case cases[] = {
      {"missing CA file", [&](TIdSSLOptions& o) { o.CAFile = missing; },
       "Cannot load the trusted certificates \"" + missing + "\": "},
      {"missing client certificate", [&](TIdSSLOptions& o) { o.CertFile = missing; },
       "Cannot load the client certificate \"" + missing + "\": "},
      {"key of another certificate",
       [&](TIdSSLOptions& o) {
         o.CertFile = Certificates().Client().Cert;
         o.KeyFile = Certificates().Server().Key;
       },
       "Cannot load the client key \"" + Certificates().Server().Key + "\": key values mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdSSLOptions saved = ssl->SSLOptions;
    c.Set(ssl->SSLOptions);
    try {
      Get(nginx->Url("/files/small.txt"));
      ADD_FAILURE() << "no error";
    } catch (const EIdSSLProtocolReplyError& e) {
      EXPECT_EQ(e.Message().rfind(c.MessageStart, 0), 0u) << e.Message();
    }
    EXPECT_FALSE(http->IsConnected());
    ssl->SSLOptions = saved;
  }
  EXPECT_EQ(ParseLog(nginx->AccessLog()).size(), 0u);
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
}

TEST(SecureHandlerSwitch, PassThroughAndStartOnAClosedHandler) {
  TIdSSLIOHandlerSocket handler(nullptr);
  EXPECT_TRUE(handler.PassThrough());
  EXPECT_TRUE(handler.SSLOptions.VerifyPeer);
  EXPECT_EQ(handler.SSLOptions.MinVersion, tlsv1_2);
  // Without a connection the switch only waits for the next one.
  handler.SetPassThrough(false);
  EXPECT_FALSE(handler.PassThrough());
  EXPECT_FALSE(handler.Encrypted());
  handler.SetPassThrough(true);
  EXPECT_TRUE(handler.PassThrough());
  EXPECT_THROW(handler.StartTLS("localhost", 443, 1000), EIdClosedSocket);
  EXPECT_TRUE(handler.PassThrough());
}

// ---------------------------------------------------------------------------
// Session resumption
// ---------------------------------------------------------------------------

// A new connection resumes the session of an earlier one to the same host,
// port and settings, by a TLS 1.3 ticket or a TLS 1.2 session. To another
// name or port of the same server, or with another CA file, it makes a full
// handshake, although this server would resume any session it issued
// (both ports share one ticket key); so does every connection with the
// cache turned off. The server's log confirms each handshake's kind.
TEST_F(HttpsTest, ANewConnectionResumesOnlyWithTheSameServerAndSettings) {
  const std::string copiedCA = Certificates().CA() + ".copy.pem";
  WriteFile(copiedCA, ReadFile(Certificates().CA()));
  struct Step {
    const char* Name;
    std::function<std::string()> Url;
    std::function<void(TIdSSLOptions&)> Set;
    bool Resumed;
  };
  for (const char* protocol : {"TLSv1.3", "TLSv1.2"}) {
    SCOPED_TRACE(protocol);
    TlsNginx::Options options;
    options.Protocols = protocol;
    options.SecondTlsPort = true;
    StartNginx(options);
    const auto url = [&] { return nginx->Url("/files/small.txt"); };
    const auto keep = [](TIdSSLOptions&) {};
    const Step steps[] = {
        {"first connection", url, keep, false},
        {"second connection", url, keep, true},
        {"third connection", url, keep, true},
        {"another name", [&] { return nginx->Url("/files/small.txt", "127.0.0.1"); }, keep, false},
        {"another port", [&] { return nginx->SecondUrl("/files/small.txt"); }, keep, false},
        {"another CA file", url, [&](TIdSSLOptions& o) { o.CAFile = copiedCA; }, false},
        {"the first settings again", url, keep, true},
        {"the cache turned off", url, [](TIdSSLOptions& o) { o.ResumeSessions = false; }, false},
        {"still off", url, [](TIdSSLOptions& o) { o.ResumeSessions = false; }, false},
        {"on again", url, keep, true},
    };
    size_t requests = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.Name);
      const TIdSSLOptions saved = ssl->SSLOptions;
      step.Set(ssl->SSLOptions);
      const int kept = ssl->SessionCache()->Count();
      EXPECT_EQ(Get(step.Url()), "a small file\n");
      EXPECT_EQ(ssl->SessionResumed(), step.Resumed);
      // Nothing is kept while the cache is off.
      if (!ssl->SSLOptions.ResumeSessions) {
        EXPECT_EQ(ssl->SessionCache()->Count(), kept);
      }
      http->CloseConnection();
      const auto lines = ParseLog(nginx->AccessLogOf(++requests));
      ASSERT_EQ(lines.size(), requests);
      EXPECT_EQ(lines.back().Protocol, protocol);
      EXPECT_EQ(lines.back().Reused, step.Resumed ? "r" : ".");
      ssl->SSLOptions = saved;
    }
    ssl->SessionCache()->Clear();
    EXPECT_EQ(ssl->SessionCache()->Count(), 0);
  }
}

// A session made with verification off is never offered to a connection
// that verifies: that one still refuses a certificate for another name.
TEST_F(HttpsTest, AnUnverifiedSessionIsNeverOfferedToAVerifyingConnection) {
  TlsNginx::Options options;
  options.Certificate = Certificates().WrongName();
  StartNginx(options);
  ssl->SSLOptions.VerifyPeer = false;
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  http->CloseConnection();
  ssl->SSLOptions.VerifyPeer = true;
  try {
    Get(nginx->Url("/files/small.txt"));
    ADD_FAILURE() << "no error";
  } catch (const EIdSSLCertificateError& e) {
    EXPECT_EQ(e.Message(), "Certificate of localhost refused: hostname mismatch");
  }
  EXPECT_FALSE(ssl->SessionResumed());
  // The unverified session was there, for unverified connections only.
  ssl->SSLOptions.VerifyPeer = false;
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  EXPECT_TRUE(ssl->SessionResumed());
}

// Clients share a cache as they share a cookie manager; when the cache goes,
// the client that borrowed it goes on with its own.
TEST_F(HttpsTest, ASharedCacheLetsAnotherClientResume) {
  StartNginx();
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  http->CloseConnection();

  TIdHTTP other(nullptr);
  other.ReadTimeout = 10000;
  auto* otherSsl = new TIdSSLIOHandlerSocket(&other);
  otherSsl->SSLOptions.CAFile = Certificates().CA();
  other.SetIOHandler(otherSsl);
  otherSsl->SetSessionCache(ssl->SessionCache());
  EXPECT_EQ(otherSsl->SessionCache(), ssl->SessionCache());
  TMemoryStream body;
  other.GetToStream(nginx->Url("/files/small.txt"), &body);
  EXPECT_TRUE(otherSsl->SessionResumed());
  other.CloseConnection();

  http.reset();
  ASSERT_NE(otherSsl->SessionCache(), nullptr);
  EXPECT_EQ(otherSsl->SessionCache()->Count(), 0);
  body.Clear();
  other.GetToStream(nginx->Url("/files/small.txt"), &body);
  EXPECT_FALSE(otherSsl->SessionResumed());
  EXPECT_EQ(StreamText(body), "a small file\n");
}

// ---------------------------------------------------------------------------
// A tunnel through tinyproxy
// ---------------------------------------------------------------------------

TEST_F(HttpsTest, TunnelThroughTinyproxyCarriesTheDownloadAndIsReused) {
  if (TinyproxyPeer::Program().empty()) GTEST_SKIP() << "tinyproxy is not installed";
  StartNginx();
  ServeBigFile();
  const TinyproxyPeer proxy(
      {.User = "user", .Password = "secret", .Extra = "ConnectPort " + std::to_string(nginx->Port()) + "\n"});
  http->ProxyParams().SetProxyServer("127.0.0.1");
  http->ProxyParams().SetProxyPort(proxy.Port());
  http->ProxyParams().BasicAuthentication = true;
  http->ProxyParams().ProxyUsername = "user";
  http->ProxyParams().ProxyPassword = "secret";

  EXPECT_TRUE(Get(nginx->Url("/files/big.bin")) == BigBytes());
  EXPECT_TRUE(ssl->Encrypted());
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  // Another target, even at the same server, gets a tunnel of its own.
  EXPECT_EQ(Get(nginx->Url("/files/small.txt", "127.0.0.1")), "a small file\n");
  EXPECT_FALSE(ssl->SessionResumed());
  http->CloseConnection();
  // A new tunnel to the first target resumes its session: the session is
  // the origin's, kept under its name and port, not the proxy's.
  EXPECT_EQ(Get(nginx->Url("/files/small.txt")), "a small file\n");
  EXPECT_TRUE(ssl->SessionResumed());
  http->CloseConnection();

  // The credentials went to the proxy on the CONNECT (it admits no one
  // without them), never through the tunnel to the origin.
  const std::string proxyLog = proxy.Log();
  EXPECT_NE(proxyLog.find("CONNECT localhost:" + std::to_string(nginx->Port())), std::string::npos) << proxyLog;
  EXPECT_NE(proxyLog.find("CONNECT 127.0.0.1:" + std::to_string(nginx->Port())), std::string::npos) << proxyLog;
  const auto lines = ParseLog(nginx->AccessLogOf(4));
  ASSERT_EQ(lines.size(), 4u);
  for (const LogLine& l : lines) EXPECT_EQ(l.ProxyAuthorization, "-") << l.Request;
  EXPECT_EQ(lines[3].Reused, "r");
  // One tunnel for both requests to the same target.
  EXPECT_EQ(lines[0].Connection, lines[1].Connection);
  EXPECT_EQ(lines[1].Requests, 2);
  EXPECT_NE(lines[2].Connection, lines[1].Connection);
}

// ---------------------------------------------------------------------------
// Scripted peers that break the handshake or the session
// ---------------------------------------------------------------------------

class ScriptedTlsTest : public ::testing::Test {
protected:
  ScriptedTlsTest() : http(std::make_unique<TIdHTTP>(nullptr)) {
    http->ReadTimeout = 3000;
    ssl = new TIdSSLIOHandlerSocket(http.get());
    ssl->SSLOptions.CAFile = Certificates().CA();
    http->SetIOHandler(ssl);
  }
  static std::string Url(const tcptest::ScriptedPeer& APeer) {
    return "https://localhost:" + std::to_string(APeer.Port()) + "/";
  }
  // Runs a request that must fail with AError; returns its message and how
  // long it took.
  template <class E>
  std::string FailingGet(const tcptest::ScriptedPeer& APeer, std::chrono::milliseconds& VElapsed) {
    const auto start = std::chrono::steady_clock::now();
    TMemoryStream body;
    std::string message;
    try {
      http->GetToStream(Url(APeer), &body);
      ADD_FAILURE() << "no error";
    } catch (const E& e) {
      message = e.Message();
    }
    VElapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(body.Size(), 0);
    EXPECT_FALSE(http->IsConnected());
    return message;
  }

  std::unique_ptr<TIdHTTP> http;
  TIdSSLIOHandlerSocket* ssl = nullptr;
};

TEST_F(ScriptedTlsTest, PeersThatBreakTheHandshakeEndInAClearErrorWithinTheTimeOut) {
  struct Case {
    const char* Name;
    tcptest::ScriptedPeer::Script Script;
    std::string Message;
  };
  const Case cases[] = {
      {"closes in the middle",
       [](tcptest::PeerConnection& c) {
         c.ReceiveSome();
         c.Close();
       },
       "TLS handshake with localhost failed: unexpected eof while reading"},
      {"closes inside its hello",
       [](tcptest::PeerConnection& c) {
         c.ReceiveSome();
         // A handshake record announcing 64 bytes, of which 10 come.
         c.Send(std::string("\x16\x03\x03\x00\x40\x02\x00\x00\x3c\x03\x03\x00\x00\x00\x00", 15));
         c.Close();
       },
       "TLS handshake with localhost failed: unexpected eof while reading"},
      {"answers in plain HTTP",
       [](tcptest::PeerConnection& c) {
         c.ReceiveSome();
         c.Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
         c.ReceiveUntilClose();
       },
       "TLS handshake with localhost failed: wrong version number"},
      {"stays silent",
       [](tcptest::PeerConnection& c) {
         c.ReceiveSome();
         c.ReceiveUntilClose(10000);
       },
       "TLS handshake with localhost failed: no answer in time"},
  };
  http->ReadTimeout = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    tcptest::ScriptedPeer peer(c.Script);
    std::chrono::milliseconds elapsed{};
    EXPECT_EQ(FailingGet<EIdSSLProtocolReplyError>(peer, elapsed), c.Message);
    // Well before the silent peer's own close after 10 s, with room for a
    // loaded machine.
    EXPECT_LT(elapsed.count(), 8000);
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
  }
}

// A TCP close without close_notify once a counted or chunked body is
// complete is a close like any other, not an error.
TEST_F(ScriptedTlsTest, CloseWithoutCloseNotifyAfterACompleteBodyIsNoError) {
  const std::string answers[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
  };
  for (const std::string& answer : answers) {
    tcptest::ScriptedPeer peer([&](tcptest::PeerConnection& c) {
      TlsServerSide tls(c, Certificates().Server());
      tls.ReceiveHead();
      tls.Send(answer);
      c.Close();
    });
    TMemoryStream body;
    http->GetToStream(Url(peer), &body);
    EXPECT_EQ(StreamText(body), "hello");
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
    // What the next request does first: notice the close.
    EXPECT_NO_THROW(http->PollForClose(false));
    EXPECT_FALSE(http->IsConnected());
  }
}

TEST_F(ScriptedTlsTest, ReadTimeOutHoldsInsideTheSession) {
  http->ReadTimeout = 500;
  tcptest::ScriptedPeer peer([](tcptest::PeerConnection& c) {
    TlsServerSide tls(c, Certificates().Server());
    tls.ReceiveHead();
    tls.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b");
    c.ReceiveUntilClose(10000);
  });
  TMemoryStream body;
  EXPECT_THROW(http->GetToStream(Url(peer), &body), EIdReadTimeout);
  http->CloseConnection();
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST_F(ScriptedTlsTest, DamagedRecordIsATlsErrorAndClosesTheConnection) {
  tcptest::ScriptedPeer peer([](tcptest::PeerConnection& c) {
    TlsServerSide tls(c, Certificates().Server());
    tls.ReceiveHead();
    // An application data record whose bytes no key made.
    c.Send(std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, '\x5a'));
    c.ReceiveUntilClose(10000);
  });
  TMemoryStream body;
  try {
    http->GetToStream(Url(peer), &body);
    FAIL() << "no error";
  } catch (const EIdSSLProtocolReplyError& e) {
    EXPECT_EQ(e.Message().rfind("TLS connection with localhost failed: ", 0), 0u) << e.Message();
  }
  EXPECT_FALSE(http->IsConnected());
  peer.Join();
}

}  // namespace
