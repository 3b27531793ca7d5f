// pixget's command line: the forms options come in, what they set (with
// curl's meaning: seconds for time-outs, -b TEXT or FILE, one output per
// URL), config files, netrc files, URL globs and write-out formats, and
// the lines that are refused before anything is fetched.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/PixgetErrors.h"
#include "tools/PixgetGlob.h"
#include "tools/PixgetNetrc.h"
#include "tools/PixgetOptions.h"
#include "tools/PixgetWriteOut.h"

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
    ASSERT_EQ(o.Outputs.size(), 1u) << args[0];
    EXPECT_EQ(o.Outputs[0].File, "out.bin") << args[0];
    EXPECT_EQ(o.Urls, std::vector<std::string>{"h/x"});
  }
}

TEST(PixgetOptions, ShortFlagsGroupAndTheLastTakesTheRestAsItsValue) {
  const TPixgetOptions o = Parse({"-sSLiv0fZo-", "http://h/"});
  EXPECT_TRUE(o.Silent);
  EXPECT_TRUE(o.ShowError);
  EXPECT_TRUE(o.ShowsErrors());
  EXPECT_EQ(o.Progress, pbNever);
  EXPECT_TRUE(o.FollowRedirects);
  EXPECT_TRUE(o.Include);
  EXPECT_TRUE(o.Verbose);
  EXPECT_TRUE(o.Http10);
  EXPECT_TRUE(o.Fail);
  EXPECT_TRUE(o.Parallel);
  EXPECT_EQ(o.Outputs[0].File, "-");
  EXPECT_FALSE(Parse({"-s", "h"}).ShowsErrors());
}

TEST(PixgetOptions, EverySettingLandsInItsField) {
  const TPixgetOptions o = Parse({"-u", "ann:pa:ss", "-x", "http://proxy.lan:3128/", "-U", "pu:pp", "--noproxy",
                                  "a,.b", "-A", "agent/2", "-e", "http://from/", "-b", "a=1; b=2", "-b", "jar.txt",
                                  "-c", "out.jar", "-C", "-", "--retry", "3", "--retry-delay", "1.5",
                                  "--retry-max-time", "20", "--retry-connrefused", "-w", "%{http_code}",
                                  "--limit-rate", "100K", "--speed-limit", "500", "-y", "2", "--parallel-max", "7",
                                  "-g", "--fail-with-body", "--fail-early", "-n", "--create-dirs", "-O",
                                  "--remote-name-all", "-X", "PATCH", "h"});
  EXPECT_EQ(o.ServerLogin->User, "ann");
  EXPECT_EQ(o.ServerLogin->Password, "pa:ss");
  EXPECT_EQ(o.Proxy, "http://proxy.lan:3128/");
  EXPECT_EQ(o.ProxyLogin->Password, "pp");
  EXPECT_EQ(o.NoProxy, "a,.b");
  EXPECT_EQ(o.UserAgent, "agent/2");
  EXPECT_EQ(o.Referer, "http://from/");
  EXPECT_EQ(o.CookieTexts, std::vector<std::string>{"a=1; b=2"});
  EXPECT_EQ(o.CookieFiles, std::vector<std::string>{"jar.txt"});
  EXPECT_EQ(o.CookieJar, "out.jar");
  EXPECT_TRUE(o.ResumeAuto);
  EXPECT_EQ(o.Retries, 3);
  EXPECT_EQ(o.RetryDelay, 1500);
  EXPECT_EQ(o.RetryMaxTime, 20000);
  EXPECT_TRUE(o.RetryConnectionRefused);
  EXPECT_EQ(o.WriteOut, "%{http_code}");
  EXPECT_EQ(o.LimitRate, 100 * 1024);
  EXPECT_EQ(o.SpeedLimit, 500);
  EXPECT_EQ(o.SpeedTime, 2000);
  EXPECT_EQ(o.ParallelMax, 7);
  EXPECT_TRUE(o.Globoff);
  EXPECT_TRUE(o.FailWithBody && o.Fail && o.FailEarly && o.Netrc && o.CreateDirs && o.RemoteNameAll);
  EXPECT_TRUE(o.Outputs[0].RemoteName);
  EXPECT_EQ(o.CustomMethod, "PATCH");
  // A user without a password is asked for one; --speed-limit alone
  // measures over 30 seconds.
  EXPECT_FALSE(Parse({"-u", "ann", "h"}).ServerLogin->Password.has_value());
  EXPECT_EQ(Parse({"--speed-limit", "1", "h"}).SpeedTime, 30000);
}

