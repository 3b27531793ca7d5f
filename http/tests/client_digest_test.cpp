// The client with Digest authorization against scripted servers that check
// each answer as a Digest server does: the algorithms and challenge mixes
// that real servers do not offer, stale nonces, refusals, nonce counts on a
// kept connection, auth-int bodies, redirects to another origin, and a
// Digest proxy for plain requests and for the CONNECT of a tunnel.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "http/IdAuthDigest.h"
#include "http/IdSSLIOHandlerSocket.h"
#include "http/tests/ClientTestSupport.h"
#include "http/tests/DigestTestSupport.h"

using namespace pixfetch_test;

namespace {

constexpr const char* kRealm = "pictures";
constexpr const char* kPassword = "secret";

// What the scripted server holds about its challenge.
struct DigestOffer {
  std::string Algorithm;  // as written in the challenge; empty: none named (MD5)
  std::string Qop = "auth";  // empty: none (the first design)
  std::string Nonce = "nonce-1";
  std::string Extra = "";  // more challenge parameters
};

TIdDigestAlgorithm AlgorithmOf(const std::string& AName, bool& VSession) {
  VSession = AName.size() > 5 && AName.substr(AName.size() - 5) == "-sess";
  if (AName.rfind("SHA-512-256", 0) == 0) return daSHA512_256;
  if (AName.rfind("SHA-256", 0) == 0) return daSHA256;
  return daMD5;
}

std::string ChallengeLine(const DigestOffer& AOffer) {
  std::string line = std::string("Digest realm=\"") + kRealm + "\", nonce=\"" + AOffer.Nonce + "\", opaque=\"op\\\"aq\"";
  if (!AOffer.Qop.empty()) line += ", qop=\"" + AOffer.Qop + "\"";
  if (!AOffer.Algorithm.empty()) line += ", algorithm=" + AOffer.Algorithm;
  return line + AOffer.Extra;
}

// Whether AValue answers AOffer for ARequest with the account user:secret,
// as a Digest server checks it; AField is the header that carries it.
bool Answers(const RecordedRequest& ARequest, const DigestOffer& AOffer, const std::string& AField = "Authorization") {
  auto p = DigestParams(ARequest.Header(AField));
  const bool sent_qop = p.count("qop") > 0;
  const std::string line = ARequest.RequestLine();
  const std::string method = line.substr(0, line.find(' '));
  const std::string target = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
  bool session = false;
  const TIdDigestAlgorithm algorithm = AlgorithmOf(AOffer.Algorithm, session);
  const std::string body_hash = DigestHash(algorithm, ARequest.Body);
  TIdDigestInput in;
  in.Algorithm = algorithm;
  in.Session = session;
  in.Username = p["username"];
  in.Realm = kRealm;
  in.Password = kPassword;
  in.Nonce = AOffer.Nonce;
  in.NonceCount = p["nc"];
  in.ClientNonce = p["cnonce"];
  in.Qop = p["qop"];
  in.Method = method;
  in.Uri = p["uri"];
  in.BodyHash = body_hash;
  const bool qop_ok = AOffer.Qop.empty() ? !sent_qop : sent_qop && AOffer.Qop.find(p["qop"]) != std::string::npos;
  return p["username"] == "user" && p["realm"] == kRealm && p["nonce"] == AOffer.Nonce && p["uri"] == target &&
         p["opaque"] == "op\"aq" && p["algorithm"] == AOffer.Algorithm && qop_ok &&
         p["response"] == DigestResponse(in);
}

std::string Unauthorized(const std::vector<std::string>& AChallenges, const std::string& ABody = "who?") {
  std::vector<std::string> fields;
  for (const std::string& c : AChallenges) fields.push_back("WWW-Authenticate: " + c);
  return Answer("HTTP/1.1 401 Unauthorized", fields, ABody);
}

// A reply that lets in a request that answers AOffer and challenges any
// other one afresh.
Reply Judge(const DigestOffer& AOffer, const std::string& ABody = "picture") {
  Reply reply;
  reply.Make = [AOffer, ABody](const RecordedRequest& ARequest) {
    return Answers(ARequest, AOffer) ? Ok(ABody) : Unauthorized({ChallengeLine(AOffer)});
  };
  return reply;
}

class DigestClientTest : public ClientTest {
protected:
  DigestClientTest() {
    http->HTTPOptions = {hoInProcessAuth};
    http->Request()->Username = "user";
    http->Request()->Password = kPassword;
    http->OnAuthorization = [this](TObject*, TIdAuthentication*, bool& Handled) {
      ++asked;
      Handled = true;
    };
  }
  std::map<std::string, std::string> SentParams(size_t AIndex, const std::string& AField = "Authorization") {
    return DigestParams(server.Requests().at(AIndex).Header(AField));
  }
  int asked = 0;
};

}  // namespace

