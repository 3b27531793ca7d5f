// pixget's command line: the forms options come in, what they set, and the
// lines that are refused before anything is fetched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/PixgetErrors.h"
#include "tools/PixgetOptions.h"

namespace {

TPixgetOptions Parse(const std::vector<std::string>& AArgs) { return ParsePixgetArguments(AArgs); }

// The usage error's message, or "" when the line is accepted.
std::string Refusal(const std::vector<std::string>& AArgs) {
  try {
    Parse(AArgs);
  } catch (const EPixgetUsage& e) {
    EXPECT_EQ(ExitCodeFor(e), peUsage);
    return e.Message();
  }
  return "";
}

TEST(PixgetOptions, ValuesComeAttachedSeparateOrAfterAnEqualsSign) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"-oout.bin", "h/x"},
                                                                                    {"-o", "out.bin", "h/x"},
                                                                                    {"--output=out.bin", "h/x"},
                                                                                    {"--output", "out.bin", "h/x"}}) {
    const TPixgetOptions o = Parse(args);
    EXPECT_EQ(o.OutputFile, "out.bin") << args[0];
    ASSERT_EQ(o.Urls.size(), 1u);
    EXPECT_EQ(o.Urls[0], "http://h/x");
  }
}

TEST(PixgetOptions, ShortFlagsGroupAndTheLastTakesTheRestAsItsValue) {
  const TPixgetOptions o = Parse({"-sLiv0fo-", "http://h/"});
  EXPECT_EQ(o.Progress, pbNever);
  EXPECT_TRUE(o.FollowRedirects);
  EXPECT_TRUE(o.Include);
  EXPECT_TRUE(o.Verbose);
  EXPECT_TRUE(o.Http10);
  EXPECT_TRUE(o.Fail);
  EXPECT_EQ(o.OutputFile, "-");
}

TEST(PixgetOptions, EverySettingLandsInItsField) {
  const TPixgetOptions o = Parse({"-u",
                                  "ann:pa:ss",
                                  "--basic",
                                  "-x",
                                  "http://proxy.lan:3128/",
                                  "-U",
                                  "pu:pp",
                                  "--socks5",
                                  "socks.lan:1081",
                                  "--socks-user",
                                  "su:sp",
                                  "--max-redirs",
                                  "3",
                                  "--read-timeout",
                                  "2500",
                                  "--connect-timeout",
                                  "700",
                                  "-H",
                                  "X-Extra:  spaced value ",
                                  "-H",
                                  "Accept:",
                                  "-b",
                                  "jar.txt",
                                  "-#",
                                  "h1/a",
                                  "https://h2/b"});
  ASSERT_TRUE(o.ServerLogin);
  EXPECT_EQ(o.ServerLogin->User, "ann");
  EXPECT_EQ(o.ServerLogin->Password, "pa:ss");  // only the first colon splits
  EXPECT_TRUE(o.BasicAtOnce);
  ASSERT_TRUE(o.HttpProxy);
  EXPECT_EQ(o.HttpProxy->Host, "proxy.lan");
  EXPECT_EQ(o.HttpProxy->Port, 3128);
  EXPECT_EQ(o.ProxyLogin->User, "pu");
  EXPECT_EQ(o.Socks, svSocks5);
  EXPECT_EQ(o.SocksServer.Host, "socks.lan");
  EXPECT_EQ(o.SocksServer.Port, 1081);
  EXPECT_EQ(o.SocksLogin->Password, "sp");
  EXPECT_EQ(o.MaxRedirects, 3);
  EXPECT_EQ(Parse({"h/"}).MaxRedirects, 15);
  EXPECT_EQ(o.ReadTimeout, 2500);
  EXPECT_EQ(o.ConnectTimeout, 700);
  ASSERT_EQ(o.Headers.size(), 2u);
  EXPECT_EQ(o.Headers[0].Name, "X-Extra");
  EXPECT_EQ(o.Headers[0].Value, "spaced value");
  EXPECT_EQ(o.Headers[1].Name, "Accept");
  EXPECT_EQ(o.Headers[1].Value, "");
  EXPECT_EQ(o.CookieJar, "jar.txt");
  EXPECT_EQ(o.Progress, pbAlways);
  EXPECT_EQ(o.Urls, (std::vector<std::string>{"http://h1/a", "https://h2/b"}));
}

