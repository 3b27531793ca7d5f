// The request line the client sends for a URL or a redirect target, byte
// for byte against a scripted server: every byte RFC 3986 does not allow
// in a path or query goes percent-encoded (an escape that is one stays), a
// query keeps its backslashes, the fragment never goes out; a host that is
// not ASCII or an authority with more than one "@" is refused before
// anything is sent. Then what the client does with a redirect without a
// target and with one to a scheme it does not fetch.
#include <gtest/gtest.h>

#include <string>

#include "http/tests/ClientTestSupport.h"

using namespace pixfetch_test;
using namespace std::string_literals;

namespace {

struct TargetCase {
  std::string Url;     // "ORIGIN" stands for the scripted server's http://127.0.0.1:PORT
  std::string Target;  // the request line's target, or empty when refused
  std::string Error;   // EIdHTTPInvalidRequest's message when refused
};

std::string Filled(std::string AText, const std::string& AOrigin) {
  const size_t at = AText.find("ORIGIN");
  if (at != std::string::npos) AText.replace(at, 6, AOrigin);
  return AText;
}

const std::string kNotAscii = "The host name \"b\xc3\xbc" "cher.example\" is not ASCII: give it in its IDNA form (xn--...)";
const std::string kSeveralAt = "The URL's authority holds more than one \"@\" (a user name or password cannot hold one)";

const TargetCase kTargetCases[] = {
    // 8-bit bytes and the bytes RFC 3986 allows in neither path nor query.
    {"ORIGIN/\xc3\xa9t\xc3\xa9.jpg", "/%C3%A9t%C3%A9.jpg", ""},
    {"ORIGIN/a\"<>^`{|}", "/a%22%3C%3E%5E%60%7B%7C%7D", ""},
    {"ORIGIN/q?a=\"<>^`{|}\xff", "/q?a=%22%3C%3E%5E%60%7B%7C%7D%FF", ""},
    {"ORIGIN/a b/c\td\x01?q=x y", "/a%20b/c%09d%01?q=x%20y", ""},
    // An escape stays as written; a "%" that starts none is escaped itself.
    {"ORIGIN/already%20encoded%C3%A9?k=%2F", "/already%20encoded%C3%A9?k=%2F", ""},
    {"ORIGIN/%zz%4%", "/%25zz%254%25", ""},
    // What the RFC allows goes as it is.
    {"ORIGIN/~u/a-b_c.d!$&'()*+,;=:@/x?y=/?:@!$'()*+,;", "/~u/a-b_c.d!$&'()*+,;=:@/x?y=/?:@!$'()*+,;", ""},
    {"ORIGIN/[a]?[b]", "/[a]?[b]", ""},
    // Backslashes: slashes in the path, data in the query.
    {"ORIGIN/q?x=\\", "/q?x=%5C", ""},
    {"ORIGIN/a\\b?c\\d", "/a/b?c%5Cd", ""},
    // The fragment never goes out, whatever it holds.
    {"ORIGIN/photo.jpg#/.bashrc", "/photo.jpg", ""},
    {"ORIGIN/p?q#f?g\\h", "/p?q", ""},
    // Hosts: only ASCII, and only one "@" in the authority.
    {"http://b\xc3\xbc" "cher.example/", "", kNotAscii},
    {"http://::@c@d:2/", "", kSeveralAt},
    {"https://@a@b@host:800/", "", kSeveralAt},
    {"http://user:p@ss@host/", "", kSeveralAt},
    {"http://h<x>/", "", "Invalid character in the host name \"h<x>\""},
};

TEST_F(ClientTest, ComposedTargetsAreTheRequestLine) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());
  size_t sent = 0;
  for (const TargetCase& c : kTargetCases) {
    const std::string url = Filled(c.Url, origin);
    SCOPED_TRACE(url);
    TMemoryStream body;
    if (c.Error.empty()) {
      server.Add(Ok("x"));
      ASSERT_NO_THROW(http->GetToStream(url, &body));
      ASSERT_TRUE(server.WaitForRequests(++sent));
      EXPECT_EQ(server.Requests().back().RequestLine(), "GET " + c.Target + " HTTP/1.1");
    } else {
      try {
        http->GetToStream(url, &body);
        ADD_FAILURE() << "no error";
      } catch (const EIdHTTPInvalidRequest& e) {
        EXPECT_EQ(e.Message(), c.Error);
      }
    }
  }
  // Nothing of a refused URL went out, and the good ones shared one
  // connection.
  EXPECT_EQ(server.Requests().size(), sent);
  EXPECT_EQ(server.Connections(), 1);
}