TEST(PixgetOptions, TimeOutsAreSecondsWithFractions) {
  struct Case {
    const char* Option;
    const char* Value;
    int32_t Milliseconds;
  };
  for (const Case& c : {Case{"--connect-timeout", "2", 2000}, Case{"--connect-timeout", "2.5", 2500},
                        Case{"--read-timeout", ".25", 250}, Case{"-m", "0.0015", 1}, Case{"-m", "30", 30000}}) {
    const TPixgetOptions o = Parse({c.Option, c.Value, "h"});
    const int32_t got = std::string(c.Option) == "--connect-timeout" ? o.ConnectTimeout
                        : std::string(c.Option) == "--read-timeout"  ? o.ReadTimeout
                                                                     : o.MaxTime;
    EXPECT_EQ(got, c.Milliseconds) << c.Option << " " << c.Value;
  }
  for (const char* bad : {"", "-1", "2s", "1.x", "abc", "99999999"})
    EXPECT_NE(Refusal({"--connect-timeout", bad, "h"}), "") << bad;
}

// A field name is a token: ASCII letters, digits and !#$%&'*+-.^_`|~.
TEST(PixgetOptions, HeaderFieldNamesAreTokens) {
  for (const std::string name : {"X-Extra", "x", "A1", "!#$%&'*+-.^_`|~"})
    EXPECT_EQ(Refusal({"-H", name + ": v", "h/"}), "") << name;
  for (const std::string name : {"Caf\xc3\xa9", "X\x80", "X\xff", "\xa0X", "X Y", "X\tY", "X\x01Y", "X\x7f", "(X)",
                                 "X/Y", "X@Y", "X,Y", "X;Y", "X=Y", "X?Y", "X\\Y", "X\"Y", "X[Y]", "X{Y}", "X<Y>", ""}) {
    const std::string line = name + ": v";
    EXPECT_EQ(Refusal({"-H", line, "h/"}), "option -H: needs \"Name: value\", not \"" + line + "\"")
        << testing::PrintToString(name);
  }
}

TEST(PixgetOptions, ProxiesAndSocksServersAreProxyAddresses) {
  EXPECT_EQ(Parse({"--socks5", "s:1", "h"}).Proxy, "socks5://s:1");
  EXPECT_EQ(Parse({"--socks5-hostname", "s:1", "h"}).Proxy, "socks5h://s:1");
  EXPECT_EQ(Parse({"--socks4a", "s", "h"}).Proxy, "socks4a://s");
  EXPECT_EQ(Parse({"-x", "", "h"}).Proxy, "");
  EXPECT_FALSE(Parse({"h"}).Proxy.has_value());
  EXPECT_NE(Refusal({"-x", "ftp://p:21", "h"}), "");
  EXPECT_NE(Refusal({"-x", "p:99999", "h"}), "");
}

TEST(PixgetOptions, DataFormsAndTheirParts) {
  const TPixgetOptions d = Parse({"-d", "a=1", "--data-binary", "@f", "--data-raw", "@r", "--data-urlencode", "n=v w", "h"});
  ASSERT_EQ(d.Data.size(), 4u);
  EXPECT_EQ(d.Data[1].Kind, dkBinary);
  EXPECT_EQ(d.Data[2].Kind, dkRaw);
  EXPECT_EQ(d.Data[3].Value, "n=v w");
  const TPixgetOptions f =
      Parse({"-F", "a=1", "-F", "pic=@x.jpg;type=image/png;filename=y.png", "-F", "t=<notes.txt", "-F", "q=\"a;b\"",
             "--form-string", "s=@literal", "h"});
  ASSERT_EQ(f.Form.size(), 5u);
  EXPECT_EQ(f.Form[0].Value, "1");
  EXPECT_TRUE(f.Form[1].FromFile);
  EXPECT_EQ(f.Form[1].Value, "x.jpg");
  EXPECT_EQ(f.Form[1].Type, "image/png");
  EXPECT_EQ(f.Form[1].FileName, "y.png");
  EXPECT_TRUE(f.Form[2].Inline);
  EXPECT_EQ(f.Form[3].Value, "a;b");
  EXPECT_FALSE(f.Form[4].FromFile);
  EXPECT_EQ(f.Form[4].Value, "@literal");
}

TEST(PixgetOptions, HelpAndVersionNeedNoUrl) {
  EXPECT_EQ(Parse({"--help"}).Action, paHelp);
  EXPECT_EQ(Parse({"-V"}).Action, paVersion);
  EXPECT_EQ(Parse({"--version", "-h"}).Action, paHelp);
}

