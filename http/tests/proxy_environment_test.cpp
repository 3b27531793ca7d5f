// Proxies from addresses and the environment: the address forms, no_proxy
// lists, which variable is read for which URL, and a client set up from
// the environment going through tinyproxy, through microsocks, or around
// a dead proxy that no_proxy exempts.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "connection/IdIOHandlerSocket.h"
#include "connection/tests/TcpTestPeer.h"
#include "http/IdProxyEnvironment.h"
#include "http/tests/ClientTestSupport.h"
#include "http/tests/TinyproxyPeer.h"
#include "proxy/IdSocks.h"
#include "proxy/tests/SocksServers.h"

using namespace pixfetch_test;

namespace {

TIdEnvironmentLookup Env(std::map<std::string, std::string> AValues) {
  return [values = std::move(AValues)](const char* AName) -> const char* {
    const auto it = values.find(AName);
    return it == values.end() ? nullptr : it->second.c_str();
  };
}

TEST(ProxyAddress, TheFormsUsersWrite) {
  struct Case {
    const char* Text;
    TIdProxyKind Kind;
    const char* Host;
    int Port;
    const char* User;
    const char* Password;
  };
  const Case cases[] = {
      {"proxy.example:3128", pkHttp, "proxy.example", 3128, "", ""},
      {"proxy.example", pkHttp, "proxy.example", 1080, "", ""},
      {"http://u:p%40ss@proxy:8080/", pkHttp, "proxy", 8080, "u", "p@ss"},
      {"HTTP://proxy:1", pkHttp, "proxy", 1, "", ""},
      {"socks4://10.0.0.1:1081", pkSocks4, "10.0.0.1", 1081, "", ""},
      {"socks4a://s", pkSocks4A, "s", 1080, "", ""},
      {"socks5://me@s:9", pkSocks5, "s", 9, "me", ""},
      {"socks5h://me:pw@s:9", pkSocks5Hostname, "s", 9, "me", "pw"},
      {"http://[::1]:3128", pkHttp, "::1", 3128, "", ""},
  };
  for (const Case& c : cases) {
    const TIdProxyAddress a = ParseProxyAddress(c.Text);
    EXPECT_EQ(a.Kind, c.Kind) << c.Text;
    EXPECT_EQ(a.Host, c.Host) << c.Text;
    EXPECT_EQ(a.Port, c.Port) << c.Text;
    EXPECT_EQ(a.Username, c.User) << c.Text;
    EXPECT_EQ(a.Password, c.Password) << c.Text;
  }
  for (const char* bad : {"ftp://proxy:21", "http://:3128", "proxy:0", "proxy:65536", "proxy:12x", "[::1", ""})
    EXPECT_THROW(ParseProxyAddress(bad), EIdURIException) << bad;
}

TEST(ProxyAddress, NoProxyListsMatchNamesSuffixesAndAddresses) {
  struct Case {
    const char* Host;
    const char* List;
    bool Exempt;
  };
  const Case cases[] = {
      {"example.org", "*", true},
      {"example.org", " * ", true},
      {"example.org", "a.b, *", false},  // "*" counts only alone
      {"example.org", "example.org", true},
      {"EXAMPLE.org.", "example.ORG", true},
      {"www.example.org", "example.org", true},
      {"www.example.org", ".example.org", true},
      {"badexample.org", "example.org", false},
      {"example.org", ".example.org", true},
      {"other.net", "example.org,other.net", true},
      {"other.net", "example.org other.net", true},
      {"other.net", "example.org,,  ,", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.0/8", true},
      {"128.0.0.1", "127.0.0.0/8", false},
      {"127.0.0.1", ".0.0.1", false},  // no suffixes of addresses
      {"10.1.2.3", "10.1.0.0/16", true},
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"2001:db8::5", "2001:db8::/32", true},
      {"2001:db9::5", "2001:db8::/32", false},
      {"localhost", "127.0.0.1", false},  // an address entry never matches a name
      {"host", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NoProxyMatches(c.Host, c.List), c.Exempt) << c.Host << " in \"" << c.List << "\"";
}

TEST(ProxyAddress, TheEnvironmentIsReadAsCommandLineClientsReadIt) {
  struct Case {
    const char* Name;
    std::map<std::string, std::string> Env;
    const char* Url;
    const char* Proxy;
  };
  const std::vector<Case> cases{
      {"http_proxy", {{"http_proxy", "p:1"}}, "http://h/", "p:1"},
      {"HTTP_PROXY is not read", {{"HTTP_PROXY", "p:1"}}, "http://h/", ""},
      {"https_proxy", {{"https_proxy", "p:2"}, {"http_proxy", "p:1"}}, "https://h/", "p:2"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "p:3"}}, "https://h/", "p:3"},
      {"lower case first", {{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:1"}}, "https://h/", "lower:1"},
      {"all_proxy", {{"all_proxy", "socks5h://s:1"}}, "http://h/", "socks5h://s:1"},
      {"ALL_PROXY", {{"ALL_PROXY", "s:1"}}, "https://h/", "s:1"},
      {"scheme's own first", {{"http_proxy", "p:1"}, {"ALL_PROXY", "s:1"}}, "http://h/", "p:1"},
      {"empty counts as unset", {{"http_proxy", ""}, {"all_proxy", "s:1"}}, "http://h/", "s:1"},
      {"no_proxy", {{"http_proxy", "p:1"}, {"no_proxy", "h"}}, "http://h/", ""},
      {"NO_PROXY", {{"http_proxy", "p:1"}, {"NO_PROXY", "example.org"}}, "http://www.example.org:8080/", ""},
      {"no_proxy elsewhere", {{"http_proxy", "p:1"}, {"no_proxy", "other"}}, "http://h/", "p:1"},
      {"nothing", {}, "http://h/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProxyFromEnvironment(c.Url, Env(c.Env)), c.Proxy) << c.Name;
  // A list of the caller's (a command line's) takes the variable's place.
  EXPECT_EQ(ProxyFromEnvironment("http://h/", Env({{"http_proxy", "p:1"}, {"no_proxy", "h"}}), std::string()), "p:1");
  EXPECT_EQ(ProxyFromEnvironment("http://h/", Env({{"http_proxy", "p:1"}}), std::string("*")), "");
}

TEST(ProxyAddress, ApplyingSetsOneRouteAndClearsTheOther) {
  TIdHTTP http(nullptr);
  ApplyProxy(http, ParseProxyAddress("http://u:p@proxy:3128"));
  EXPECT_EQ(http.ProxyParams().ProxyServer(), "proxy");
  EXPECT_EQ(http.ProxyParams().ProxyPort(), 3128);
  EXPECT_EQ(http.ProxyParams().ProxyUsername, "u");
  EXPECT_TRUE(http.ProxyParams().BasicAuthentication);
  ApplyProxy(http, ParseProxyAddress("socks5h://me:pw@s:1081"));
  EXPECT_EQ(http.ProxyParams().ProxyServer(), "");
  ASSERT_NE(http.SocketIOHandler(), nullptr);
  const TIdSocksInfo& socks = *http.SocketIOHandler()->SocksInfo();
  EXPECT_EQ(socks.Version, svSocks5);
  EXPECT_EQ(socks.Host, "s");
  EXPECT_EQ(socks.Port, 1081);
  EXPECT_EQ(socks.Authentication, saUsernamePassword);
  ApplyProxy(http, std::nullopt);
  EXPECT_EQ(http.SocketIOHandler()->SocksInfo()->Version, svNoSocks);
  EXPECT_EQ(http.ProxyParams().ProxyServer(), "");
}

// The same client, set up for each URL from the environment, reaches the
// origin through tinyproxy, through microsocks with a login, and directly
// where no_proxy exempts the host from a proxy that is not there.
TEST(ProxyAddress, AClientFollowsTheEnvironmentPerURL) {
  if (TinyproxyPeer::Program().empty() || sockstest::MicroSocks::Program().empty())
    GTEST_SKIP() << "tinyproxy or microsocks is not installed";
  ScriptedServer origin;
  for (int i = 0; i < 3; ++i) origin.Add(Ok("body"), After::Close);
  TinyproxyPeer proxy;
  sockstest::MicroSocks socks("su", "sp");
  const std::string dead = "127.0.0.1:" + std::to_string(tcptest::UnusedLoopbackPort());
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/x";
  const std::vector<std::map<std::string, std::string>> environments{
      {{"http_proxy", "http://" + proxy.Address()}},
      {{"all_proxy", "socks5h://su:sp@127.0.0.1:" + std::to_string(socks.Port())}},
      {{"http_proxy", dead}, {"no_proxy", "localhost,127.0.0.0/8"}},
  };
  TIdHTTP http(nullptr);
  for (const auto& environment : environments) {
    UseProxyFromEnvironment(http, url, Env(environment));
    TMemoryStream out;
    http.GetToStream(url, &out);
    EXPECT_EQ(StreamText(out), "body");
  }
  ASSERT_TRUE(origin.WaitForRequests(3));
  EXPECT_NE(proxy.Log().find("/x"), std::string::npos) << "tinyproxy carried nothing";
  EXPECT_EQ(origin.Requests()[0].Header("Via").empty(), false) << "the first request did not come through the proxy";
  EXPECT_TRUE(origin.Requests()[2].Header("Via").empty());
}

}  // namespace