// A redirect target is composed as a caller's URL is.
TEST_F(ClientTest, RedirectTargetsAreEncodedAndKeepTheirQuery) {
  http->HandleRedirects = true;
  const char* const locations[] = {"/\xc3\xa9", "/q?x=\\", "/r?a=<b>#frag", "/s%41%"};
  const char* const lines[] = {"GET /%C3%A9 HTTP/1.1", "GET /q?x=%5C HTTP/1.1", "GET /r?a=%3Cb%3E HTTP/1.1",
                               "GET /s%41%25 HTTP/1.1"};
  for (const char* location : locations) {
    server.Add(Answer("HTTP/1.1 302 Found", {std::string("Location: ") + location}, ""));
    server.Add(Ok("there"));
    EXPECT_EQ(Get("/start"), "there");
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 8u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(requests[2 * i + 1].RequestLine(), lines[i]);
}

// Through a plain proxy the absolute target is encoded the same way, and a
// tunnel to an authority with two "@" is never asked for.
TEST_F(ClientTest, ProxyTargetsAreEncodedAndBadAuthoritiesNeverReachTheProxy) {
  http->ProxyParams().SetProxyServer("127.0.0.1");
  http->ProxyParams().SetProxyPort(server.Port());
  server.Add(Ok("proxied"));
  TMemoryStream body;
  http->GetToStream("http://origin.example/\xc3\xa9?x=\\#f", &body);
  EXPECT_EQ(server.Requests()[0].RequestLine(), "GET http://origin.example:80/%C3%A9?x=%5C HTTP/1.1");
  EXPECT_THROW(http->GetToStream("https://@a@b@host:800/", &body), EIdHTTPInvalidRequest);
  EXPECT_EQ(server.Requests().size(), 1u);
}

// An empty Location is no redirect: RFC 3986 would resolve it to the
// current URL, but the client (as curl) does not follow it; the 302 is the
// status error, naming the missing target. A target that leads back to the
// same URL is followed until the redirect limit.
TEST_F(ClientTest, EmptyLocationIsNotFollowed) {
  http->HandleRedirects = true;
  server.Add("HTTP/1.1 302 Found\r\nLocation:  \r\nContent-Length: 4\r\n\r\nnone");
  server.Add(Ok("after"));
  TMemoryStream body;
  try {
    http->GetToStream(Url("/here"), &body);
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 302);
    EXPECT_EQ(e.Message(), "Redirect without a target (an empty \"Location\"): HTTP/1.1 302 Found");
    EXPECT_EQ(e.ErrorBody, "none");
  }
  EXPECT_EQ(StreamText(body), "");
  EXPECT_EQ(Get("/next"), "after");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].RequestLine(), "GET /next HTTP/1.1");

  http->RedirectMaximum = 2;
  for (int i = 0; i < 2; ++i) server.Add(Answer("HTTP/1.1 302 Found", {"Location: " + Url("/self")}, ""));
  try {
    Get("/self");
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.Message(), "Redirect limit of 2 reached: HTTP/1.1 302 Found");
  }
  EXPECT_EQ(server.Requests().size(), 4u);
}

// The error of a redirect the client cannot follow names the scheme.
TEST_F(ClientTest, RedirectToAnUnsupportedSchemeNamesIt) {
  http->HandleRedirects = true;
  server.Add(Answer("HTTP/1.1 301 Moved", {"Location: ftp://files.example/a.jpg"}, ""));
  try {
    Get("/a.jpg");
    FAIL() << "no error";
  } catch (const EIdUnknownProtocol& e) {
    EXPECT_EQ(e.Message(), "Unsupported protocol \"ftp\": only http and https are fetched");
  }
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