TEST(PixgetOptions, ProxyUrlsOfSocksSchemesChooseSocksAndAMissingPortIs1080) {
  struct Case {
    std::string Value;
    TSocksVersion Socks;
    int Port;
  };
  for (const Case& c : std::vector<Case>{
           {"socks4://s:1", svSocks4, 1}, {"socks4a://s", svSocks4A, 1080}, {"socks5://s:9/", svSocks5, 9}}) {
    const TPixgetOptions o = Parse({"-x", c.Value, "h/"});
    EXPECT_FALSE(o.HttpProxy) << c.Value;
    EXPECT_EQ(o.Socks, c.Socks) << c.Value;
    EXPECT_EQ(o.SocksServer.Port, c.Port) << c.Value;
  }
  EXPECT_EQ(Parse({"-x", "p", "h/"}).HttpProxy->Port, 1080);
}

// A field name is a token: ASCII letters, digits and !#$%&'*+-.^_`|~.
TEST(PixgetOptions, HeaderFieldNamesAreTokens) {
  for (const std::string name : {"X-Extra", "x", "A1", "!#$%&'*+-.^_`|~"})
    EXPECT_EQ(Refusal({"-H", name + ": v", "h/"}), "") << name;
  for (const std::string name : {"Caf\xc3\xa9", "X\x80", "X\xff", "\xa0X", "X Y", "X\tY", "X\x01Y", "X\x7f", "(X)",
                                 "X/Y", "X@Y", "X,Y", "X;Y", "X=Y", "X?Y", "X\\Y", "X\"Y", "X[Y]", "X{Y}", "X<Y>", ""}) {
    const std::string line = name + ": v";
    EXPECT_EQ(Refusal({"-H", line, "h/"}), "option -H needs \"Name: value\", not \"" + line + "\"")
        << testing::PrintToString(name);
  }
}

TEST(PixgetOptions, MethodsAndBodies) {
  EXPECT_EQ(Parse({"h/"}).Method, rmGet);
  EXPECT_EQ(Parse({"-X", "put", "h/"}).Method, rmPut);
  const TPixgetOptions head = Parse({"-I", "h/"});
  EXPECT_EQ(head.Method, rmHead);
  EXPECT_TRUE(head.Include);
  // A body without a method is a POST; @ names a file, @- standard input.
  const TPixgetOptions post = Parse({"-d", "a=1&b=2", "h/"});
  EXPECT_EQ(post.Method, rmPost);
  EXPECT_EQ(*post.DataText, "a=1&b=2");
  const TPixgetOptions put = Parse({"-X", "PUT", "-d", "@body.bin", "h/"});
  EXPECT_EQ(put.Method, rmPut);
  EXPECT_EQ(*put.DataFile, "body.bin");
  EXPECT_FALSE(put.DataText);
  EXPECT_EQ(*Parse({"-d@-", "h/"}).DataFile, "-");
}

TEST(PixgetOptions, HelpAndVersionNeedNoUrl) {
  EXPECT_EQ(Parse({"--help"}).Action, paHelp);
  EXPECT_EQ(Parse({"-h", "--version"}).Action, paHelp);
  EXPECT_EQ(Parse({"--version"}).Action, paVersion);
  EXPECT_NE(std::string(PixgetHelpText()).find("EXIT STATUS"), std::string::npos);
}

TEST(PixgetOptions, DoubleDashEndsTheOptions) {
  EXPECT_EQ(Parse({"--", "-odd/name"}).Urls, std::vector<std::string>{"http://-odd/name"});
}

