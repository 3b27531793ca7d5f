// The client's Digest authorization against real servers: Apache httpd with
// mod_auth_digest (MD5 only: this version offers no other hash) and
// lighttpd's mod_auth in digest mode (MD5, SHA-256, SHA-512-256; its
// password file cannot look up hashed user names). For each: a login with the body intact, a wrong password, several
// requests on one connection with a single 401 in the server's log, and,
// with Apache's one-request nonces, a stale nonce renewed on every request.
// A test skips, saying so, when its server is not installed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/tests/ClientTestSupport.h"
#include "http/tests/DigestPeers.h"

using namespace pixfetch_test;

namespace {

// A server of either kind, started with one of its set-ups.
struct PeerCase {
  std::string Name;
  std::function<std::unique_ptr<DigestPeer>()> Start;
};

std::unique_ptr<DigestPeer> StartApache(const ApacheDigestPeer::Setup& ASetup) {
  if (ApacheDigestPeer::Program().empty()) return nullptr;
  auto peer = std::make_unique<ApacheDigestPeer>();
  peer->Start(ASetup);
  return peer;
}

std::unique_ptr<DigestPeer> StartLighttpd(const LighttpdDigestPeer::Setup& ASetup) {
  if (LighttpdDigestPeer::Program().empty()) return nullptr;
  auto peer = std::make_unique<LighttpdDigestPeer>();
  peer->Start(ASetup);
  return peer;
}

const std::vector<PeerCase>& PeerCases() {
  static const std::vector<PeerCase> cases{
      {"Apache MD5", [] { return StartApache({"MD5"}); }},
      {"lighttpd MD5", [] { return StartLighttpd({"MD5"}); }},
      {"lighttpd SHA-256", [] { return StartLighttpd({"SHA-256"}); }},
      {"lighttpd SHA-512-256", [] { return StartLighttpd({"SHA-512-256"}); }},
  };
  return cases;
}

class DigestPeerTest : public ::testing::TestWithParam<size_t> {
protected:
  void SetUp() override {
    const PeerCase& c = PeerCases()[GetParam()];
    peer = c.Start();
    if (!peer) GTEST_SKIP() << c.Name << ": the server is not installed";
    picture = PatternBytes(200 * 1024 + 3);
    peer->Serve("private/pic.jpg", picture);
    peer->Serve("private/other.jpg", picture.substr(0, 1000));
    http = std::make_unique<TIdHTTP>(nullptr);
    http->ReadTimeout = 10000;
    http->HTTPOptions = {hoInProcessAuth};
    http->Request()->Username = kDigestUser;
    http->Request()->Password = kDigestPassword;
    http->OnAuthorization = [](TObject*, TIdAuthentication*, bool& Handled) { Handled = true; };
  }

  std::string Get(const std::string& APath) {
    TMemoryStream body;
    http->GetToStream(peer->Url(APath), &body);
    return StreamText(body);
  }

  std::unique_ptr<DigestPeer> peer;
  std::unique_ptr<TIdHTTP> http;
  std::string picture;
};

std::string CaseName(const ::testing::TestParamInfo<size_t>& AInfo) {
  std::string name;
  for (char c : PeerCases()[AInfo.param].Name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace

TEST_P(DigestPeerTest, LoginWrongPasswordAndOneConnectionWithOne401) {
  // Several requests on one connection: one 401, then each request carries
  // the next nonce count (Apache checks that it goes up).
  EXPECT_EQ(Get("/private/pic.jpg"), picture);
  EXPECT_EQ(Get("/private/other.jpg"), picture.substr(0, 1000));
  EXPECT_EQ(Get("/private/pic.jpg"), picture);
  EXPECT_EQ(Get("/private/other.jpg"), picture.substr(0, 1000));

  http->CloseConnection();

  // A wrong password on a component of its own: the status error after the
  // client's attempts.
  TIdHTTP wrong(nullptr);
  wrong.ReadTimeout = 10000;
  wrong.HTTPOptions = {hoInProcessAuth};
  wrong.Request()->Username = kDigestUser;
  wrong.Request()->Password = "not the password";
  wrong.OnAuthorization = [](TObject*, TIdAuthentication*, bool& Handled) { Handled = true; };
  TMemoryStream body;
  try {
    wrong.GetToStream(peer->Url("/private/pic.jpg"), &body);
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 401);
  }
  EXPECT_EQ(wrong.AuthAttempts, wrong.AuthRetries);
  wrong.CloseConnection();

  const size_t wrong_requests = 1 + static_cast<size_t>(wrong.AuthRetries);
  const std::vector<DigestLogLine> log = peer->LogOf(5 + wrong_requests);
  ASSERT_EQ(log.size(), 5 + wrong_requests);
  int unauthorized = 0;
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(log[i].ClientPort, log[0].ClientPort) << "request " << i << " came on another connection";
    unauthorized += log[i].Status == 401;
  }
  EXPECT_EQ(unauthorized, 1);
  EXPECT_EQ(log[0].Status, 401);
  for (size_t i = 5; i < log.size(); ++i) EXPECT_EQ(log[i].Status, 401) << log[i].Request;
}

INSTANTIATE_TEST_SUITE_P(Servers, DigestPeerTest, ::testing::Range<size_t>(0, PeerCases().size()), CaseName);

TEST(DigestApache, OneRequestNoncesAreRenewedAsStaleWithoutAsking) {
  // Each nonce is good for one request: every later request meets a stale
  // nonce, and the new one goes with the same credentials.
  std::unique_ptr<DigestPeer> peer = StartApache({"MD5", 0});
  if (!peer) GTEST_SKIP() << "Apache httpd is not installed";
  const std::string picture = PatternBytes(5000);
  peer->Serve("private/pic.jpg", picture);
  TIdHTTP http(nullptr);
  http.ReadTimeout = 10000;
  http.HTTPOptions = {hoInProcessAuth};
  http.Request()->Username = kDigestUser;
  http.Request()->Password = kDigestPassword;
  int asked = 0;
  http.OnAuthorization = [&asked](TObject*, TIdAuthentication*, bool& Handled) {
    ++asked;
    Handled = true;
  };
  for (int i = 0; i < 3; ++i) {
    TMemoryStream body;
    http.GetToStream(peer->Url("/private/pic.jpg"), &body);
    EXPECT_EQ(StreamText(body), picture);
  }
  EXPECT_EQ(asked, 0);
  const std::vector<DigestLogLine> log = peer->LogOf(6);
  ASSERT_EQ(log.size(), 6u);
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].Status, i % 2 == 0 ? 401 : 200) << i;
  const std::string errors = static_cast<ApacheDigestPeer&>(*peer).ErrorLog();
  EXPECT_NE(errors.find("one-time-nonce"), std::string::npos) << errors;
}