TEST(PixgetOptions, LinesThatCannotBeCarriedOutAreRefusedWithTheReason) {
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
  };
  const std::vector<Case> cases{
      {{}, "no URL specified (see pixget --help)"},
      {{"--frobnicate", "h"}, "option --frobnicate: is unknown (see pixget --help)"},
      {{"-j", "h"}, "option -j: is unknown (see pixget --help)"},
      {{"h", "-o"}, "option -o: requires parameter"},
      {{"--include=yes", "h"}, "option --include: takes no value"},
      {{"-X", "GE T", "h"}, "option -X: \"GE T\" is not a request method"},
      {{"-H", "No colon", "h"}, "option -H: needs \"Name: value\", not \"No colon\""},
      {{"-I", "-d", "x", "h"}, "options --head and --data cannot be used together"},
      {{"-d", "x", "-F", "a=b", "h"}, "options --data and --form cannot be used together"},
      {{"-F", "novalue", "h"}, "option -F: needs NAME=CONTENT, NAME=@FILE or NAME=<FILE, not \"novalue\""},
      {{"-r", "abc", "h"}, "option -r: needs a byte range such as 0-499, 500- or -500, not \"abc\""},
      {{"-C", "x", "h"}, "option -C: needs an offset in bytes or \"-\", not \"x\""},
      {{"-C", "5", "-r", "0-1", "h"}, "options --continue-at and --range cannot be used together"},
      {{"--retry", "-1", "h"}, "option --retry: needs a whole number from 0 to 100000, not \"-1\""},
      {{"--parallel-max", "301", "h"}, "option --parallel-max: needs a whole number from 0 to 300, not \"301\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Refusal(c.Args), c.Message);
}

TEST(PixgetConfigFile, LinesBecomeArguments) {
  const std::string text =
      "# a comment\n"
      "  silent\n"
      "output = \"out file.txt\"\n"
      "-H: \"X-Quote: \\\"q\\\"\"\n"
      "--max-time 2.5\n"
      "url = http://h/a\n"
      "\n"
      "user-agent=\"tab\\there\"\r\n";
  EXPECT_EQ(ConfigFileArguments(text, "cfg"),
            (std::vector<std::string>{"--silent", "--output", "out file.txt", "-H", "X-Quote: \"q\"", "--max-time",
                                      "2.5", "--url", "http://h/a", "--user-agent", "tab\there"}));
  try {
    ConfigFileArguments("output = \"unclosed\n", "cfg");
    FAIL() << "no error";
  } catch (const EPixgetUsage& e) {
    EXPECT_EQ(e.Message(), "cfg:1: unclosed quote");
  }
}

// A config file that cannot be read is a read failure (26), as the exit
// statuses list it, not a usage error; the line names the file.
TEST(PixgetConfigFile, AFileThatCannotBeReadIsAReadFailure) {
  try {
    Parse({"-K", "/nonexistent/pixget.cfg", "h"});
    FAIL() << "no error";
  } catch (const EPixgetReadError& e) {
    EXPECT_EQ(ExitCodeFor(e), peRead);
    EXPECT_NE(e.Message().find("\"/nonexistent/pixget.cfg\""), std::string::npos) << e.Message();
  }
}

TEST(PixgetNetrc, TheEntryOfTheHostThenTheDefault) {
  const std::string netrc =
      "machine a.example login ann password \"pw with blank\"\n"
      "macdef init\n  cd /\n  ls\n\n"
      "machine b.example\n  login bob\n  password bpw\n"
      "machine b.example login other password opw\n"
      "default login anon password guest\n";
  EXPECT_EQ(NetrcLogin(netrc, "a.example", "")->Password, "pw with blank");
  EXPECT_EQ(NetrcLogin(netrc, "B.EXAMPLE", "")->User, "bob");
  EXPECT_EQ(NetrcLogin(netrc, "b.example", "other")->Password, "opw");
  EXPECT_EQ(NetrcLogin(netrc, "c.example", "")->User, "anon");
  EXPECT_FALSE(NetrcLogin("machine a login x password y\n", "c", "").has_value());
}

TEST(PixgetGlob, PatternsExpandInOrderWithTheLastFastest) {
  struct Case {
    std::string Url;
    std::vector<std::string> Expected;
  };
  const std::vector<Case> cases{
      {"http://h/{a,b}/[1-2].txt", {"http://h/a/1.txt", "http://h/a/2.txt", "http://h/b/1.txt", "http://h/b/2.txt"}},
      {"h/f[08-10]", {"h/f08", "h/f09", "h/f10"}},
      {"h/[a-c]", {"h/a", "h/b", "h/c"}},
      {"h/[0-10:5]", {"h/0", "h/5", "h/10"}},
      {"http://[::1]:80/x", {"http://[::1]:80/x"}},
      {"h/\\{x\\}", {"h/{x}"}},
      {"h/plain", {"h/plain"}},
  };
  for (const Case& c : cases) {
    TPixgetGlob glob(c.Url, false);
    std::vector<std::string> got;
    for (std::string url; glob.Next(url);) got.push_back(url);
    EXPECT_EQ(got, c.Expected) << c.Url;
  }
  TPixgetGlob off("h/{a,b}", true);
  std::string url;
  ASSERT_TRUE(off.Next(url));
  EXPECT_EQ(url, "h/{a,b}");
  EXPECT_FALSE(off.Next(url));
  TPixgetGlob named("h/{x,y}/[1-1]", false);
  ASSERT_TRUE(named.Next(url));
  EXPECT_EQ(named.OutputName("out_#1_#2_#3.txt"), "out_x_1_#3.txt");
  for (const char* bad : {"h/{a,b", "h/[1-", "h/[5-1]", "h/[1-3:0]", "h/{a,{b}}"})
    EXPECT_THROW(TPixgetGlob(bad, false), EIdURIException) << bad;
}

TEST(PixgetWriteOut, VariablesEscapesAndStreams) {
  TPixgetTransferInfo info;
  info.HttpCode = 200;
  info.SizeDownload = 13;
  info.UrlEffective = "http://h/x";
  info.TimeTotal = 0.25;
  info.Headers = {"Content-Type: text/plain", "X-Id: 7"};
  std::vector<std::string> unknown;
  const auto pieces = FormatWriteOut(
      "%{http_code} %{size_download} %{url_effective} %{time_total}\\t%header{x-id} 100%%\\n%{stderr}%{nope}e", info,
      unknown);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].Fd, 1);
  EXPECT_EQ(pieces[0].Text, "200 13 http://h/x 0.250000\t7 100%\n");
  EXPECT_EQ(pieces[1].Fd, 2);
  EXPECT_EQ(pieces[1].Text, "e");
  EXPECT_EQ(unknown, std::vector<std::string>{"nope"});
  info.HttpCode = 0;
  EXPECT_EQ(FormatWriteOut("%{http_code}%{onerror}after", info, unknown)[0].Text, "000");
  EXPECT_EQ(FormatWriteOut("%{response_code}", info, unknown)[0].Text, "000");
  EXPECT_NE(FormatWriteOut("%{json}", info, unknown)[0].Text.find("\"response_code\":0,"), std::string::npos);
  info.ExitCode = 7;
  EXPECT_EQ(FormatWriteOut("%{onerror}%{exitcode}", info, unknown)[0].Text, "7");
  EXPECT_NE(FormatWriteOut("%{json}", info, unknown)[0].Text.find("\"exitcode\":7"), std::string::npos);
}