TEST_F(DigestClientTest, EveryAlgorithmAndTheFirstDesignLogIn) {
  const DigestOffer offers[] = {
      {"", "auth"},
      {"MD5", "auth"},
      {"MD5-sess", "auth"},
      {"SHA-256", "auth"},
      {"SHA-256-sess", "auth"},
      {"SHA-512-256", "auth"},
      {"SHA-512-256-sess", "auth"},
      {"", ""},
      {"SHA-256", ""},
  };
  size_t sent = 0;
  for (const DigestOffer& offer : offers) {
    // A fresh scheme object each time: the last one stays with the record.
    http->Request()->AuthHandler.reset();
    server.Add(Unauthorized({ChallengeLine(offer)}));
    server.Add(Judge(offer));
    SCOPED_TRACE(offer.Algorithm + " qop " + offer.Qop);
    EXPECT_EQ(Get("/private/pic.jpg?size=2"), "picture");
    sent += 2;
    ASSERT_EQ(server.Requests().size(), sent);
    const auto p = SentParams(sent - 1);
    EXPECT_EQ(p.at("uri"), "/private/pic.jpg?size=2");
    EXPECT_EQ(p.count("nc"), offer.Qop.empty() ? 0u : 1u);
    EXPECT_EQ(p.count("cnonce"), offer.Qop.empty() ? 0u : 1u);
  }
  // The user name and password were there: nobody was asked.
  EXPECT_EQ(asked, 0);
}

TEST_F(DigestClientTest, TheStrongestOfSeveralChallengesIsAnswered) {
  struct Case {
    std::vector<std::string> challenges;
    std::string answered;  // "Basic", or the Digest algorithm ("" for MD5 unnamed)
  };
  const std::string md5 = ChallengeLine({"MD5"});
  const std::string sha256 = ChallengeLine({"SHA-256"});
  const std::string sha512 = ChallengeLine({"SHA-512-256"});
  const std::string unnamed = ChallengeLine({""});
  const std::string basic = "Basic realm=\"pictures\"";
  const Case cases[] = {
      {{basic, md5}, "MD5"},
      {{md5, basic}, "MD5"},
      {{md5, sha256}, "SHA-256"},
      {{sha256, md5}, "SHA-256"},
      {{basic, md5, sha512, sha256}, "SHA-512-256"},
      {{basic, unnamed}, ""},
      // Digest the client cannot answer leaves Basic.
      {{"Digest realm=\"pictures\", nonce=\"n\", algorithm=SHA-1", basic}, "Basic"},
      {{"Digest realm=\"pictures\", nonce=\"n\", qop=\"auth-conf\"", basic}, "Basic"},
      // Two challenges in one field: the Digest one is read up to the next.
      {{md5 + ", Basic realm=\"pictures\""}, "MD5"},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    http->Request()->AuthHandler.reset();
    server.Add(Unauthorized(c.challenges));
    if (c.answered == "Basic") {
      server.Add(Ok("picture"));
    } else {
      server.Add(Judge({c.answered}));
    }
    EXPECT_EQ(Get("/private/"), "picture") << c.challenges[0];
    sent += 2;
    ASSERT_EQ(server.Requests().size(), sent);
    const std::string value = server.Requests()[sent - 1].Header("Authorization");
    if (c.answered == "Basic") {
      EXPECT_EQ(value, "Basic dXNlcjpzZWNyZXQ=");
    } else {
      EXPECT_EQ(SentParams(sent - 1)["algorithm"], c.answered) << value;
    }
  }
}

TEST_F(DigestClientTest, AKeptConnectionCarriesTheNextNonceCountsWithoutANew401) {
  const DigestOffer offer{"SHA-256"};
  server.Add(Unauthorized({ChallengeLine(offer)}));
  for (int i = 0; i < 4; ++i) server.Add(Judge(offer));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Get("/private/" + std::to_string(i) + ".jpg"), "picture");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 5u);
  std::string cnonce;
  for (size_t i = 1; i < r.size(); ++i) {
    EXPECT_EQ(r[i].Connection, 1);
    const auto p = DigestParams(r[i].Header("Authorization"));
    EXPECT_EQ(p.at("nc"), "0000000" + std::to_string(i));
    EXPECT_EQ(p.at("uri"), "/private/" + std::to_string(i - 1) + ".jpg");
    if (i == 1) cnonce = p.at("cnonce");
    EXPECT_EQ(p.at("cnonce"), cnonce);
  }
}

