// Where a URL or a redirect target leads: every URL is resolved against the
// current target as RFC 3986 resolves a reference against its base, and the
// request line never carries a fragment or dot segments. First the
// composition step alone, then a scripted server for the hops between
// origins, then nginx answering 302 with each normal example of RFC 3986
// section 5.4.1 against the base http://127.0.0.1:PORT/b/c/d;p?q.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "http/tests/ClientTestSupport.h"
#include "http/tests/NginxPeer.h"

using namespace pixfetch_test;

namespace {

enum class Outcome { Sent, UnknownProtocol, NoHost };

struct ComposeCase {
  const char* Base;       // the URL of the call before
  const char* Reference;  // the URL or redirect target resolved against it
  Outcome Result;
  const char* Line;       // the request target (unused when refused)
  const char* Host;       // the "Host" value (unused when refused)
  const char* Scheme;     // the target's scheme afterwards
};

const ComposeCase kComposeCases[] = {
    // A caller's absolute URL loses only its fragment and dot segments.
    {"http://h/x", "http://h:81/a/./b/../c#frag", Outcome::Sent, "/a/c", "h:81", "http"},
    {"http://h/x", "http://h/a/b#f/../c?d", Outcome::Sent, "/a/b", "h", "http"},
    {"http://h/x", "http://h/p?x#y?z", Outcome::Sent, "/p?x", "h", "http"},
    {"http://h/x", "http://h/../../g", Outcome::Sent, "/g", "h", "http"},
    {"http://h/x", "http://h", Outcome::Sent, "/", "h", "http"},
    {"http://h/x", "http://h/p?", Outcome::Sent, "/p?", "h", "http"},
    {"http://h/x", "http://h/cgi/x=1/../y", Outcome::Sent, "/cgi/y", "h", "http"},
    {"http://h/x", "http:\\\\h\\a\\.\\b", Outcome::Sent, "/a/b", "h", "http"},
    {"http://h/x", "HTTPS://s/p", Outcome::Sent, "/p", "s:443", "HTTPS"},
    // Relative URLs and targets continue from the current one.
    {"http://h:8080/b/c/d;p?q", "?y", Outcome::Sent, "/b/c/d;p?y", "h:8080", "http"},
    {"http://h:8080/b/c/d;p?q", "#s", Outcome::Sent, "/b/c/d;p?q", "h:8080", "http"},
    {"http://h:8080/b/c/d;p?q", "", Outcome::Sent, "/b/c/d;p?q", "h:8080", "http"},
    {"http://h:8080/b/c/d;p?q", "g/./h", Outcome::Sent, "/b/c/g/h", "h:8080", "http"},
    {"http://h:8080/b/c/d;p?q", "../../../../g", Outcome::Sent, "/g", "h:8080", "http"},
    {"http://h:8080/b/c/d;p?q", "..\\g", Outcome::Sent, "/b/g", "h:8080", "http"},
    {"https://h/b/c", "g", Outcome::Sent, "/b/g", "h:443", "https"},
    // The query that the parser reads from an "=" is part of the base's path.
    {"http://h/cgi/x=1/y", "z", Outcome::Sent, "/cgi/x=1/z", "h", "http"},
    // A network-path reference names a host and port in the current scheme;
    // without a port it has the scheme's own, not the current target's.
    {"https://h:444/b/c", "//other:81/x#f", Outcome::Sent, "/x", "other:81", "https"},
    {"https://h:444/b/c", "//other", Outcome::Sent, "/", "other:443", "https"},
    {"http://h:8080/b/c", "//other/x", Outcome::Sent, "/x", "other", "http"},
    // A scheme makes a reference absolute. The one of the current target
    // reads as relative, whatever its case; another needs its "//" host.
    {"http://h/b/c/d;p?q", "http:g", Outcome::Sent, "/b/c/g", "h", "http"},
    {"http://h/b/c/d;p?q", "HTTP:g?y", Outcome::Sent, "/b/c/g?y", "h", "http"},
    {"http://h/b/c/d;p?q", "https:g", Outcome::NoHost, nullptr, nullptr, "https"},
    {"http://h/b/c/d;p?q", "http:///x", Outcome::NoHost, nullptr, nullptr, "http"},
    // Only http and https are fetched, with or without a port; the target
    // stays as it was.
    {"http://h/b/c/d;p?q", "g:h", Outcome::UnknownProtocol, nullptr, nullptr, "http"},
    {"http://h/b/c/d;p?q", "ftp://h:21/x", Outcome::UnknownProtocol, nullptr, nullptr, "http"},
    // Not a scheme: a first segment with a blank, or one led by a digit.
    {"http://h/b/c/d;p?q", "a b:c", Outcome::Sent, "/b/c/a%20b:c", "h", "http"},
    {"http://h/b/c/d;p?q", "1x:y", Outcome::Sent, "/b/c/1x:y", "h", "http"},
};

TEST(RedirectTargets, ComposeTable) {
  for (const ComposeCase& c : kComposeCases) {
    SCOPED_TRACE(std::string(c.Base) + " + '" + c.Reference + "'");
    ComposeProbe probe;
    probe.Compose(c.Base);
    const std::string baseDirectory = probe.TargetURI().Directory;
    switch (c.Result) {
      case Outcome::Sent:
        ASSERT_NO_THROW(probe.Compose(c.Reference));
        EXPECT_EQ(probe.Request()->RequestURI, c.Line);
        EXPECT_EQ(probe.Request()->Host, c.Host);
        break;
      case Outcome::UnknownProtocol:
        EXPECT_THROW(probe.Compose(c.Reference), EIdUnknownProtocol);
        EXPECT_EQ(probe.TargetURI().HostName, "h");
        EXPECT_EQ(probe.TargetURI().Directory, baseDirectory);
        break;
      case Outcome::NoHost:
        try {
          probe.Compose(c.Reference);
          ADD_FAILURE() << "no error";
        } catch (const EIdURIException& e) {
          EXPECT_EQ(e.Message(), "Host field is empty");
        }
        break;
    }
    EXPECT_EQ(probe.TargetURI().Scheme, c.Scheme);
  }
}

TEST(RedirectTargets, OptionsStarStaysTheWholeTarget) {
  ComposeProbe probe;
  probe.Compose("http://h/b/c");
  probe.Request()->Verb = rmOptions;
  probe.Compose("*");
  EXPECT_EQ(probe.Request()->RequestURI, "*");
}

// A network-path target leads to another port in the current scheme, and the
// credentials of the first origin stay there.
TEST_F(ClientTest, NetworkPathRedirectGoesToItsHostAndPortWithoutCredentials) {
  ScriptedServer other;
  http->HandleRedirects = true;
  UseBasicCredentials(*http->Request(), "user", "secret");
  server.Add(Answer("HTTP/1.1 302 Found",
                    {"Location: //127.0.0.1:" + std::to_string(other.Port()) + "/landing/./x/..?k#frag"}, ""));
  other.Add(Ok("landed"));
  EXPECT_EQ(Get("/start/page"), "landed");

  const auto mine = server.Requests();
  const auto theirs = other.Requests();
  ASSERT_EQ(mine.size(), 1u);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_TRUE(mine[0].HasHeader("Authorization"));
  EXPECT_EQ(theirs[0].RequestLine(), "GET /landing/?k HTTP/1.1");
  EXPECT_EQ(theirs[0].Header("Host"), "127.0.0.1:" + std::to_string(other.Port()));
  EXPECT_FALSE(theirs[0].HasHeader("Authorization"));
  EXPECT_EQ(http->TargetURI().Scheme, "http");
}

// A target that cannot be fetched ends the call before anything more is sent.
TEST_F(ClientTest, RedirectToAnUnknownSchemeIsTheUnknownProtocolError) {
  http->HandleRedirects = true;
  server.Add(Answer("HTTP/1.1 302 Found", {"Location: g:h"}, ""));
  EXPECT_THROW(Get("/b/c/d"), EIdUnknownProtocol);
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(http->TargetURI().Directory, "/b/c/");
}

// ---------------------------------------------------------------------------
// nginx answering 302 with each normal example of RFC 3986 section 5.4.1
// ---------------------------------------------------------------------------

// What the client does with a redirect to Reference from the base.
enum class Next {
  Fetches,          // the next request goes to nginx: Line on Port
  UnknownProtocol,  // refused: nothing more is sent
  TriesHost,        // goes to host Line (stopped before it is looked up)
  NotFollowed,      // the answer is the status error: nothing more is sent
};

struct PeerCase {
  const char* Reference;
  Next Then;
  const char* Line;  // the next request line's target, or the host tried
  bool OtherPort;    // the next request goes to the second port
};

// The RFC's results against http://a/b/c/d;p?q, with host a as nginx. "//g"
// names host g, which is only tried; the same reference with a loopback
// host and port is fetched. "http:g" is an abnormal example that the client
// reads the non-strict way, as "g". An empty Location resolves to the base
// itself (the composition table above shows it), but the client follows no
// redirect without a target: the 302 is the status error.
const PeerCase kPeerCases[] = {
    {"g:h", Next::UnknownProtocol, "", false},
    {"g", Next::Fetches, "/b/c/g", false},
    {"./g", Next::Fetches, "/b/c/g", false},
    {"g/", Next::Fetches, "/b/c/g/", false},
    {"/g", Next::Fetches, "/g", false},
    {"//g", Next::TriesHost, "g", false},
    {"?y", Next::Fetches, "/b/c/d;p?y", false},
    {"g?y", Next::Fetches, "/b/c/g?y", false},
    {"#s", Next::Fetches, "/b/c/d;p?q", false},
    {"g#s", Next::Fetches, "/b/c/g", false},
    {"g?y#s", Next::Fetches, "/b/c/g?y", false},
    {";x", Next::Fetches, "/b/c/;x", false},
    {"g;x", Next::Fetches, "/b/c/g;x", false},
    {"g;x?y#s", Next::Fetches, "/b/c/g;x?y", false},
    {"", Next::NotFollowed, "", false},
    {".", Next::Fetches, "/b/c/", false},
    {"./", Next::Fetches, "/b/c/", false},
    {"..", Next::Fetches, "/b/", false},
    {"../", Next::Fetches, "/b/", false},
    {"../g", Next::Fetches, "/b/g", false},
    {"../..", Next::Fetches, "/", false},
    {"../../", Next::Fetches, "/", false},
    {"../../g", Next::Fetches, "/g", false},
    {"//127.0.0.1:OTHER/g", Next::Fetches, "/g", true},
    {"http:g", Next::Fetches, "/b/c/g", false},
};

std::string Replaced(std::string AText, const std::string& AFrom, const std::string& ATo) {
  for (size_t at = AText.find(AFrom); at != std::string::npos; at = AText.find(AFrom, at + ATo.size()))
    AText.replace(at, AFrom.size(), ATo);
  return AText;
}

// The user agent that names example AIndex to nginx; the followed request
// carries another one, so that it is answered and not redirected again.
std::string ExampleAgent(size_t AIndex) { return "example" + std::to_string(AIndex); }
const char* const kFollowedAgent = "followed";

// nginx on two loopback ports. On the first, /b/c/d;p with the query "q"
// answers 302 with the example its user agent names, and everything else
// 200; the second answers 200 to everything. The log has the port and the
// request line of every request.
class RedirectingNginx {
public:
  static std::string Program() { return NginxPeer::Program(); }