TEST(PixgetOptions, EveryOptionHasALongName) {
  const std::vector<std::string> names = PixgetLongOptionNames();
  for (const char* name : {"--output", "--continue-at", "--range", "--retry", "--data-urlencode", "--form",
                           "--write-out", "--limit-rate", "--parallel", "--parallel-max", "--cookie", "--cookie-jar",
                           "--show-error", "--fail-with-body", "--netrc", "--netrc-file", "--config", "--globoff",
                           "--noproxy", "--socks5-hostname", "--speed-limit", "--speed-time", "--user-agent",
                           "--referer", "--request"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// --help is the manual: it names every option pixget takes and no other,
// so the bash completion, which reads it, offers exactly those.
TEST(PixgetOptions, TheHelpListsEveryOptionAndNoOther) {
  const std::string help = PixgetHelpText();
  const std::string options = help.substr(help.find("\nOPTIONS\n"), help.find("\nEXIT STATUS\n") - help.find("\nOPTIONS\n"));
  std::set<std::string> listed;
  // An option's entry starts its line: "       -o, --output FILE".
  std::istringstream lines(options);
  for (std::string line; std::getline(lines, line);) {
    const size_t start = line.find_first_not_of(' ');
    if (start != 7 || line.compare(start, 1, "-") != 0) continue;
    for (size_t at = line.find("--", start); at != std::string::npos; at = line.find("--", at + 2)) {
      const size_t end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-", at + 2);
      listed.insert(line.substr(at, end - at));
    }
  }
  const std::vector<std::string> names = PixgetLongOptionNames();
  EXPECT_EQ(listed.size(), names.size());
  for (const std::string& name : names) EXPECT_EQ(listed.count(name), 1u) << name << " is not in --help";
  for (const std::string& name : listed)
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " is in --help but unknown";
}

}  // namespace