TEST(PixgetOptions, LinesThatCannotBeCarriedOutAreRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
  };
  const std::vector<Case> cases{
      {{}, "no URL given (see pixget --help)"},
      {{"--nope", "h/"}, "unknown option --nope (see pixget --help)"},
      {{"-Z", "h/"}, "unknown option -Z (see pixget --help)"},
      {{"h/", "-o"}, "option -o needs a value"},
      {{"--location=yes", "h/"}, "option --location takes no value"},
      {{"--max-redirs", "-1", "h/"}, "option --max-redirs needs a whole number from 0 to 10000, not \"-1\""},
      {{"--read-timeout", "0x10", "h/"},
       "option --read-timeout needs a whole number from 0 to 2147483647, not \"0x10\""},
      {{"-x", "proxy:99999", "h/"}, "option -x needs HOST:PORT, not \"proxy:99999\""},
      {{"--socks5", ":1080", "h/"}, "option --socks5 needs HOST:PORT, not \":1080\""},
      {{"-u", "nopassword", "h/"}, "option -u needs USER:PASSWORD"},
      {{"-H", "No colon", "h/"}, "option -H needs \"Name: value\", not \"No colon\""},
      {{"-H", "Bad Name: x", "h/"}, "option -H needs \"Name: value\", not \"Bad Name: x\""},
      {{"-X", "DELETE", "h/"}, "unknown request method \"DELETE\": use GET, HEAD, POST, PUT, OPTIONS or TRACE"},
      {{"-o", "f", "-O", "h/x"}, "options --output and --remote-name cannot be used together"},
      {{"-I", "-X", "POST", "h/"}, "options --head and --request cannot be used together"},
      {{"-X", "GET", "-d", "x", "h/"}, "--data needs the POST or PUT method, not GET"},
      {{"-0", "-X", "OPTIONS", "h/"}, "the OPTIONS method needs HTTP/1.1, not --http1.0"},
      {{"ftp://h/x"}, "unsupported scheme in \"ftp://h/x\": pixget speaks http and https"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.Args) line += a + " ";
    EXPECT_EQ(Refusal(c.Args), c.Message) << line;
  }
}

TEST(PixgetOptions, TimeAndSizeLimits) {
  struct Case {
    std::vector<std::string> Args;
    int32_t MaxTime;
    int64_t MaxFileSize;
  };
  for (const Case& c : std::vector<Case>{{{"-m", "30"}, 30000, 0},
                                         {{"--max-time=2.5"}, 2500, 0},
                                         {{"-m", "0.125"}, 125, 0},
                                         {{"-m", "2147483"}, 2147483000, 0},
                                         {{"--max-filesize", "500000"}, 0, 500000},
                                         {{"--max-filesize", "20M"}, 0, 20 << 20},
                                         {{"--max-filesize=3k"}, 0, 3072},
                                         {{"--max-filesize", "1G"}, 0, int64_t{1} << 30}}) {
    std::vector<std::string> args = c.Args;
    args.push_back("h/");
    const TPixgetOptions o = Parse(args);
    EXPECT_EQ(o.MaxTime, c.MaxTime) << c.Args[0];
    EXPECT_EQ(o.MaxFileSize, c.MaxFileSize) << c.Args[0];
  }
  EXPECT_EQ(Parse({"h/"}).MaxTime, 0);
  EXPECT_EQ(Refusal({"-m", "1.2345", "h/"}), "option -m needs seconds (such as 30 or 2.5), not \"1.2345\"");
  EXPECT_EQ(Refusal({"-m", "2147484", "h/"}), "option -m needs seconds (such as 30 or 2.5), not \"2147484\"");
  EXPECT_EQ(Refusal({"-m", "5.", "h/"}), "option -m needs seconds (such as 30 or 2.5), not \"5.\"");
  EXPECT_EQ(Refusal({"--max-filesize", "12T", "h/"}),
            "option --max-filesize needs a number of bytes (such as 500000 or 20M), not \"12T\"");
  EXPECT_EQ(Refusal({"--max-filesize", "M", "h/"}),
            "option --max-filesize needs a number of bytes (such as 500000 or 20M), not \"M\"");
}

// The https settings land in the record as given.
TEST(PixgetOptions, SecureConnectionSettings) {
  const TPixgetOptions o = ParsePixgetArguments(
      {"--cacert", "ca.pem", "--capath=/etc/ssl/certs", "-k", "--cert", "c.pem", "--key", "k.pem", "https://h/"});
  EXPECT_EQ(o.CAFile, "ca.pem");
  EXPECT_EQ(o.CAPath, "/etc/ssl/certs");
  EXPECT_TRUE(o.Insecure);
  EXPECT_EQ(o.CertFile, "c.pem");
  EXPECT_EQ(o.KeyFile, "k.pem");
  EXPECT_FALSE(ParsePixgetArguments({"https://h/"}).Insecure);
  EXPECT_EQ(Refusal({"--cacert"}), "option --cacert needs a value");
}

}  // namespace
