// pixget and IPv6: the options -4, -6 and --resolve and bracketed proxy
// addresses as the command line reads them, and the program against nginx
// listening on [::1] and 127.0.0.1 with a different body on each, so what
// comes back tells which address was chosen.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "http/tests/NginxPeer.h"
#include "http/tests/PeerProcess.h"
#include "tools/PixgetErrors.h"
#include "http/IdProxyEnvironment.h"
#include "tools/PixgetOptions.h"

using namespace pixfetch_test;

namespace {

std::string Refusal(const std::vector<std::string>& AArgs) {
  try {
    ParsePixgetArguments(AArgs);
  } catch (const EPixgetUsage& e) {
    return e.Message();
  }
  return "";
}

TEST(PixgetIpv6Options, IPVersionsTheLastOneCounts) {
  EXPECT_EQ(ParsePixgetArguments({"h/"}).IPVersion, ivAny);
  EXPECT_EQ(ParsePixgetArguments({"-4", "h/"}).IPVersion, ivIPv4);
  EXPECT_EQ(ParsePixgetArguments({"--ipv6", "h/"}).IPVersion, ivIPv6);
  EXPECT_EQ(ParsePixgetArguments({"-6", "-4", "h/"}).IPVersion, ivIPv4);
  EXPECT_EQ(ParsePixgetArguments({"-s4", "h/"}).IPVersion, ivIPv4);
}

TEST(PixgetIpv6Options, ResolveEntries) {
  struct Row {
    const char* text;
    const char* host;
    int port;
    std::vector<std::string> addresses;
  };
  const Row rows[] = {
      {"example.org:443:127.0.0.1", "example.org", 443, {"127.0.0.1"}},
      {"example.org:80:::1", "example.org", 80, {"::1"}},
      {"example.org:80:[::1],127.0.0.1", "example.org", 80, {"::1", "127.0.0.1"}},
      {"[::1]:8080:127.0.0.2", "::1", 8080, {"127.0.0.2"}},
      {"h:1:2001:db8::1,[2001:db8::2]", "h", 1, {"2001:db8::1", "2001:db8::2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const TPixgetOptions o = ParsePixgetArguments({"--resolve", row.text, "h/"});
    ASSERT_EQ(o.Resolve.size(), 1u);
    EXPECT_EQ(o.Resolve[0].Host, row.host);
    EXPECT_EQ(o.Resolve[0].Port, row.port);
    EXPECT_EQ(o.Resolve[0].Addresses, row.addresses);
  }
  EXPECT_EQ(ParsePixgetArguments({"--resolve", "a:1:::1", "--resolve=b:2:10.0.0.1", "h/"}).Resolve.size(), 2u);
  for (const char* bad : {"example.org", "example.org:80", "example.org:80:", "example.org:0:::1",
                          "example.org:x:::1", ":80:::1", "example.org:80:name.test", "example.org:80:::1,",
                          "example.org:80:[::1", "[::1:80:::1", "example.org:80:1.2.3.256"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Refusal({"--resolve", bad, "h/"}),
              std::string("option --resolve: needs HOST:PORT:ADDRESS[,ADDRESS...], not \"") + bad + "\"");
  }
}

TEST(PixgetIpv6Options, ProxiesAtIPv6AddressesGoInBrackets) {
  struct Row {
    std::vector<std::string> args;
    TIdProxyKind kind;
    const char* host;
    int port;
  };
  const Row rows[] = {
      {{"-x", "[::1]:3128"}, pkHttp, "::1", 3128},
      {{"--socks5", "[2001:db8::7]"}, pkSocks5, "2001:db8::7", 1080},
      {{"-x", "socks5://[::1]:1081/"}, pkSocks5, "::1", 1081},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    args.push_back("h/");
    const TPixgetOptions o = ParsePixgetArguments(args);
    ASSERT_TRUE(o.Proxy) << row.args[1];
    const TIdProxyAddress address = ParseProxyAddress(*o.Proxy);
    EXPECT_EQ(address.Kind, row.kind) << row.args[1];
    EXPECT_EQ(address.Host, row.host) << row.args[1];
    EXPECT_EQ(address.Port, row.port) << row.args[1];
  }
  for (const char* bad : {"::1", "::1:3128", "[::1", "[::1]x", "[::1]:", "[zz]:80", "[]:80"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Refusal({"-x", bad, "h/"}), std::string("option -x: Invalid proxy address \"") + bad + "\"");
  }
}

struct PixgetRun {
  int Exit = -1;
  std::string Out, Err;
};

// Runs pixget with the arguments (no shell quoting needed for the ones used
// here) and takes its output from files in a directory of the run's own.
PixgetRun RunPixget(const std::vector<std::string>& AArgs) {
  const TempDir dir;
  std::string command = PIXGET_EXE;
  for (const std::string& a : AArgs) command += " '" + a + "'";
  command += " >" + dir.File("out") + " 2>" + dir.File("err") + " </dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir.File("out")), ReadFile(dir.File("err"))};
}

class PixgetIpv6 : public ::testing::Test {
protected:
  void SetUp() override {
    if (NginxPeer::Program().empty()) GTEST_SKIP() << "nginx is not installed";
    nginx.Start({.Servers = [](const NginxPeer& ANginx) {
      const std::string p = std::to_string(ANginx.Port());
      return "  server { listen 127.0.0.1:" + p + "; location / { return 200 \"over IPv4\\n\"; } }\n"
             "  server { listen [::1]:" + p + "; location / { return 200 \"over IPv6\\n\"; } }\n";
    }});
    port = std::to_string(nginx.Port());
  }

  NginxPeer nginx;
  std::string port;
};

TEST_F(PixgetIpv6, BracketedUrlsAndTheChoiceOfIPVersion) {
  struct Row {
    std::vector<std::string> args;
    int exit;
    const char* out;
  };
  const std::string both = "pixfetch.test:" + port + ":::1,127.0.0.1";
  const std::string url = "http://pixfetch.test:" + port + "/";
  const std::vector<Row> rows = {
      {{"http://[::1]:" + port + "/"}, 0, "over IPv6\n"},
      {{"http://127.0.0.1:" + port + "/"}, 0, "over IPv4\n"},
      {{"--resolve", both, url}, 0, "over IPv6\n"},
      {{"-4", "--resolve", both, url}, 0, "over IPv4\n"},
      {{"-6", "--resolve", both, url}, 0, "over IPv6\n"},
      {{"--resolve", "pixfetch.test:" + port + ":127.0.0.1,::1", url}, 0, "over IPv4\n"},
      {{"-6", "http://localhost:" + port + "/"}, 0, "over IPv6\n"},
      {{"-4", "http://localhost:" + port + "/"}, 0, "over IPv4\n"},
      // No address of the asked version: as a name that does not resolve,
      // curl's 6.
      {{"-4", "http://[::1]:" + port + "/"}, 6, ""},
      {{"-6", "--resolve", "pixfetch.test:" + port + ":127.0.0.1", url}, 6, ""},
  };
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& a : row.args) line += a + " ";
    SCOPED_TRACE(line);
    const PixgetRun run = RunPixget(row.args);
    EXPECT_EQ(run.Exit, row.exit) << run.Err;
    EXPECT_EQ(run.Out, row.out);
  }
}

TEST_F(PixgetIpv6, VerboseShowsTheAddressConnectedToAndTheBracketedHostField) {
  const PixgetRun run = RunPixget({"-v", "http://[::1]:" + port + "/"});
  EXPECT_EQ(run.Exit, 0);
  EXPECT_EQ(run.Out, "over IPv6\n");
  for (const std::string& line : {"* GET http://[::1]:" + port + "/", std::string("* Connecting to ::1."),
                                  std::string("* Connected."), std::string("> GET / HTTP/1.1"),
                                  "> Host: [::1]:" + port, std::string("< HTTP/1.1 200 OK")})
    EXPECT_NE(run.Err.find(line + "\n"), std::string::npos) << line << "\n" << run.Err;
  const PixgetRun refused = RunPixget({"-4", "http://[::1]:" + port + "/"});
  EXPECT_EQ(refused.Err, "pixget: (6) Could not resolve host: ::1\n");
}

// The URL a transfer ends at names an IPv6 host in brackets, as a URL
// must; with the default port left out.
TEST_F(PixgetIpv6, TheEffectiveUrlKeepsTheBrackets) {
  const PixgetRun run = RunPixget({"-o", "/dev/null", "-w", "%{url_effective}", "http://[::1]:" + port + "/a/b?c=1"});
  EXPECT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(run.Out, "http://[::1]:" + port + "/a/b?c=1");
}

}  // namespace
