// Cookies end to end: a real client files the Set-Cookie fields of a
// scripted server's answers and sends them back with later requests. Each
// case sets its cookies with one request and checks the Cookie field of the
// next. Absolute addresses go through the scripted server as an HTTP proxy,
// so that cookies can be set for host names over loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/tests/ClientTestSupport.h"

using namespace pixfetch_test;

namespace {

struct CookieCase {
  const char* Name;
  // A path on the scripted server, or an absolute address through it.
  std::string SetBy;
  std::vector<std::string> SetCookies;  // values of the Set-Cookie fields
  std::string RequestTo;
  std::string Expected;  // the Cookie field sent with RequestTo; "" for none
};

void PrintTo(const CookieCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class ClientCookieTest : public ClientTest, public ::testing::WithParamInterface<CookieCase> {
protected:
  bool Absolute(const std::string& AAddress) const { return AAddress.rfind("http://", 0) == 0; }

  void Fetch(const std::string& AAddress) {
    TMemoryStream body;
    http->GetToStream(Absolute(AAddress) ? AAddress : Url(AAddress), &body);
  }
};

TEST_P(ClientCookieTest, SentBackAsFiled) {
  const CookieCase& c = GetParam();
  if (Absolute(c.SetBy) || Absolute(c.RequestTo)) {
    http->ProxyParams().SetProxyServer("127.0.0.1");
    http->ProxyParams().SetProxyPort(server.Port());
  }
  std::vector<std::string> fields;
  for (const std::string& value : c.SetCookies) fields.push_back("Set-Cookie: " + value);
  server.Add(Ok("set", fields));
  server.Add(Ok("next"));
  Fetch(c.SetBy);
  Fetch(c.RequestTo);
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].HasHeader("Cookie"));
  EXPECT_EQ(requests[1].Header("Cookie"), c.Expected);
  EXPECT_EQ(requests[1].HasHeader("Cookie"), !c.Expected.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cookies, ClientCookieTest,
    ::testing::Values(
        // A cookie without a path is filed for the request's directory.
        CookieCase{"NoPathSentToTheSameDirectory", "/a/b", {"n=1"}, "/a/c", "n=1"},
        CookieCase{"NoPathSentToTheDirectoryItself", "/a/b", {"n=1"}, "/a", "n=1"},
        CookieCase{"NoPathNotSentElsewhere", "/a/b", {"n=1"}, "/b/c", ""},
        CookieCase{"NoPathFromTheRootSentEverywhere", "/page", {"n=1"}, "/x/y", "n=1"},
        // Name, domain and path identify a cookie.
        CookieCase{"OneNameTwoPathsBothSent", "/", {"a=1; Path=/", "a=2; Path=/x/"}, "/x/y", "a=2; a=1"},
        CookieCase{"OneNameTwoPathsOnlyTheWiderOutside", "/", {"a=1; Path=/", "a=2; Path=/x/"}, "/y", "a=1"},
        CookieCase{"SameIdentityReplaced", "/", {"a=1; Path=/", "A=2; path=/"}, "/", "A=2"},
        // A cookie path takes itself and what lies below it.
        CookieCase{"PathOfTheDocumentItself", "/a/login", {"s=1; Path=/a/login"}, "/a/login", "s=1"},
        CookieCase{"PathNotAPrefixOfAName", "/", {"f=1; Path=/foo"}, "/foobar", ""},
        CookieCase{"PathBelow", "/", {"f=1; Path=/foo"}, "/foo/bar", "f=1"},
        // Blanks and tabs around names, values and "=" are no part of them.
        CookieCase{"BlanksAroundEquals", "/", {"a =1; path= /"}, "/z", "a=1"},
        CookieCase{"TabsAroundAttributeNames", "/", {"c\t=\t3; path\t=/c"}, "/c/d", "c=3"},
        CookieCase{"QuotedValueKeepsItsInside", "/", {"q = \" x \" ; path=/"}, "/", "q=\" x \""},
        // A cookie without a name is refused; the others of the answer stay.
        CookieCase{"NamelessRefused", "/", {"=x; path=/", "ok=1; path=/"}, "/", "ok=1"},
        // A secure attribute with a value keeps the cookie off plain http.
        CookieCase{"SecureWithAValue", "/", {"s=1; path=/; Secure=yes", "p=1; path=/"}, "/", "p=1"},
        // Host and domain ignore case.
        CookieCase{"DomainInCapitals", "http://home.example.org/", {"a=1; path=/; Domain=.EXAMPLE.org"},
                   "http://www.example.org/", "a=1"},
        CookieCase{"HostInCapitals", "http://HOME.Example.org/", {"a=1; path=/; Domain=.example.ORG"},
                   "http://WWW.example.Org/", "a=1"},
        // A domain that is a public suffix is refused.
        CookieCase{"PublicSuffixCoUk", "http://example.co.uk/", {"a=1; path=/; Domain=.co.uk"},
                   "http://www.bank.co.uk/", ""},
        CookieCase{"PublicSuffixGithubIo", "http://evil.github.io/", {"a=1; path=/; Domain=.github.io"},
                   "http://victim.github.io/", ""},
        CookieCase{"RegistrableDomainBelowASuffix", "http://www.example.co.uk/", {"a=1; path=/; Domain=.example.co.uk"},
                   "http://shop.example.co.uk/", "a=1"}),
    [](const ::testing::TestParamInfo<CookieCase>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