TEST_F(DigestClientTest, AStaleNonceIsAnsweredWithTheNewOneWithoutAsking) {
  DigestOffer first{"MD5", "auth", "old"};
  DigestOffer fresh{"MD5", "auth", "new", ", stale=true"};
  server.Add(Unauthorized({ChallengeLine(first)}));
  server.Add(Judge(first));
  EXPECT_EQ(Get("/private/a"), "picture");
  // The old nonce has expired by the next call.
  server.Add(Unauthorized({ChallengeLine(fresh)}));
  server.Add(Judge(fresh));
  EXPECT_EQ(Get("/private/b"), "picture");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(DigestParams(r[2].Header("Authorization")).at("nonce"), "old");
  EXPECT_EQ(DigestParams(r[2].Header("Authorization")).at("nc"), "00000002");
  const auto p = DigestParams(r[3].Header("Authorization"));
  EXPECT_EQ(p.at("nonce"), "new");
  EXPECT_EQ(p.at("nc"), "00000001");
  EXPECT_NE(p.at("cnonce"), DigestParams(r[2].Header("Authorization")).at("cnonce"));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(http->AuthAttempts, 1);
}

TEST_F(DigestClientTest, AWrongPasswordIsTheAuthorizationFailureAfterTheAttemptLimit) {
  http->Request()->Password = "wrong";
  const DigestOffer offer{"SHA-256"};
  server.Add(Unauthorized({ChallengeLine(offer)}));
  for (int i = 0; i < 6; ++i) server.Add(Judge(offer));
  try {
    Get("/private/");
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 401);
    EXPECT_EQ(e.ErrorBody, "who?");
  }
  // The first request and one for each allowed attempt; each refusal asked
  // the application once before the credentials went again.
  EXPECT_EQ(server.Requests().size(), 1u + static_cast<size_t>(http->AuthRetries));
  EXPECT_EQ(asked, http->AuthRetries - 1);
  EXPECT_EQ(http->AuthAttempts, http->AuthRetries);
}

// A method word of the caller's is the one signed, as the request line
// carries it: short words and ones past the string's inline buffer alike.
TEST_F(DigestClientTest, ACustomMethodIsSignedWithTheWordItSends) {
  const DigestOffer offer{"SHA-256", "auth"};
  const std::string words[] = {"PATCH", "DELETE", "PROPFIND-WITH-A-LONG-EXTENSION-WORD"};
  for (const std::string& word : words) {
    http->Request()->AuthHandler.reset();
    server.Add(Unauthorized({ChallengeLine(offer)}));
    server.Add(Judge(offer));
    TStringStream body("q=1");
    TMemoryStream out;
    http->ExecuteRequest(std::string_view(word), Url("/item"), &body, &out);
    EXPECT_EQ(StreamText(out), "picture") << word;
    const RecordedRequest signed_request = server.Requests().back();
    EXPECT_EQ(signed_request.RequestLine(), word + " /item HTTP/1.1");
    EXPECT_TRUE(Answers(signed_request, offer)) << word;
  }
}

TEST_F(DigestClientTest, APostWithAuthIntSignsItsBody) {
  const DigestOffer offer{"SHA-256", "auth,auth-int"};
  server.Add(Unauthorized({ChallengeLine(offer)}));
  server.Add(Judge(offer, "stored"));
  TStringStream source("name=picture&size=2");
  TMemoryStream body;
  http->ExecuteRequest(rmPost, Url("/upload"), &source, &body);
  EXPECT_EQ(StreamText(body), "stored");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Body, "name=picture&size=2");
  EXPECT_EQ(r[1].Body, "name=picture&size=2");
  EXPECT_EQ(DigestParams(r[1].Header("Authorization")).at("qop"), "auth-int");
}

