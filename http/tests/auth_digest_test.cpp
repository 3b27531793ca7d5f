// The Digest scheme on its own: the worked example of RFC 7616, responses
// for every algorithm, challenge lines, the choice among several challenges,
// and the scheme's steps (nonce counts, stale nonces, refusals, user names).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/IdAuthDigest.h"
#include "http/IdAuthentication.h"
#include "http/tests/DigestTestSupport.h"
#include "platform/Streams.h"

namespace {

// The values of RFC 7616 section 3.9.1.
constexpr const char* kRfcRealm = "http-auth@example.org";
constexpr const char* kRfcNonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
constexpr const char* kRfcClientNonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
constexpr const char* kRfcOpaque = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";

// Offers both auth and auth-int. The requests built from kGetIndex carry no body, and for those
// the scheme picks auth, which is why the expected values below say qop=auth.
std::string RfcChallenge(const std::string& AAlgorithm) {
  return std::string("Digest realm=\"") + kRfcRealm + "\", qop=\"auth, auth-int\", algorithm=" + AAlgorithm +
         ", nonce=\"" + kRfcNonce + "\", opaque=\"" + kRfcOpaque + "\"";
}

// The scheme with client nonces of the test's choosing.
class TFixedNonceDigest : public TIdDigestAuthentication {
public:
  // The response is hashed over the client nonce, so a random one would leave nothing fixed to
  // compare with. The entries are handed out in order: a value of second-cnonce in an answer shows
  // that the scheme drew exactly twice.
  std::vector<std::string> Nonces{kRfcClientNonce, "second-cnonce", "third-cnonce"};
  size_t Used = 0;

protected:
  // A fourth draw from the three entries throws std::out_of_range through at(), so a scheme that
  // draws too often fails the test instead of repeating a nonce.
  std::string NewClientNonce() override { return Nonces.at(Used++); }
};

// Hands over all lines in one SetChallenge call, as the header lines of one server answer. Tests
// call it again on the same object to play the server's next answer.
void Challenge(TIdAuthentication& AAuth, std::initializer_list<std::string> ALines) {
  TIdHeaderList lines;
  for (const std::string& line : ALines) lines.Add(line);
  AAuth.SetChallenge(lines);
}

// The value of one parameter of an Authorization value ("" when absent).
std::string Param(const std::string& AValue, const std::string& AName) {
  const auto params = pixfetch_test::DigestParams(AValue);
  const auto found = params.find(AName);
  // An absent parameter and an empty one both come back as "". Tests that must prove absence
  // search the whole value for the name and its equals sign instead.
  return found == params.end() ? std::string() : found->second;
}

// The third member is the body stream; nullptr stands for a request without one.
const TIdAuthRequest kGetIndex{"GET", "/dir/index.html", nullptr};

}  // namespace