  RedirectingNginx() {
    nginx_.Start({.Ports = 2, .LogFormat = "$server_port \"$request\"", .Servers = [this](const NginxPeer&) {
      return Servers();
    }});
  }

  int Port() const { return nginx_.Port(0); }
  int OtherPort() const { return nginx_.Port(1); }
  std::string Reference(const PeerCase& ACase) const {
    return Replaced(ACase.Reference, "OTHER", std::to_string(OtherPort()));
  }

  // The log's lines once there are ACount of them (nginx writes a line after
  // its answer has gone, so the client may be faster); a bounded wait.
  std::vector<std::string> LogLines(size_t ACount) const {
    std::vector<std::string> lines;
    std::istringstream in(nginx_.AccessLogOf(ACount));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

private:
  std::string Servers() const {
    std::string map;
    for (size_t i = 0; i < std::size(kPeerCases); ++i)
      map += "    \"" + ExampleAgent(i) + "|q\" \"" + Reference(kPeerCases[i]) + "\";\n";
    // The Location goes out exactly as written.
    return "  absolute_redirect off;\n"
           "  map \"$http_user_agent|$args\" $example_target {\n"
           "    default \"-\";\n" +
           map +
           "  }\n"
           "  server {\n"
           "    listen 127.0.0.1:" + std::to_string(Port()) + ";\n"
           "    location = \"/b/c/d;p\" {\n"
           "      if ($example_target != \"-\") { return 302 $example_target; }\n"
           "      return 200 \"base\\n\";\n"
           "    }\n"
           "    location / { return 200 \"reached\\n\"; }\n"
           "  }\n"
           "  server {\n"
           "    listen 127.0.0.1:" + std::to_string(OtherPort()) + ";\n"
           "    location / { return 200 \"other\\n\"; }\n"
           "  }\n";
  }

  NginxPeer nginx_;
};

TEST(RedirectTargetsNginx, NormalExamplesOfTheRfcAreTheNextRequestLine) {
  if (RedirectingNginx::Program().empty()) GTEST_SKIP() << "nginx is not installed";
  RedirectingNginx nginx;
  const std::string base = "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/b/c/d;p?q";
  const std::string port = std::to_string(nginx.Port());
  const std::string otherPort = std::to_string(nginx.OtherPort());

  std::vector<std::string> expectedLog;
  for (size_t i = 0; i < std::size(kPeerCases); ++i) {
    const PeerCase& c = kPeerCases[i];
    SCOPED_TRACE("Location: " + nginx.Reference(c));
    TIdHTTP http(nullptr);
    http.ReadTimeout = 10000;
    http.HandleRedirects = true;
    http.Request()->UserAgent = ExampleAgent(i);
    std::vector<std::string> redirects;
    http.OnRedirect = [&](TObject*, std::string& dest, int&, bool&, TIdHTTPMethod&) {
      redirects.push_back(dest);
      http.Request()->UserAgent = kFollowedAgent;
    };
    // A host other than loopback is never looked up: the attempt stops at
    // the report that it is about to be.
    std::vector<std::string> resolving;
    http.OnStatus = [&](TObject*, TIdStatus AStatus, const std::string& AText) {
      if (AStatus != stResolving) return;
      resolving.push_back(AText);
      throw EIdException("stopped before the look-up");
    };

    TMemoryStream body;
    expectedLog.push_back(port + " \"GET /b/c/d;p?q HTTP/1.1\"");
    switch (c.Then) {
      case Next::Fetches: {
        EXPECT_NO_THROW(http.GetToStream(base, &body));
        const bool atBase = std::string(c.Line).starts_with("/b/c/d;p?");
        EXPECT_EQ(StreamText(body), c.OtherPort ? "other\n" : atBase ? "base\n" : "reached\n");
        expectedLog.push_back((c.OtherPort ? otherPort : port) + " \"GET " + c.Line + " HTTP/1.1\"");
        break;
      }
      case Next::UnknownProtocol:
        EXPECT_THROW(http.GetToStream(base, &body), EIdUnknownProtocol);
        break;
      case Next::NotFollowed:
        try {
          http.GetToStream(base, &body);
          ADD_FAILURE() << "no error";
        } catch (const EIdHTTPProtocolException& e) {
          EXPECT_EQ(e.ReplyCode, 302);
        }
        break;
      case Next::TriesHost:
        try {
          http.GetToStream(base, &body);
          ADD_FAILURE() << "no error";
        } catch (const EIdException& e) {
          EXPECT_EQ(e.Message(), "stopped before the look-up");
        }
        EXPECT_EQ(resolving, std::vector<std::string>{"Resolving hostname " + std::string(c.Line) + "."});
        EXPECT_EQ(http.TargetURI().HostName, c.Line);
        EXPECT_EQ(http.TargetURI().PortText, "80");
        EXPECT_EQ(http.TargetURI().Scheme, "http");
        break;
    }
    // The client saw the Location as nginx sent it.
    if (c.Then == Next::NotFollowed)
      EXPECT_TRUE(redirects.empty());
    else
      EXPECT_EQ(redirects, std::vector<std::string>{nginx.Reference(c)});
  }
  // Every request in order, and none other: nothing after the refused
  // targets, nothing for host g.
  EXPECT_EQ(nginx.LogLines(expectedLog.size()), expectedLog);
}

}  // namespace