TEST_F(DigestClientTest, CredentialsStayWithTheirOriginAcrossARedirect) {
  ScriptedServer other;
  http->HandleRedirects = true;
  const DigestOffer offer{"MD5"};
  server.Add(Unauthorized({ChallengeLine(offer)}));
  server.Add(Answer("HTTP/1.1 302 Found", {"Location: " + Url(other, "/elsewhere")}));
  other.Add(Unauthorized({ChallengeLine({"MD5", "auth", "other-nonce"})}));
  try {
    Get("/private/");
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 401);
  }
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_TRUE(DigestParams(server.Requests()[1].Header("Authorization")).count("response"));
  // The other origin saw no credentials, and its challenge got none: the
  // application, asked for it, has none to give.
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization"));
  // Back home, the call's own scheme object is there again.
  EXPECT_NE(dynamic_cast<TIdDigestAuthentication*>(http->Request()->AuthHandler.get()), nullptr);
}

namespace {

class DigestProxyTest : public DigestClientTest {
protected:
  DigestProxyTest() {
    TIdProxyConnectionInfo& proxy = http->ProxyParams();
    proxy.SetProxyServer("127.0.0.1");
    proxy.SetProxyPort(server.Port());
    proxy.ProxyUsername = "user";
    http->Request()->Username.clear();
    http->Request()->Password.clear();
    // The hook clears the proxy password with every 407: the application
    // gives it again.
    http->OnProxyAuthorization = [this](TObject*, TIdAuthentication* AAuth, bool& Handled) {
      ++proxy_asked;
      AAuth->SetLoginPassword(kPassword);
      Handled = true;
    };
  }
  int proxy_asked = 0;
};

std::string ProxyChallenge(const DigestOffer& AOffer) {
  return Answer("HTTP/1.1 407 Proxy Authentication Required", {"Proxy-Authenticate: " + ChallengeLine(AOffer)},
                "who?");
}

Reply JudgeAsProxy(const DigestOffer& AOffer, std::string AAnswer) {
  Reply reply;
  reply.Make = [AOffer, AAnswer](const RecordedRequest& ARequest) {
    return Answers(ARequest, AOffer, "Proxy-Authorization") ? AAnswer : ProxyChallenge(AOffer);
  };
  return reply;
}

}  // namespace

TEST_F(DigestProxyTest, APlainProxyRequestIsSignedWithItsAbsoluteTarget) {
  const DigestOffer offer{"SHA-256"};
  server.Add(ProxyChallenge(offer));
  server.Add(JudgeAsProxy(offer, Ok("through")));
  server.Add(JudgeAsProxy(offer, Ok("again")));
  TMemoryStream body;
  http->GetToStream("http://origin.example:8080/pic.jpg", &body);
  EXPECT_EQ(StreamText(body), "through");
  TMemoryStream second;
  http->GetToStream("http://origin.example:8080/other.jpg", &second);
  EXPECT_EQ(StreamText(second), "again");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_FALSE(r[0].HasHeader("Proxy-Authorization"));
  EXPECT_EQ(DigestParams(r[1].Header("Proxy-Authorization")).at("uri"), "http://origin.example:8080/pic.jpg");
  EXPECT_EQ(DigestParams(r[2].Header("Proxy-Authorization")).at("nc"), "00000002");
  // The origin sees no proxy credentials as its own.
  EXPECT_FALSE(r[1].HasHeader("Authorization"));
  EXPECT_EQ(proxy_asked, 1);
}

TEST_F(DigestProxyTest, TheConnectOfATunnelIsSignedAndAStaleNonceRenewed) {
  http->SetIOHandler(new TIdSSLIOHandlerSocket(http.get()));
  http->ReadTimeout = 300;
  const DigestOffer offer{"MD5-sess"};
  const DigestOffer fresh{"MD5-sess", "auth", "nonce-2", ", stale=true"};
  server.Add(ProxyChallenge(offer));
  server.Add(ProxyChallenge(fresh));
  server.Add(JudgeAsProxy(fresh, "HTTP/1.1 200 Connection established\r\n\r\n"));
  // The tunnel stands; this proxy answers no TLS handshake through it.
  EXPECT_THROW(http->GetToStream("https://origin.example/pic.jpg", nullptr), EIdSSLProtocolReplyError);
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 3u);
  for (const auto& q : r) EXPECT_EQ(q.RequestLine(), "CONNECT origin.example:443 HTTP/1.1");
  EXPECT_FALSE(r[0].HasHeader("Proxy-Authorization"));
  EXPECT_EQ(DigestParams(r[1].Header("Proxy-Authorization")).at("uri"), "origin.example:443");
  EXPECT_TRUE(Answers(r[1], offer, "Proxy-Authorization"));
  EXPECT_TRUE(Answers(r[2], fresh, "Proxy-Authorization"));
  // The stale nonce was renewed with the password at hand.
  EXPECT_EQ(proxy_asked, 1);
}