// Compares the whole header value, so the order of the parameters and which of them are quoted
// count too: algorithm, nc and qop go without quotes. Both cases use a new scheme object, so each
// starts at nc=00000001 with the first client nonce.
TEST(DigestRfcExample, MD5AndSHA256AuthorizationsAreTheDocumentsByteForByte) {
  struct Case {
    const char* algorithm;
    const char* response;
  };
  const Case cases[] = {
      {"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
      {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
  };
  for (const Case& c : cases) {
    TFixedNonceDigest auth;
    auth.SetLoginName("Mufasa");
    auth.SetLoginPassword("Circle of Life");
    Challenge(auth, {RfcChallenge(c.algorithm)});
    // Proceed comes after the login and the challenge and before PrepareRequest. Its answer says
    // whether there is enough to send, and the ASSERT ends the test here if there is not.
    ASSERT_EQ(auth.Proceed(), naSendRequest) << c.algorithm;
    auth.PrepareRequest(kGetIndex);
    const std::string expected = std::string("Digest username=\"Mufasa\", realm=\"http-auth@example.org\", ") +
                                 "uri=\"/dir/index.html\", algorithm=" + c.algorithm +
                                 ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", nc=00000001, " +
                                 "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", qop=auth, " +
                                 "response=\"" + c.response + "\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
    EXPECT_EQ(auth.AuthorizationValue(), expected);
  }
}

TEST(DigestRfcExample, BothChallengesOfTheExampleGiveTheSHA256Answer) {
  // The document's server offers SHA-256 first and MD5 second; the order
  // does not matter, the stronger hash does.
  TFixedNonceDigest auth;
  auth.SetLoginName("Mufasa");
  auth.SetLoginPassword("Circle of Life");
  // MD5 is put first, the reverse of the document's order, so a scheme that simply took the first
  // line would answer with MD5 and fail.
  Challenge(auth, {RfcChallenge("MD5"), RfcChallenge("SHA-256")});
  ASSERT_EQ(auth.Proceed(), naSendRequest);
  auth.PrepareRequest(kGetIndex);
  EXPECT_EQ(Param(auth.AuthorizationValue(), "algorithm"), "SHA-256");
  EXPECT_EQ(Param(auth.AuthorizationValue(), "response"),
            "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
}

// Calls DigestResponse directly, with no scheme object and no challenge, so a failure here lies in
// the hashing and not in parsing or in the choice of qop.
TEST(DigestResponse, EveryAlgorithmAndQopMatchesAnIndependentComputation) {
  struct Case {
    TIdDigestAlgorithm algorithm;
    // The -sess variant: the hash of user, realm and password is hashed once more with the nonce
    // and the client nonce, so the same login gives another response.
    bool session;
    const char* qop;
    const char* method;
    const char* body;
    // The count as text, eight hexadecimal digits in lower case: 0000000a is the tenth request. It
    // is empty in the rows without a qop, because that older form hashes neither a count nor a
    // client nonce.
    const char* nc;
    const char* response;
  };
  // The RFC example's user, realm, password, nonces and uri; the responses
  // were computed with Python's hashlib from the formulas of RFC 7616.
  const Case cases[] = {
      {daMD5, false, "auth", "GET", "", "0000000a", "c6c7fe4805f94693cf246790d3b2afe2"},
      {daMD5, false, "auth-int", "POST", "picture=1", "00000002", "8dac588984c2c3dc43172edf05b57857"},
      {daMD5, false, "", "GET", "", "", "7b2cc3b30e75b4777ea31027084363fd"},
      {daMD5, true, "auth", "GET", "", "00000001", "e783283f46242139c486a698fec7211d"},
      {daMD5, true, "auth-int", "POST", "picture=1", "00000002", "f0bef560753202eb7883c453e60d4827"},
      {daSHA256, false, "auth", "GET", "", "0000000a",
       "cddf2409d2a4c6074569add83c268fa4d086f93f679e085f4c16c77bc05624bb"},
      {daSHA256, false, "auth-int", "POST", "picture=1", "00000002",
       "c343e8ae5d3e92e4b8b19d3fcd76cd7c787a1f7e27200701c3a25eab98d8dac7"},
      {daSHA256, false, "", "GET", "", "", "a1306b0595a6c7fe96c448631fb5cfbd5107bd1fe1da729d978dd7446b812363"},
      {daSHA256, true, "auth", "GET", "", "00000001",
       "2fd51b3a77ad75bad6afad6003e818d767133c46d9e2749e7f5232ae1ea3efd7"},
      {daSHA512_256, false, "auth", "GET", "", "00000001",
       "430d05014cecc49cab6fbe03176d41a1da86cbfe24a16580e22aaad928d960d0"},
      {daSHA512_256, false, "auth-int", "POST", "picture=1", "00000002",
       "0476390d54914387261e747e9a0c41fca540152012fede9368356de0d9ffa722"},
      {daSHA512_256, false, "", "GET", "", "", "93e9122020ea0624d2ca801426d5bfbeb93d10ff4cc24cb410af3920fa4730e7"},
      {daSHA512_256, true, "auth", "GET", "", "0000000a",
       "73747da795ce1642caaf990c17b6ab87cf7211fbde06ada3fcecdb17d07c0fc8"},
      {daSHA512_256, true, "auth-int", "POST", "picture=1", "00000002",
       "47a9570a0d07f67359561f460450b093245e83499d357ec98eec1b573425cd2a"},
  };
  for (const Case& c : cases) {
    TIdDigestInput in;
    in.Algorithm = c.algorithm;
    in.Session = c.session;
    in.Username = "Mufasa";
    in.Realm = kRfcRealm;
    in.Password = "Circle of Life";
    in.Nonce = kRfcNonce;
    in.ClientNonce = kRfcClientNonce;
    in.NonceCount = c.nc;
    in.Qop = c.qop;
    in.Method = c.method;
    in.Uri = "/dir/index.html";
    // The body is hashed with the same algorithm as the response, and an empty body is hashed as
    // well. Only auth-int takes this hash into the response; for auth and for no qop it is set but
    // must not change the result.
    const std::string body_hash = DigestHash(c.algorithm, c.body);
    in.BodyHash = body_hash;
    EXPECT_EQ(DigestResponse(in), c.response) << c.algorithm << " sess " << c.session << " qop " << c.qop;
  }
  // Checks the hash function alone on empty input. SHA-512/256 starts from its own initial values,
  // so a SHA-512 result cut to 256 bits would not match.
  EXPECT_EQ(DigestHash(daSHA512_256, ""), "c672b8d1ef56ed28ab87c3622c5114069bdd3ad7b8f9737498d0c01ecef0967a");
}

// Runs each line through both ParseDigestChallenge and ChallengeStrength, which have to agree: a
// line that one accepts and the other refuses could be chosen and then not answered.
TEST(DigestChallenge, LinesAreReadOrRefusedAsAnswerable) {
  struct Case {
    const char* line;
    // When false, the remaining members are only fillers: the loop goes on to the next line before
    // it compares them.
    bool answerable;
    TIdDigestAlgorithm algorithm;
    bool session;
    const char* realm;
    const char* nonce;
  };
  // The accepted lines show that scheme and parameter names match in any case, that a missing
  // algorithm means MD5, that values may stand without quotes, and that a comma inside quotes
  // belongs to the value, as in the nonce n,1. The refused ones lack a nonce, name an unknown
  // algorithm, offer no known qop or belong to another scheme.
  const Case cases[] = {
      {"Digest realm=\"r\", nonce=\"n\"", true, daMD5, false, "r", "n"},
      {"digest REALM=\"r\",NONCE=n,ALGORITHM=md5-SESS", true, daMD5, true, "r", "n"},
      {"Digest realm=\"a \\\"quoted\\\" realm\", nonce=\"n,1\", qop=\"auth\"", true, daMD5, false,
       "a \"quoted\" realm", "n,1"},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256-sess", true, daSHA256, true, "r", "n"},
      {"Digest  realm = \"r\" ,  nonce = \"n\" , algorithm = SHA-512-256", true, daSHA512_256, false, "r", "n"},
      // A second challenge on the same line ends the first one.
      {"Digest realm=\"r\", nonce=\"n\", Basic realm=\"b\"", true, daMD5, false, "r", "n"},
      {"Digest realm=\"r\"", false, daMD5, false, "", ""},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-1", false, daMD5, false, "", ""},
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-conf\"", false, daMD5, false, "", ""},
      {"DigestX realm=\"r\", nonce=\"n\"", false, daMD5, false, "", ""},
      {"Basic realm=\"r\", nonce=\"n\"", false, daMD5, false, "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<TIdDigestChallenge> read = ParseDigestChallenge(c.line);
    ASSERT_EQ(read.has_value(), c.answerable) << c.line;
    // A strength above 1 marks a Digest line that can be answered; a line that cannot be parsed
    // must stay at 1 or below.
    EXPECT_EQ(TIdDigestAuthentication::ChallengeStrength(c.line) > 1, c.answerable) << c.line;
    if (!read) continue;
    EXPECT_EQ(read->Algorithm, c.algorithm) << c.line;
    EXPECT_EQ(read->Session, c.session) << c.line;
    EXPECT_EQ(read->Realm, c.realm) << c.line;
    EXPECT_EQ(read->Nonce, c.nonce) << c.line;
  }
  // All the optional parameters at once, with auth-int ahead of auth and TRUE in capitals, to show
  // that neither order nor case matters.
  const auto full = ParseDigestChallenge(
      "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int, auth\", stale=TRUE, userhash=true, charset=UTF-8, opaque=\"\"");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->QopAuth && full->QopAuthInt && full->Stale && full->UserHash && full->Utf8);
  // An opaque that is present but empty is kept apart from a missing one, so the optional must
  // hold a value here, and that value is the empty string.
  ASSERT_TRUE(full->Opaque.has_value());
  EXPECT_EQ(*full->Opaque, "");
}

TEST(DigestChallenge, TheStrongestAnswerableSchemeIsChosen) {
  // Schemes are compared by class, not by name; nullptr stands for no usable scheme.
  const TIdAuthenticationClass digest = AuthenticationClassOf<TIdDigestAuthentication>();
  const TIdAuthenticationClass basic = AuthenticationClassOf<TIdBasicAuthentication>();
  EXPECT_EQ(FindAuthScheme("Digest"), digest);
  EXPECT_EQ(FindAuthScheme("DIGEST"), digest);
  struct Case {
    std::vector<std::string> lines;
    TIdAuthenticationClass chosen;
  };
  // The first two rows swap the order of the lines and expect the same choice. A Digest line with
  // an unknown algorithm or qop loses to Basic although Digest is otherwise stronger, and with
  // nothing answerable, or no lines at all, the result is nullptr.
  const Case cases[] = {
      {{"Basic realm=\"b\"", "Digest realm=\"d\", nonce=\"n\""}, digest},
      {{"Digest realm=\"d\", nonce=\"n\"", "Basic realm=\"b\""}, digest},
      {{"Basic realm=\"b\"", "Digest realm=\"d\", nonce=\"n\", algorithm=SHA-1"}, basic},
      {{"Digest realm=\"d\", nonce=\"n\", qop=\"auth-conf\"", "Basic realm=\"b\""}, basic},
      {{"Digest realm=\"d\""}, nullptr},
      {{"Negotiate", "NTLM"}, nullptr},
      {{"Negotiate", "Basic realm=\"b\""}, basic},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    TIdHeaderList lines;
    for (const std::string& line : c.lines) lines.Add(line);
    EXPECT_EQ(StrongestAuthScheme(lines), c.chosen) << (c.lines.empty() ? "" : c.lines[0]);
  }
  TIdHeaderList mix;
  mix.Add("Basic realm=\"b\"");
  mix.Add("Digest realm=\"d\", nonce=\"n\"");
  // The filter is asked by scheme name and comes before strength: with only Basic let through,
  // Basic wins although the Digest line could be answered. A filter that refuses everything leaves
  // nullptr.
  EXPECT_EQ(StrongestAuthScheme(mix, [](std::string_view s) { return s == "Basic"; }), basic);
  EXPECT_EQ(StrongestAuthScheme(mix, [](std::string_view) { return false; }), nullptr);
}

TEST(DigestSteps, TheNonceCountGoesUpPerRequestAndANewNonceStartsAgain) {
  TFixedNonceDigest auth;
  auth.SetLoginName("Mufasa");
  auth.SetLoginPassword("Circle of Life");
  // No challenge yet: no value.
  auth.PrepareRequest(kGetIndex);
  // This early call must leave no trace either: the first request after the challenge still gets
  // count 1 and the first client nonce.
  EXPECT_EQ(auth.AuthorizationValue(), "");

  Challenge(auth, {RfcChallenge("MD5")});
  ASSERT_EQ(auth.Proceed(), naSendRequest);
  // The client nonce belongs to the server's nonce, not to the single request: nc rises from 1 to
  // 3 while cnonce stays the first entry.
  for (const char* nc : {"00000001", "00000002", "00000003"}) {
    auth.PrepareRequest(kGetIndex);
    EXPECT_EQ(Param(auth.AuthorizationValue(), "nc"), nc);
    EXPECT_EQ(Param(auth.AuthorizationValue(), "cnonce"), kRfcClientNonce);
  }
  // Recomputes the third response with nc 00000003, which proves that the raised count goes into
  // the hash and not only into the nc parameter. BodyHash may be empty because qop auth does not
  // use it.
  EXPECT_EQ(Param(auth.AuthorizationValue(), "response"), DigestResponse({.Algorithm = daMD5,
                                                                           .Username = "Mufasa",
                                                                           .Realm = kRfcRealm,
                                                                           .Password = "Circle of Life",
                                                                           .Nonce = kRfcNonce,
                                                                           .NonceCount = "00000003",
                                                                           .ClientNonce = kRfcClientNonce,
                                                                           .Qop = "auth",
                                                                           .Method = "GET",
                                                                           .Uri = "/dir/index.html",
                                                                           .BodyHash = ""}));

  // The server's new nonce, marked stale: the credentials go again at once,
  // counted from 1 with a new client nonce.
  Challenge(auth, {"Digest realm=\"http-auth@example.org\", qop=\"auth\", nonce=\"fresh\", stale=true"});
  // No login is set again in between: a stale nonce says nothing against the credentials, so the
  // application is not asked.
  EXPECT_EQ(auth.Proceed(), naSendRequest);
  auth.PrepareRequest(kGetIndex);
  EXPECT_EQ(Param(auth.AuthorizationValue(), "nonce"), "fresh");
  EXPECT_EQ(Param(auth.AuthorizationValue(), "nc"), "00000001");
  EXPECT_EQ(Param(auth.AuthorizationValue(), "cnonce"), "second-cnonce");
  // Without an algorithm in the challenge none is named in the answer, and
  // without an opaque none is echoed.
  EXPECT_EQ(auth.AuthorizationValue().find("algorithm="), std::string::npos);
  EXPECT_EQ(auth.AuthorizationValue().find("opaque="), std::string::npos);
}

TEST(DigestSteps, ARefusalAsksTheApplicationOnceAndAMissingNameAlways) {
  TFixedNonceDigest auth;
  Challenge(auth, {RfcChallenge("MD5")});
  // Without a user name there is nothing to send, so asking once does not use up the question: the
  // second Proceed asks again.
  EXPECT_EQ(auth.Proceed(), naAskApplication);
  EXPECT_EQ(auth.Proceed(), naAskApplication);
  auth.SetLoginName("Mufasa");
  auth.SetLoginPassword("wrong");
  EXPECT_EQ(auth.Proceed(), naSendRequest);
  // This request with the wrong password uses up count 1 of the nonce.
  auth.PrepareRequest(kGetIndex);

  // The same nonce again, not stale: the credentials were refused.
  Challenge(auth, {RfcChallenge("MD5")});
  EXPECT_EQ(auth.Proceed(), naAskApplication);
  auth.SetLoginPassword("Circle of Life");
  EXPECT_EQ(auth.Proceed(), naSendRequest);
  auth.PrepareRequest(kGetIndex);
  // The server sent the same nonce again, so its count goes on across the refusal and the new
  // password; starting again at 00000001 would repeat a count the server has already seen.
  EXPECT_EQ(Param(auth.AuthorizationValue(), "nc"), "00000002");

  // A taken-away password (the proxy hook clears it) is asked for once.
  auth.Restart();
  auth.SetLoginPassword("");
  Challenge(auth, {"Digest realm=\"r\", nonce=\"n\", stale=true"});
  // The empty password is asked for once. When the application leaves it empty, the second Proceed
  // takes that as its answer and sends. The user name must have survived Restart, since a missing
  // one would be asked for again.
  EXPECT_EQ(auth.Proceed(), naAskApplication);
  EXPECT_EQ(auth.Proceed(), naSendRequest);

  // No Digest challenge at all: nothing to answer.
  Challenge(auth, {"Basic realm=\"b\""});
  // A login is at hand, but the scheme cannot answer a Basic line, so it gives up rather than
  // asking.
  EXPECT_EQ(auth.Proceed(), naGiveUp);
}

namespace {

// A body that, when one way, cannot go back to its start.
class TBodyStream : public TStringStream {
public:
  TBodyStream(std::string AText, bool AOneWay) : TStringStream(std::move(AText)), one_way_(AOneWay) {}
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    // Refuses any seek counted from the start, even to the present position. Seeks from the
    // current position or the end still work, so the stream can tell where it stands and how long
    // it is.
    if (one_way_ && AOrigin == TSeekOrigin::soBeginning) throw EStreamError("no way back");
    return TStringStream::Seek(AOffset, AOrigin);
  }

private:
  bool one_way_;
};

}  // namespace

TEST(DigestSteps, QopIsChosenByWhatTheServerTakesAndWhetherTheBodyCanBeReadAgain) {
  struct Case {
    const char* qop_offer;  // nullptr: no qop (the first design)
    bool body;
    bool one_way;
    const char* qop_sent;
  };
  // auth-int is preferred when it is offered and there is a body that can be rewound, since
  // hashing reads the body before it is sent. A one-way body falls back to auth. When auth-int is
  // the only offer and there is no body, the empty body is hashed.
  const Case cases[] = {
      {"auth", true, false, "auth"},
      {"auth,auth-int", false, false, "auth"},
      {"auth,auth-int", true, false, "auth-int"},
      {"auth,auth-int", true, true, "auth"},
      {"auth-int", false, false, "auth-int"},
      {nullptr, true, false, ""},
  };
  for (const Case& c : cases) {
    TFixedNonceDigest auth;
    auth.SetLoginName("Mufasa");
    auth.SetLoginPassword("Circle of Life");
    std::string line = "Digest realm=\"r\", nonce=\"n\"";
    // For nullptr the parameter is left out entirely, which is not the same as sending an empty
    // qop.
    if (c.qop_offer != nullptr) line += std::string(", qop=\"") + c.qop_offer + "\"";
    Challenge(auth, {line});
    ASSERT_EQ(auth.Proceed(), naSendRequest);
    // Built in every case, but passed on only when the case has a body; the request holds just a
    // pointer, so the stream has to outlive PrepareRequest.
    TBodyStream body("picture=1", c.one_way);
    auth.PrepareRequest({"POST", "/up", c.body ? &body : nullptr});
    const std::string value = auth.AuthorizationValue();
    EXPECT_EQ(Param(value, "qop"), c.qop_sent) << line;
    // Without a qop the count and client nonce are empty, as the older form does not hash them.
    // BodyHash is filled in for every case, though it only matters where auth-int was sent.
    const std::string want = DigestResponse({.Algorithm = daMD5,
                                             .Username = "Mufasa",
                                             .Realm = "r",
                                             .Password = "Circle of Life",
                                             .Nonce = "n",
                                             .NonceCount = c.qop_offer ? "00000001" : "",
                                             .ClientNonce = c.qop_offer ? kRfcClientNonce : "",
                                             .Qop = c.qop_sent,
                                             .Method = "POST",
                                             .Uri = "/up",
                                             .BodyHash = DigestHash(daMD5, c.body ? "picture=1" : "")});
    EXPECT_EQ(Param(value, "response"), want) << line;
    // Param would give "" for an empty parameter as well, so the text itself is searched to show
    // that neither name was sent.
    if (c.qop_offer == nullptr) {
      EXPECT_EQ(value.find("nc="), std::string::npos);
      EXPECT_EQ(value.find("cnonce="), std::string::npos);
    }
    // The body stands at its start for sending after it was hashed.
    if (std::string(c.qop_sent) == "auth-int" && c.body) {
      EXPECT_EQ(body.Position(), 0);
    }
  }
}

// Covers the three forms of the user name: hashed when the server asks for userhash, extended and
// percent-encoded when the name is not plain ASCII and the server takes UTF-8, and otherwise a
// quoted string with a backslash before each quote and backslash.
TEST(DigestSteps, UserNamesGoHashedExtendedOrQuoted) {
  struct Case {
    const char* user;
    const char* extra;  // challenge parameters
    const char* expected;
  };
  // A \x escape takes in every hex digit that follows, so these names work only because s and n
  // are not hex digits; a letter from a to f there would need the literal split. In the encoded
  // form the bytes C3 A4 become %C3%A4 and the space %20.
  const Case cases[] = {
      {"Mufasa", "", "username=\"Mufasa\""},
      {"say \"hi\"\\", "", "username=\"say \\\"hi\\\"\\\\\""},
      // "Jäsøn Doe" in UTF-8: percent-encoded when the server takes UTF-8,
      // as it is otherwise.
      {"J\xC3\xA4s\xC3\xB8n Doe", ", charset=UTF-8", "username*=UTF-8''J%C3%A4s%C3%B8n%20Doe"},
      {"J\xC3\xA4s\xC3\xB8n Doe", "", "username=\"J\xC3\xA4s\xC3\xB8n Doe\""},
      // H("Mufasa:r") in SHA-512/256, computed with Python's hashlib.
      {"Mufasa", ", algorithm=SHA-512-256, userhash=true, charset=UTF-8",
       "username=\"ca3e0c38124ff832d24795fb218ce3fd0b48c06f992a6539f6334036224ce5fb\""},
  };
  for (const Case& c : cases) {
    TFixedNonceDigest auth;
    auth.SetLoginName(c.user);
    auth.SetLoginPassword("pw");
    Challenge(auth, {std::string("Digest realm=\"r\", nonce=\"n\", qop=\"auth\"") + c.extra});
    ASSERT_EQ(auth.Proceed(), naSendRequest);
    auth.PrepareRequest(kGetIndex);
    const std::string value = auth.AuthorizationValue();
    // rfind with position 0 matches only at the very start, so the name has to be the first
    // parameter, with realm and uri right behind it.
    EXPECT_EQ(value.rfind(std::string("Digest ") + c.expected + ", realm=\"r\", uri=", 0), 0u) << value;
    // userhash=true must go back exactly when the challenge asked for it, because the server needs
    // it to know that the name is a hash.
    EXPECT_EQ(value.find("userhash=true") != std::string::npos, std::string(c.extra).find("userhash") != std::string::npos);
  }
}
