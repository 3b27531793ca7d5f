// The pixget program against real peers that the tests start on loopback:
// nginx (files, Basic authorization, redirects, cookies, keep-alive),
// tinyproxy (an HTTP proxy, with and without proxy authorization),
// microsocks (SOCKS 5 with a login), danted (SOCKS 4 and 5, and a refusing
// rule; it does not speak 4A), and the scripted server for answers that
// break the rules.
// Each test that needs a program skips when that program is not installed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/tests/CodingSamples.h"
#include "http/tests/NginxPeer.h"
#include "http/tests/PeerProcess.h"
#include "http/tests/ScriptedServer.h"
#include "http/tests/TinyproxyPeer.h"
#include "http/tests/TlsTestSupport.h"
#include "proxy/tests/SocksServers.h"

namespace {

using pixfetch_test::ConnectionsInLog;
using pixfetch_test::NginxPeer;
using pixfetch_test::PatternBytes;
using pixfetch_test::ReadFile;
using pixfetch_test::TinyproxyPeer;
using pixfetch_test::WriteFile;

constexpr size_t kBigSize = 3 * 1024 * 1024 + 17;
constexpr int kRunLimitSeconds = 60;

// ---------------------------------------------------------------------------
// Running pixget
// ---------------------------------------------------------------------------

struct Outcome {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

std::ostream& operator<<(std::ostream& AOut, const Outcome& AOutcome) {
  return AOut << "exit " << AOutcome.Exit << ", stderr: " << AOutcome.Err;
}

std::vector<char*> Argv(std::vector<std::string>& AArgs, const char* AProgram = PIXGET_EXE) {
  std::vector<char*> argv{const_cast<char*>(AProgram)};
  for (std::string& a : AArgs) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

int ExitOf(pid_t APid) {
  int status = 0;
  ::waitpid(APid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads the descriptors until both are at their end, within the run limit;
// a run that takes longer is killed.
void Drain(pid_t APid, std::vector<std::pair<int, std::string*>> AStreams) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunLimitSeconds);
  while (!AStreams.empty()) {
    std::vector<pollfd> polls;
    for (const auto& s : AStreams) polls.push_back({s.first, POLLIN, 0});
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(APid, SIGKILL);
      ADD_FAILURE() << "pixget ran longer than " << kRunLimitSeconds << " s";
      break;
    }
    if (::poll(polls.data(), polls.size(), 200) <= 0) continue;
    for (size_t i = polls.size(); i-- > 0;) {
      if (polls[i].revents == 0) continue;
      char block[65536];
      const ssize_t n = ::read(polls[i].fd, block, sizeof block);
      if (n > 0) {
        AStreams[i].second->append(block, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      AStreams.erase(AStreams.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (const auto& s : AStreams) ::close(s.first);
}

// Runs pixget with AArgs, standard input from AInput, in ADirectory, with
// standard output to AStdout when that is given.
Outcome Run(const char* AProgram, std::vector<std::string> AArgs, const std::string& AInput, const std::string& ADirectory,
            int AStdout, const std::vector<std::string>& AEnvironment) {
  std::vector<char*> argv = Argv(AArgs, AProgram);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(in[0], 0);
    ::dup2(AStdout >= 0 ? AStdout : out[1], 1);
    ::dup2(err[1], 2);
    if (!ADirectory.empty() && ::chdir(ADirectory.c_str()) != 0) ::_exit(126);
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
    for (const std::string& setting : AEnvironment) ::putenv(const_cast<char*>(setting.c_str()));
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Small inputs only: they fit the pipe, so writing cannot block.
  (void)!::write(in[1], AInput.data(), AInput.size());
  ::close(in[1]);
  Outcome outcome;
  Drain(pid, {{out[0], &outcome.Out}, {err[0], &outcome.Err}});
  outcome.Exit = ExitOf(pid);
  return outcome;
}

Outcome Pixget(std::vector<std::string> AArgs, const std::string& AInput = {}, const std::string& ADirectory = {},
               int AStdout = -1) {
  return Run(PIXGET_EXE, std::move(AArgs), AInput, ADirectory, AStdout, {});
}

// pixget with proxy variables in its environment (the test's own proxy
// variables are never passed on).
Outcome PixgetWithEnvironment(std::vector<std::string> AEnvironment, std::vector<std::string> AArgs) {
  return Run(PIXGET_EXE, std::move(AArgs), {}, {}, -1, AEnvironment);
}

// curl, the reference: the same line on the same peer.
const char* const kCurl = "/usr/bin/curl";
bool CurlInstalled() { return ::access(kCurl, X_OK) == 0; }
Outcome Curl(std::vector<std::string> AArgs, std::vector<std::string> AEnvironment = {}) {
  return Run(kCurl, std::move(AArgs), {}, {}, -1, AEnvironment);
}
// A pixget line as curl takes it: --read-timeout is pixget's own.
std::vector<std::string> CurlArgs(std::vector<std::string> AArgs) {
  for (size_t i = 0; i + 1 < AArgs.size(); ++i)
    if (AArgs[i] == "--read-timeout") AArgs[i] = "--max-time";
  return AArgs;
}

// Runs pixget with a pseudo-terminal as its standard input, output and
// error; Out holds what the terminal showed.
Outcome PixgetOnTerminal(std::vector<std::string> AArgs) {
  std::vector<char*> argv = Argv(AArgs);
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return {};
  Outcome outcome;
  // The terminal reports an error instead of the end once pixget is gone.
  Drain(pid, {{terminal, &outcome.Out}});
  outcome.Exit = ExitOf(pid);
  return outcome;
}

// The last drawing of the bar on a terminal: what follows the last carriage
// return of the last line that has one.
std::string LastBarDrawing(const std::string& AScreen) {
  std::string last;
  std::istringstream lines(AScreen);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t cr = line.rfind('\r');
    const std::string drawn = line.substr(cr == std::string::npos ? 0 : cr + 1);
    if (drawn.find('%') != std::string::npos) last = drawn;
  }
  return last;
}

// ---------------------------------------------------------------------------
// Peers
// ---------------------------------------------------------------------------

// nginx with static files, a folder behind Basic authorization, a chain of
// redirects, a redirect loop and cookies.
std::unique_ptr<NginxPeer> StartNginx() {
  auto nginx = std::make_unique<NginxPeer>();
  nginx->Serve("files/small.txt", "a small file\n");
  nginx->Serve("files/other.txt", "another file\n");
  nginx->Serve("files/big.bin", PatternBytes(kBigSize));
  nginx->Serve("private/note.txt", "the note\n");
  const std::string passwords = nginx->WritePasswordFile("user", "hunter2x");
  nginx->Start({.Servers = [&](const NginxPeer& ANginx) {
    const std::string p = std::to_string(ANginx.Port());
    std::string c = "  server {\n    listen 127.0.0.1:" + p + ";\n    root " + ANginx.Root() + ";\n";
    c += "    location /private/ { auth_basic \"Pixfetch\"; auth_basic_user_file " + passwords + "; }\n";
    c += "    location = /chain1 { return 302 /chain2; }\n";
    c += "    location = /chain2 { return 302 http://127.0.0.1:" + p + "/chain3; }\n";
    c += "    location = /chain3 { return 301 /files/small.txt; }\n";
    c += "    location = /loop { return 302 /loop; }\n";
    c += "    location = /setcookie { add_header Set-Cookie \"sid=abc123; Path=/\"; return 200 \"set\\n\"; }\n";
    c += "    location = /echocookie { return 200 \"echo $cookie_sid\\n\"; }\n";
    c += "  }\n";
    return c;
  }});
  return nginx;
}

// The statuses of nginx's log lines, in order.
std::vector<int> StatusesInLog(const std::string& ALog) {
  std::vector<int> out;
  std::istringstream lines(ALog);
  for (std::string line; std::getline(lines, line);) out.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
  return out;
}

// A folder of the test's own for output files.
class Scratch {
public:
  Scratch() {
    char tmpl[] = "/tmp/pixget-test-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& AName) const { return path_ + "/" + AName; }
  const std::string& Path() const { return path_; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  std::string path_;
};

class PixgetPeers : public ::testing::Test {
protected:
  void SetUp() override {
    if (NginxPeer::Program().empty()) GTEST_SKIP() << "nginx is not installed";
    nginx = StartNginx();
  }

  void NeedTinyproxy() {
    if (TinyproxyPeer::Program().empty()) GTEST_SKIP() << "tinyproxy is not installed";
  }
  void NeedSocksServers() {
    if (sockstest::MicroSocks::Program().empty()) GTEST_SKIP() << "microsocks is not installed";
    if (sockstest::Dante::Program().empty()) GTEST_SKIP() << "danted is not installed";
  }

  std::unique_ptr<NginxPeer> nginx;
  Scratch scratch;
};

// ---------------------------------------------------------------------------
// Bodies and routes
// ---------------------------------------------------------------------------

TEST_F(PixgetPeers, BodiesAreByteIdenticalOverEveryRoute) {
  NeedTinyproxy();
  NeedSocksServers();
  if (IsSkipped()) return;
  TinyproxyPeer proxy;
  sockstest::MicroSocks microsocks("sockuser", "sockpass");
  sockstest::Dante dante(tcptest::UnusedLoopbackPort());
  const std::string micro = "127.0.0.1:" + std::to_string(microsocks.Port());
  const std::string danted = "127.0.0.1:" + std::to_string(dante.Port());
  const std::string big = PatternBytes(kBigSize);

  struct Route {
    const char* Name;
    std::vector<std::string> Args;
  };
  const std::vector<Route> routes{
      {"direct", {}},
      {"direct with a connect limit", {"--connect-timeout", "10000"}},
      {"HTTP/1.0", {"-0"}},
      {"HTTP proxy", {"-x", proxy.Address()}},
      {"SOCKS 4", {"--socks4", danted}},
      {"SOCKS 4 with a user", {"--socks4", danted, "--socks-user", "someone:unused"}},
      {"SOCKS 5", {"--socks5", danted}},
      {"SOCKS 5 with a login", {"--socks5", micro, "--socks-user", "sockuser:sockpass"}},
      {"SOCKS 5 as a proxy URL", {"-x", "socks5://" + micro, "--socks-user", "sockuser:sockpass"}},
  };
  for (const Route& route : routes) {
    const std::string file = scratch.File("big.bin");
    std::vector<std::string> args = route.Args;
    for (const std::string& a : {std::string("-s"), std::string("-o"), file, nginx->Url("/files/big.bin")})
      args.push_back(a);
    const Outcome run = Pixget(args);
    EXPECT_EQ(run.Exit, 0) << route.Name << ": " << run;
    EXPECT_TRUE(ReadFile(file) == big) << route.Name << ": the file differs from the served one";
    EXPECT_EQ(scratch.Names(), std::vector<std::string>{"big.bin"}) << route.Name;
  }
  EXPECT_NE(proxy.Log().find("/files/big.bin"), std::string::npos) << "the proxy carried no request";
}

TEST_F(PixgetPeers, OutputGoesToAFileToStandardOutputOrToADevice) {
  const std::string small = "a small file\n";
  EXPECT_EQ(Pixget({nginx->Url("/files/small.txt")}).Out, small);
  EXPECT_EQ(Pixget({"-o", "-", nginx->Url("/files/small.txt")}).Out, small);

  const Outcome to_file = Pixget({"-o", scratch.File("out.txt"), nginx->Url("/files/small.txt")});
  EXPECT_EQ(to_file.Exit, 0) << to_file;
  EXPECT_EQ(to_file.Out, "");
  EXPECT_EQ(ReadFile(scratch.File("out.txt")), small);

  const Outcome to_null = Pixget({"-o", "/dev/null", nginx->Url("/files/big.bin")});
  EXPECT_EQ(to_null.Exit, 0) << to_null;
  EXPECT_EQ(to_null.Out, "");

  // pixget URL >> file: standard output is a file opened for appending,
  // which is written to and never cut.
  WriteFile(scratch.File("log.txt"), "before\n");
  const int appending = ::open(scratch.File("log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appending, 0);
  const Outcome appended = Pixget({nginx->Url("/files/small.txt"), nginx->Url("/files/other.txt")}, "", "", appending);
  ::close(appending);
  EXPECT_EQ(appended.Exit, 0) << appended;
  EXPECT_EQ(ReadFile(scratch.File("log.txt")), "before\n" + small + "another file\n");
}

// A followed redirect once cut the caller's stream back to where the call
// began, which a device refuses.
TEST_F(PixgetPeers, DevNullAlsoTakesABodyAfterRedirects) {
  const Outcome run = Pixget({"-L", "-o", "/dev/null", nginx->Url("/chain1")});
  EXPECT_EQ(run.Exit, 0) << run;
  EXPECT_EQ(run.Err, "");
}

TEST_F(PixgetPeers, RemoteNameSavesEachBodyUnderItsDocumentName) {
  // Each -O is one URL's, as each -o is; --remote-name-all is every URL's.
  const Outcome run = Pixget({"-O", nginx->Url("/files/small.txt"), "-O", nginx->Url("/files/other.txt")}, "", scratch.Path());
  EXPECT_EQ(run.Exit, 0) << run;
  EXPECT_EQ(scratch.Names(), (std::vector<std::string>{"other.txt", "small.txt"}));
  EXPECT_EQ(ReadFile(scratch.File("other.txt")), "another file\n");
  const Outcome one = Pixget({"-O", nginx->Url("/files/small.txt"), nginx->Url("/files/other.txt")}, "", scratch.Path());
  EXPECT_EQ(one.Out, "another file\n");
  std::filesystem::remove(scratch.File("other.txt"));
  const Outcome all = Pixget({"--remote-name-all", nginx->Url("/files/other.txt")}, "", scratch.Path());
  EXPECT_EQ(ReadFile(scratch.File("other.txt")), "another file\n");

  // The fragment names no file: the body goes to the document's name.
  const Outcome fragment = Pixget({"-O", nginx->Url("/files/small.txt#/.bashrc")}, "", scratch.Path());
  EXPECT_EQ(fragment.Exit, 0) << fragment;
  EXPECT_EQ(scratch.Names(), (std::vector<std::string>{"other.txt", "small.txt"}));

  // A URL without a document name stops the run, as in curl: the URLs
  // before it are fetched, none after it.
  const std::vector<std::string> args{"-O", nginx->Url("/files/small.txt"), "-O", nginx->Url("/"), "-O",
                                      nginx->Url("/files/other.txt")};
  const std::vector<std::string> first_only{"small.txt"};
  for (const char* program : {PIXGET_EXE, kCurl}) {
    if (program == kCurl && !CurlInstalled()) continue;
    for (const std::string& name : scratch.Names()) std::filesystem::remove(scratch.File(name));
    const Outcome unnamed = ::Run(program, args, "", scratch.Path(), -1, {});
    EXPECT_EQ(unnamed.Exit, 23) << program << ": " << unnamed;
    EXPECT_EQ(scratch.Names(), first_only) << program;
    if (program == std::string(PIXGET_EXE)) {
      EXPECT_EQ(unnamed.Err, "pixget: (23) Failure writing output to destination: Remote file name has no length: \"" +
                                 nginx->Url("/") + "\" names no document to save as a file\n");
    }
  }
}

TEST_F(PixgetPeers, IncludeWritesTheHeadBeforeTheBodyAndHeadWritesOnlyTheHead) {
  const Outcome include = Pixget({"-i", nginx->Url("/files/small.txt")});
  EXPECT_EQ(include.Exit, 0) << include;
  EXPECT_EQ(include.Out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << include.Out;
  EXPECT_NE(include.Out.find("\r\nContent-Length: 13\r\n"), std::string::npos) << include.Out;
  EXPECT_EQ(include.Out.substr(include.Out.size() - 17), "\r\n\r\na small file\n");

  // An error answer is the output as any other, unless -f.
  const Outcome missing = Pixget({"-i", nginx->Url("/missing")});
  EXPECT_EQ(missing.Exit, 0) << missing;
  EXPECT_EQ(missing.Out.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << missing.Out;
  EXPECT_NE(missing.Out.find("\r\n\r\n<html>"), std::string::npos) << missing.Out;
  EXPECT_EQ(Pixget({"-i", "-f", nginx->Url("/missing")}).Out, "");

  const Outcome head = Pixget({"-I", nginx->Url("/files/small.txt")});
  EXPECT_EQ(head.Exit, 0) << head;
  EXPECT_EQ(head.Out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head.Out;
  EXPECT_EQ(head.Out.substr(head.Out.size() - 4), "\r\n\r\n");
  EXPECT_NE(nginx->AccessLogOf(4).find("\"HEAD /files/small.txt HTTP/1.1\" 200"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Redirects, credentials, connections, cookies
// ---------------------------------------------------------------------------

TEST_F(PixgetPeers, LocationFollowsAChainUpToTheLimit) {
  const Outcome followed = Pixget({"-L", nginx->Url("/chain1")});
  EXPECT_EQ(followed.Exit, 0) << followed;
  EXPECT_EQ(followed.Out, "a small file\n");

  // Not followed, the redirect is the answer.
  const Outcome not_followed = Pixget({nginx->Url("/chain1")});
  EXPECT_EQ(not_followed.Exit, 0) << not_followed;
  EXPECT_NE(not_followed.Out.find("302 Found"), std::string::npos) << not_followed.Out;

  // The chain has three redirects.
  EXPECT_EQ(Pixget({"-L", "--max-redirs", "3", nginx->Url("/chain1")}).Exit, 0);
  const Outcome too_few = Pixget({"-L", "--max-redirs", "2", nginx->Url("/chain1")});
  EXPECT_EQ(too_few.Exit, 47) << too_few;
  EXPECT_EQ(too_few.Out, "");
  EXPECT_EQ(too_few.Err, "pixget: (47) Maximum (2) redirects followed\n");

  const Outcome loop = Pixget({"-L", nginx->Url("/loop")});
  EXPECT_EQ(loop.Exit, 47) << loop;
  EXPECT_EQ(loop.Err, "pixget: (47) Maximum (50) redirects followed\n");
  // 4 + 1 + 4 + 3 requests, then the loop's first one and its 50 redirects.
  const std::vector<int> statuses = StatusesInLog(nginx->AccessLogOf(63));
  ASSERT_EQ(statuses.size(), 63u);
  EXPECT_TRUE(std::all_of(statuses.end() - 51, statuses.end(), [](int AStatus) { return AStatus == 302; }));
}

TEST_F(PixgetPeers, BasicCredentialsGoWithTheFirstRequest) {
  const std::string url = nginx->Url("/private/note.txt");
  const Outcome right = Pixget({"-u", "user:hunter2x", url});
  EXPECT_EQ(right.Exit, 0) << right;
  EXPECT_EQ(right.Out, "the note\n");

  // Refused credentials: the answer is the output, unless -f.
  const Outcome wrong = Pixget({"-u", "user:hunter3x", url});
  EXPECT_EQ(wrong.Exit, 0) << wrong;
  EXPECT_NE(wrong.Out.find("401 Authorization Required"), std::string::npos);
  const Outcome failed = Pixget({"-f", "-u", "user:hunter3x", url});
  EXPECT_EQ(failed.Exit, 22) << failed;
  EXPECT_EQ(failed.Err, "pixget: (22) The requested URL returned error: 401\n");
  const Outcome with_body = Pixget({"--fail-with-body", url});
  EXPECT_EQ(with_body.Exit, 22) << with_body;
  EXPECT_NE(with_body.Out.find("401 Authorization Required"), std::string::npos);
  // Right: answered at once; wrong: refused at once, twice; none: refused.
  EXPECT_EQ(StatusesInLog(nginx->AccessLogOf(4)), (std::vector<int>{200, 401, 401, 401}));
}

TEST_F(PixgetPeers, SeveralUrlsGoOverOneConnection) {
  const Outcome run =
      Pixget({nginx->Url("/files/small.txt"), nginx->Url("/files/other.txt"), nginx->Url("/chain3"), "-L"});
  EXPECT_EQ(run.Exit, 0) << run;
  EXPECT_EQ(run.Out, "a small file\nanother file\na small file\n");
  const std::vector<std::pair<int, int>> lines = ConnectionsInLog(nginx->AccessLogOf(4));
  ASSERT_EQ(lines.size(), 4u) << nginx->AccessLogOf(4);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].first, lines[0].first) << "request " << i + 1 << " on another connection";
    EXPECT_EQ(lines[i].second, static_cast<int>(i) + 1);
  }
}

TEST_F(PixgetPeers, TheCookieJarCarriesCookiesFromOneRunToTheNext) {
  const std::string jar = scratch.File("cookies.txt");
  const Outcome first = Pixget({"-b", jar, "-c", jar, nginx->Url("/setcookie")});
  EXPECT_EQ(first.Exit, 0) << first;
  const std::string saved = ReadFile(jar);
  EXPECT_NE(saved.find("127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc123\n"), std::string::npos) << saved;

  const Outcome second = Pixget({"-b", jar, "-c", jar, nginx->Url("/echocookie")});
  EXPECT_EQ(second.Exit, 0) << second;
  EXPECT_EQ(second.Out, "echo abc123\n");
  EXPECT_EQ(ReadFile(jar), saved);
  EXPECT_EQ(scratch.Names(), std::vector<std::string>{"cookies.txt"});
}

// ---------------------------------------------------------------------------
// Exit statuses
// ---------------------------------------------------------------------------

TEST_F(PixgetPeers, EachKindOfFailureEndsWithItsStatusAndOneLine) {
  NeedTinyproxy();
  NeedSocksServers();
  if (IsSkipped()) return;
  TinyproxyPeer guarded_proxy({.User = "puser", .Password = "phunter9"});
  sockstest::MicroSocks microsocks("sockuser", "sockpass");
  sockstest::Dante refusing(static_cast<uint16_t>(nginx->Port()));
  const std::string micro = "127.0.0.1:" + std::to_string(microsocks.Port());
  const std::string danted = "127.0.0.1:" + std::to_string(refusing.Port());

  // A listener that accepts connections and never answers.
  uint16_t silent_port = 0;
  tcptest::Fd silent = tcptest::ListenOnLoopback(8, silent_port);
  const std::string silent_url = "http://127.0.0.1:" + std::to_string(silent_port) + "/";
  // An answer cut short.
  pixfetch_test::ScriptedServer cut;
  for (int i = 0; i < 2; ++i) cut.Add("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b", pixfetch_test::After::Close);
  const std::string cut_url = "http://127.0.0.1:" + std::to_string(cut.Port()) + "/cut";
  // An answer in another protocol.
  pixfetch_test::ScriptedServer ice;
  for (int i = 0; i < 2; ++i) ice.Add("ICE/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  const std::string ice_url = "http://127.0.0.1:" + std::to_string(ice.Port()) + "/";
  // A label longer than 63 characters: the resolver refuses the name
  // without asking any name server.
  const std::string unresolvable = "http://" + std::string(70, 'a') + ".invalid/";
  const std::string refused = "http://127.0.0.1:" + std::to_string(tcptest::UnusedLoopbackPort()) + "/";

  struct Case {
    const char* Kind;
    std::vector<std::string> Args;
    int Exit;
    std::string ErrStart;
  };
  const std::string refused_port = refused.substr(refused.rfind(':') + 1, refused.size() - refused.rfind(':') - 2);
  const std::vector<Case> cases{
      {"success", {nginx->Url("/files/small.txt")}, 0, ""},
      {"no URL", {}, 2, "pixget: no URL specified"},
      {"unknown option", {"--frobnicate", nginx->Url("/")}, 2, "pixget: option --frobnicate: is unknown"},
      {"scheme", {"htp://127.0.0.1/x"}, 1, "pixget: (1) Protocol \"htp\" not supported"},
      {"output folder missing",
       {"-o", scratch.File("no/such/file"), nginx->Url("/files/small.txt")},
       23,
       "pixget: (23) Failure writing output to destination: cannot create"},
      {"form file missing", {"-F", "f=@" + scratch.File("absent"), nginx->Url("/")}, 26, "pixget: (26) Failed to open/read local data"},
      {"name resolution", {unresolvable}, 6, "pixget: (6) Could not resolve host: " + std::string(70, 'a') + ".invalid"},
      {"proxy name resolution", {"-x", std::string(70, 'a') + ".invalid:3128", nginx->Url("/")}, 5, "pixget: (5) Could not resolve proxy: "},
      {"connection refused", {refused}, 7, "pixget: (7) Failed to connect to 127.0.0.1 port " + refused_port + " after "},
      {"proxy wants a login (plain request)",
       {"-f", "-x", guarded_proxy.Address(), nginx->Url("/files/small.txt")},
       22,
       "pixget: (22) The requested URL returned error: 407"},
      {"SOCKS login refused",
       {"--socks5", micro, "--proxy-user", "sockuser:wrong", nginx->Url("/")},
       97,
       "pixget: (97) User was rejected by the SOCKS5 server"},
      {"SOCKS rule refuses",
       {"--socks5", danted, nginx->Url("/files/small.txt")},
       97,
       "pixget: (97) Can't complete SOCKS5 connection to 127.0.0.1: Connection not allowed by ruleset."},
      {"read time-out", {"--read-timeout", "0.3", silent_url}, 28, "pixget: (28) Operation timed out after "},
      {"whole-call limit", {"-m", "0.3", silent_url}, 28, "pixget: (28) Operation timed out after "},
      {"body too large", {"--max-filesize", "1000", nginx->Url("/files/big.bin")}, 63, "pixget: (63) Maximum file size exceeded"},
      {"body cut short", {cut_url}, 18, "pixget: (18) transfer closed with 90 bytes remaining to read"},
      {"status error without -f", {nginx->Url("/missing")}, 0, ""},
      {"status error with -f", {"-f", nginx->Url("/missing")}, 22, "pixget: (22) The requested URL returned error: 404"},
      {"silent", {"-s", "-f", nginx->Url("/missing")}, 22, ""},
      {"silent but errors shown", {"-sS", "-f", nginx->Url("/missing")}, 22, "pixget: (22) The requested URL"},
      {"not an HTTP answer", {ice_url}, 1, "pixget: (1) Not an HTTP/1.x status line"},
      // Several URLs end with the last transfer's status; --fail-early
      // stops at the first failure.
      {"a failure, then a success",
       {"-f", nginx->Url("/missing"), nginx->Url("/files/small.txt")},
       0,
       "pixget: (22) The requested URL returned error: 404"},
      {"--fail-early", {"--fail-early", "-f", nginx->Url("/missing"), nginx->Url("/files/small.txt")}, 22,
       "pixget: (22) The requested URL returned error: 404"},
  };
  for (const Case& c : cases) {
    const Outcome run = Pixget(c.Args);
    EXPECT_EQ(run.Exit, c.Exit) << c.Kind << ": " << run;
    EXPECT_EQ(run.Err.rfind(c.ErrStart, 0), 0u) << c.Kind << ": " << run.Err;
    // One line of message, or none on success.
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), c.ErrStart.empty() ? 0 : 1) << c.Kind << ": " << run.Err;
    if (c.Exit == 22) {
      EXPECT_EQ(run.Out, "") << c.Kind << ": the body of a status error was written";
    }
    // The same line of the same peers gives curl the same status.
    if (CurlInstalled() && c.Kind != std::string("no URL") && c.Kind != std::string("unknown option")) {
      EXPECT_EQ(Curl(CurlArgs(c.Args)).Exit, c.Exit) << c.Kind << " with curl";
    }
  }
}

TEST_F(PixgetPeers, AFailedDownloadLeavesNoFileBehind) {
  pixfetch_test::ScriptedServer cut;
  cut.Add("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'x'), pixfetch_test::After::Close);
  const Outcome run =
      Pixget({"-o", scratch.File("partial.bin"), "http://127.0.0.1:" + std::to_string(cut.Port()) + "/"});
  EXPECT_EQ(run.Exit, 18) << run;
  EXPECT_TRUE(scratch.Names().empty()) << scratch.Names().front();

  // A body over the limit, and one that takes too long.
  const Outcome large = Pixget({"--max-filesize", "64K", "-o", scratch.File("big.bin"), nginx->Url("/files/big.bin")});
  EXPECT_EQ(large.Exit, 63) << large;
  EXPECT_TRUE(scratch.Names().empty()) << scratch.Names().front();
  uint16_t silent_port = 0;
  tcptest::Fd silent = tcptest::ListenOnLoopback(8, silent_port);
  const Outcome slow =
      Pixget({"-m", "0.2", "-o", scratch.File("slow.bin"), "http://127.0.0.1:" + std::to_string(silent_port) + "/"});
  EXPECT_EQ(slow.Exit, 28) << slow;
  EXPECT_TRUE(scratch.Names().empty()) << scratch.Names().front();

  // An existing file stays as it was.
  WriteFile(scratch.File("keep.txt"), "kept");
  const Outcome missing = Pixget({"-f", "-o", scratch.File("keep.txt"), nginx->Url("/missing")});
  EXPECT_EQ(missing.Exit, 22) << missing;
  EXPECT_EQ(ReadFile(scratch.File("keep.txt")), "kept");
  EXPECT_EQ(scratch.Names(), std::vector<std::string>{"keep.txt"});
}

// ---------------------------------------------------------------------------
// Proxies from the environment, parallel transfers, resuming, interruption
// ---------------------------------------------------------------------------

// Each row: the environment and the command line, and whether the proxy
// carried the request; curl on the same peers agrees.
TEST_F(PixgetPeers, TheProxyEnvironmentAsCurlReadsIt) {
  NeedTinyproxy();
  NeedSocksServers();
  if (IsSkipped()) return;
  TinyproxyPeer proxy;
  sockstest::MicroSocks microsocks("sockuser", "sockpass");
  const std::string via = "http://" + proxy.Address();
  const std::string dead = "http://127.0.0.1:" + std::to_string(tcptest::UnusedLoopbackPort());
  const std::string socks = "socks5h://sockuser:sockpass@127.0.0.1:" + std::to_string(microsocks.Port());
  const std::string url = nginx->Url("/files/small.txt");
  struct Case {
    const char* Name;
    std::vector<std::string> Environment;
    std::vector<std::string> Args;
    int Exit;
    bool Proxied;
  };
  const std::vector<Case> cases{
      {"http_proxy", {"http_proxy=" + via}, {url}, 0, true},
      {"HTTP_PROXY is not read", {"HTTP_PROXY=" + dead}, {url}, 0, false},
      {"a dead proxy", {"http_proxy=" + dead}, {url}, 7, false},
      {"no_proxy exempts the host", {"http_proxy=" + dead, "no_proxy=localhost,127.0.0.1"}, {url}, 0, false},
      {"NO_PROXY with a network", {"http_proxy=" + dead, "NO_PROXY=127.0.0.0/8"}, {url}, 0, false},
      {"no_proxy elsewhere", {"http_proxy=" + via, "no_proxy=example.org"}, {url}, 0, true},
      {"no_proxy *", {"http_proxy=" + dead, "no_proxy=*"}, {url}, 0, false},
      {"-x '' turns it off", {"http_proxy=" + dead}, {"-x", "", url}, 0, false},
      {"--noproxy", {"http_proxy=" + dead}, {"--noproxy", "127.0.0.1", url}, 0, false},
      {"-x wins", {"http_proxy=" + dead}, {"-x", via, url}, 0, true},
      {"ALL_PROXY to SOCKS", {"ALL_PROXY=" + socks}, {url}, 0, false},
      {"credentials in the proxy URL", {}, {"-x", socks, url}, 0, false},
  };
  for (const Case& c : cases) {
    const size_t before = proxy.Log().size();
    std::vector<std::string> args{"-sS"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const Outcome run = PixgetWithEnvironment(c.Environment, args);
    EXPECT_EQ(run.Exit, c.Exit) << c.Name << ": " << run;
    if (c.Exit == 0) {
      EXPECT_EQ(run.Out, "a small file\n") << c.Name;
    }
    EXPECT_EQ(proxy.Log().find("/files/small.txt", before) != std::string::npos, c.Proxied) << c.Name;
    if (CurlInstalled()) {
      EXPECT_EQ(Curl(args, c.Environment).Exit, c.Exit) << c.Name << " with curl";
    }
  }
}

TEST_F(PixgetPeers, ParallelTransfersWriteEveryOutputAndReuseConnections) {
  for (int i = 1; i <= 120; ++i) nginx->Serve("many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n");
  const Outcome run = Pixget({"-Z", "--parallel-max", "8", "-o", scratch.File("f#1.txt"), nginx->Url("/many/f[1-120].txt")});
  EXPECT_EQ(run.Exit, 0) << run;
  EXPECT_EQ(scratch.Names().size(), 120u);
  for (int i = 1; i <= 120; ++i)
    EXPECT_EQ(ReadFile(scratch.File("f" + std::to_string(i) + ".txt")), "file " + std::to_string(i) + "\n") << i;
  // At most 8 at once, each client keeping its connection: far fewer
  // connections than transfers.
  const std::vector<std::pair<int, int>> lines = ConnectionsInLog(nginx->AccessLogOf(120));
  std::set<int> connections;
  for (const auto& line : lines) connections.insert(line.first);
  EXPECT_LE(connections.size(), 16u);

  // Bodies to standard output come whole and in the order of the URLs; the
  // exit status is the first failing URL's, and the others still run.
  const Outcome ordered = Pixget({"-Z", nginx->Url("/many/f{3,1,2}.txt"), "http://127.0.0.1:" +
                                  std::to_string(tcptest::UnusedLoopbackPort()) + "/", "-f", nginx->Url("/missing"),
                                  nginx->Url("/many/f4.txt")});
  EXPECT_EQ(ordered.Exit, 7) << ordered;
  EXPECT_EQ(ordered.Out, "file 3\nfile 1\nfile 2\nfile 4\n");
  EXPECT_EQ(std::count(ordered.Err.begin(), ordered.Err.end(), '\n'), 2) << ordered.Err;
}

// A server that holds every answer until AWanted requests wait at once (or
// its hold limit passes), then answers each with "ok" and keeps the
// connection: what it saw is the most requests that were open together.
class GatheringServer {
public:
  explicit GatheringServer(size_t AWanted) : wanted_(AWanted), listener_(tcptest::ListenOnLoopback(128, port_)) {
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~GatheringServer() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      closing_ = true;
    }
    gathered_.notify_all();
    ::shutdown(listener_.Get(), SHUT_RDWR);
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
  }
  uint16_t Port() const { return port_; }
  size_t MostAtOnce() {
    std::lock_guard<std::mutex> hold(lock_);
    return most_;
  }

private:
  void Accept() {
    for (;;) {
      pollfd waiting{listener_.Get(), POLLIN, 0};
      if (::poll(&waiting, 1, 200) <= 0) {
        std::lock_guard<std::mutex> hold(lock_);
        if (closing_) return;
        continue;
      }
      const int fd = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      connections_.emplace_back([this, fd] { Serve(tcptest::PeerConnection(tcptest::Fd(fd))); });
    }
  }

  void Serve(tcptest::PeerConnection AConnection) {
    for (;;) {
      for (std::string line; line != "\r\n";) {
        line = AConnection.ReceiveLine(kRunLimitSeconds * 1000);
        if (line.empty()) return;  // the client closed
      }
      {
        std::unique_lock<std::mutex> hold(lock_);
        most_ = std::max(most_, ++open_);
        if (open_ >= wanted_) released_ = true;
        gathered_.notify_all();
        gathered_.wait_for(hold, std::chrono::seconds(5), [this] { return released_ || closing_; });
        --open_;
      }
      AConnection.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n");
    }
  }

  const size_t wanted_;
  uint16_t port_ = 0;
  tcptest::Fd listener_;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  std::mutex lock_;
  std::condition_variable gathered_;
  size_t open_ = 0;
  size_t most_ = 0;
  bool released_ = false;
  bool closing_ = false;
};

// -Z starts a few transfers and grows while every one of them waits on its
// server: a slow server that answers only once 24 requests wait together
// gets them, and never more than --parallel-max.
TEST(PixgetParallel, MoreTransfersRunWhileEveryOneWaitsUpToTheMost) {
  GatheringServer server(24);
  Scratch scratch;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/g[1-48]";
  const Outcome run = Pixget({"-Z", "--parallel-max", "32", "-o", scratch.File("g#1.txt"), url});
  EXPECT_EQ(run.Exit, 0) << run;
  EXPECT_EQ(scratch.Names().size(), 48u);
  EXPECT_GE(server.MostAtOnce(), 24u);
  EXPECT_LE(server.MostAtOnce(), 32u);
}

TEST_F(PixgetPeers, ResumingAsCurlDoes) {
  const std::string big = PatternBytes(kBigSize);
  pixfetch_test::ScriptedServer ignoring;
  ignoring.Add(pixfetch_test::Answer("HTTP/1.1 200 OK", {}, "the whole body"));
  struct Case {
    const char* Name;
    std::string Before;
    std::vector<std::string> Args;
    int Exit;
    std::string After;
  };
  const std::vector<Case> cases{
      {"the rest of a partial file", big.substr(0, 1000), {"-C", "-", nginx->Url("/files/big.bin")}, 0, big},
      {"a complete file (416)", big, {"-C", "-", nginx->Url("/files/big.bin")}, 0, big},
      {"a server that ignores ranges", "part", {"-C", "-", "http://127.0.0.1:" + std::to_string(ignoring.Port()) + "/"}, 33,
       "part"},
  };
  for (const Case& c : cases) {
    const std::string file = scratch.File("resumed.bin");
    WriteFile(file, c.Before);
    std::vector<std::string> args{"-sS", "-o", file};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const Outcome run = Pixget(args);
    EXPECT_EQ(run.Exit, c.Exit) << c.Name << ": " << run;
    EXPECT_TRUE(ReadFile(file) == c.After) << c.Name;
  }
  const Outcome range = Pixget({"-r", "2-5", nginx->Url("/files/small.txt")});
  EXPECT_EQ(range.Out, "smal");
}

// Ctrl-C and kill: every temporary file goes, the status is 128 + signal.
// One download replaces a file that is there (under a temporary name), the
// other makes a new one.
TEST(PixgetSignals, AnInterruptedRunLeavesNoTemporaryFile) {
  for (const int signal : {SIGINT, SIGTERM}) {
    uint16_t port = 0;
    tcptest::Fd listener = tcptest::ListenOnLoopback(8, port);
    Scratch scratch;
    WriteFile(scratch.File("a.bin"), "old");
    std::vector<std::string> args{"-Z", "-o", scratch.File("a.bin"), "http://127.0.0.1:" + std::to_string(port) + "/a",
                                  "-o", scratch.File("b.bin"), "http://127.0.0.1:" + std::to_string(port) + "/b"};
    std::vector<char*> argv = Argv(args);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Both transfers wait for an answer that never comes, with their files
    // open: their requests have arrived, and the replacing one's temporary
    // file is there.
    std::vector<std::unique_ptr<tcptest::PeerConnection>> connections;
    for (int i = 0; i < 2; ++i) {
      pollfd waiting{listener.Get(), POLLIN, 0};
      ASSERT_EQ(::poll(&waiting, 1, kRunLimitSeconds * 1000), 1) << "no connection from pixget";
      connections.push_back(
          std::make_unique<tcptest::PeerConnection>(tcptest::Fd(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC))));
      for (std::string line; line != "\r\n";) {
        line = connections.back()->ReceiveLine(kRunLimitSeconds * 1000);
        ASSERT_FALSE(line.empty()) << "the request did not arrive";
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunLimitSeconds);
    while (scratch.Names().size() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(scratch.Names().size(), 2u);
    ::kill(pid, signal);
    EXPECT_EQ(ExitOf(pid), 128 + signal);
    EXPECT_EQ(scratch.Names(), std::vector<std::string>{"a.bin"});
    EXPECT_EQ(ReadFile(scratch.File("a.bin")), "old");
  }
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

TEST(PixgetRequests, BodiesHeadersAndVersionGoOutAsAsked) {
  pixfetch_test::ScriptedServer server;
  for (int i = 0; i < 4; ++i) server.Add(pixfetch_test::Answer("HTTP/1.1 200 OK", {}, "ok"));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/in";
  Scratch scratch;
  WriteFile(scratch.File("body.bin"), std::string("file\0body", 9));

  EXPECT_EQ(Pixget({"-d", "a=1&b=2", "-H", "X-Extra: one", "-H", "Accept: text/plain", url}).Exit, 0);
  EXPECT_EQ(Pixget({"-X", "PUT", "-d", "@" + scratch.File("body.bin"), "-H", "Content-Type: application/octet-stream",
                    "-H", "User-Agent:", url})
                .Exit,
            0);
  EXPECT_EQ(Pixget({"-d", "@-", url}, "from standard input").Exit, 0);
  EXPECT_EQ(Pixget({"-0", url}).Exit, 0);
  ASSERT_TRUE(server.WaitForRequests(4));
  const std::vector<pixfetch_test::RecordedRequest> requests = server.Requests();

  EXPECT_EQ(requests[0].RequestLine(), "POST /in HTTP/1.1");
  EXPECT_EQ(requests[0].Body, "a=1&b=2");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].Header("X-Extra"), "one");
  EXPECT_EQ(requests[0].Header("Accept"), "text/plain");
  EXPECT_EQ(requests[0].Header("User-Agent").rfind("pixget/", 0), 0u);

  EXPECT_EQ(requests[1].RequestLine(), "PUT /in HTTP/1.1");
  EXPECT_EQ(requests[1].Body, std::string("file\0body", 9));
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(requests[1].HasHeader("User-Agent"));

  EXPECT_EQ(requests[2].Body, "from standard input");

  EXPECT_EQ(requests[3].RequestLine(), "GET /in HTTP/1.0");
  EXPECT_FALSE(requests[3].HasHeader("Content-Type")) << "a request without a body carries no type";
}

TEST(PixgetRequests, AChunkedBodyIsCountedAcrossItsChunks) {
  pixfetch_test::ScriptedServer server;
  server.Add("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n6\r\nefghij\r\n0\r\n\r\n");
  const Outcome run = Pixget({"-#", "http://127.0.0.1:" + std::to_string(server.Port()) + "/"});
  EXPECT_EQ(run.Exit, 0) << run;
  EXPECT_EQ(run.Out, "abcdefghij");
  EXPECT_EQ(LastBarDrawing(run.Err).rfind("[####################] 100%  10 B of 10 B  ", 0), 0u) << run.Err;
}

// ---------------------------------------------------------------------------
// Messages: progress bar and verbose trace
// ---------------------------------------------------------------------------

TEST_F(PixgetPeers, TheProgressBarEndsAtAHundredPercentOnATerminal) {
  const Outcome run = PixgetOnTerminal({"-o", scratch.File("big.bin"), nginx->Url("/files/big.bin")});
  EXPECT_EQ(run.Exit, 0) << run.Out;
  const std::string last = LastBarDrawing(run.Out);
  EXPECT_EQ(last.rfind("[####################] 100%  3.0 MiB of 3.0 MiB  ", 0), 0u) << run.Out;
  EXPECT_NE(last.find(" in 0:"), std::string::npos) << last;
  EXPECT_TRUE(ReadFile(scratch.File("big.bin")) == PatternBytes(kBigSize));
}

TEST_F(PixgetPeers, TheProgressBarIsOffWithoutATerminalUnlessAskedFor) {
  const Outcome plain = Pixget({"-o", scratch.File("a.bin"), nginx->Url("/files/big.bin")});
  EXPECT_EQ(plain.Exit, 0) << plain;
  EXPECT_EQ(plain.Err, "");
  const Outcome asked = Pixget({"-#", "-o", scratch.File("b.bin"), nginx->Url("/files/big.bin")});
  EXPECT_EQ(asked.Exit, 0) << asked;
  EXPECT_NE(LastBarDrawing(asked.Err).find("100%"), std::string::npos) << asked.Err;
  // The thrown-away bodies of redirects do not count.
  const Outcome redirected = Pixget({"-#", "-L", nginx->Url("/chain1")});
  EXPECT_EQ(redirected.Exit, 0) << redirected;
  EXPECT_EQ(LastBarDrawing(redirected.Err).rfind("[####################] 100%  13 B of 13 B  ", 0), 0u)
      << redirected.Err;
  // On a terminal, -s keeps it off.
  const Outcome silent = PixgetOnTerminal({"-s", "-o", scratch.File("c.bin"), nginx->Url("/files/big.bin")});
  EXPECT_EQ(silent.Exit, 0) << silent.Out;
  EXPECT_EQ(silent.Out, "");
}

TEST_F(PixgetPeers, VerboseShowsTheExchangeAndNeverAPassword) {
  NeedTinyproxy();
  if (IsSkipped()) return;
  TinyproxyPeer guarded_proxy({.User = "puser", .Password = "phunter9"});
  const Outcome proxied = Pixget({"-v", "-u", "user:hunter2x", "--basic", "-x", guarded_proxy.Address(), "-U",
                                  "puser:phunter9", nginx->Url("/private/note.txt")});
  EXPECT_EQ(proxied.Exit, 0) << proxied;
  EXPECT_EQ(proxied.Out, "the note\n");
  for (const char* shown : {"* GET http://127.0.0.1:", "* Connecting to 127.0.0.1.", "> GET http://127.0.0.1:",
                            "> Authorization: Basic ****", "> Proxy-Authorization: Basic ****", "< HTTP/1.", " 200 OK"})
    EXPECT_NE(proxied.Err.find(shown), std::string::npos) << shown << " missing in:\n" << proxied.Err;

  const Outcome in_url =
      Pixget({"-v", "-L", "http://user:hunter2x@127.0.0.1:" + std::to_string(nginx->Port()) + "/private/note.txt"});
  EXPECT_EQ(in_url.Exit, 0) << in_url;
  EXPECT_NE(in_url.Err.find("* GET http://user:****@127.0.0.1:"), std::string::npos) << in_url.Err;
  EXPECT_NE(in_url.Err.find("< HTTP/1.1 401 Unauthorized"), std::string::npos) << in_url.Err;

  const Outcome wrong = Pixget({"-v", "-f", "-u", "user:hunter3x", nginx->Url("/private/note.txt")});
  EXPECT_EQ(wrong.Exit, 22) << wrong;

  // The passwords, and the logins in base64 as they go in the fields.
  for (const Outcome* run : {&proxied, &in_url, &wrong})
    for (const char* secret :
         {"hunter2x", "hunter3x", "phunter9", "dXNlcjpodW50ZXIyeA==", "cHVzZXI6cGh1bnRlcjk=", "dXNlcjpodW50ZXIzeA=="})
      EXPECT_EQ(run->Err.find(secret), std::string::npos) << secret << " shown in:\n" << run->Err;
}

// ---------------------------------------------------------------------------
// https
// ---------------------------------------------------------------------------

// The system's trust store by default, another one by --cacert or --capath,
// none with -k (and a warning), a client certificate with --cert/--key; a
// refused certificate is exit status 10 with OpenSSL's reason.
TEST(PixgetHttps, TrustStoresClientCertificatesAndRefusals) {
  using pixfetch_test::Certificates;
  using pixfetch_test::TlsNginx;
  if (TlsNginx::Program().empty()) GTEST_SKIP() << "nginx is not installed";
  TlsNginx server;
  const std::string big = PatternBytes(kBigSize);
  WriteFile(server.FilesDir() + "/big.bin", big);
  // A hashed directory holding the test authority, as --capath wants it.
  Scratch scratch;
  std::filesystem::create_directory(scratch.File("cas"));
  std::filesystem::copy_file(Certificates().CA(), scratch.File("cas/test-ca.pem"));
  pixfetch_test::RunShell("openssl rehash " + scratch.File("cas"));

  const std::string ca = Certificates().CA();
  const std::string url = server.Url("/files/big.bin");
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    int Exit;
    std::string Out;
    std::string ErrStart;
  };
  const std::vector<Case> cases{
      {"system store", {url}, 60, "", "pixget: (60) SSL certificate problem: unable to get local issuer"},
      {"--cacert", {"--cacert", ca, url}, 0, big, ""},
      {"--capath", {"--capath", scratch.File("cas"), url}, 0, big, ""},
      {"-k", {"-k", url}, 0, big, "pixget: warning:"},
      {"no client certificate", {"--cacert", ca, server.Url("/clientcert")}, 0, "NONE \n", ""},
      {"--cert and --key",
       {"--cacert", ca, "--cert", Certificates().Client().Cert, "--key", Certificates().Client().Key,
        server.Url("/clientcert")},
       0,
       "SUCCESS CN=pixfetch client\n",
       ""},
      {"key file missing",
       {"--cacert", ca, "--cert", Certificates().Client().Cert, "--key", scratch.File("absent.key"), url},
       58,
       "",
       "pixget: (58) "},
  };
  for (const Case& c : cases) {
    const Outcome run = Pixget(c.Args);
    EXPECT_EQ(run.Exit, c.Exit) << c.Name << ": " << run;
    EXPECT_TRUE(run.Out == c.Out) << c.Name << ": " << run.Out.size() << " bytes";
    EXPECT_EQ(run.Err.rfind(c.ErrStart, 0), 0u) << c.Name << ": " << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), c.ErrStart.empty() ? 0 : 1) << c.Name << ": "
                                                                                                << run.Err;
  }
}

// ---------------------------------------------------------------------------
// Compressed answers
// ---------------------------------------------------------------------------

// --compressed asks for the codings and writes the body decoded, to a file
// or to standard output; without it the body is written as sent. A coding
// pixget does not decode is written as sent with one warning; corrupt data
// ends with curl's status for it (61) and leaves no file.
TEST(PixgetCompressed, AsksForTheCodingsAndWritesTheBodyDecoded) {
  using pixfetch_test::Answer;
  using pixfetch_test::Coding;
  using pixfetch_test::Encode;
  const std::string text = pixfetch_test::SampleText(200000);
  const std::string gz = Encode(Coding::Gzip, text);
  pixfetch_test::ScriptedServer server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/doc.txt";
  Scratch scratch;
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::string Coding;
    std::string Body;
    int Exit;
    std::string Out;
    std::string Err;
  };
  const std::vector<Case> cases{
      {"to a file", {"--compressed", "-o", scratch.File("doc.txt"), url}, "gzip", gz, 0, "", ""},
      {"to standard output", {"--compressed", url}, "br", Encode(Coding::Brotli, text), 0, text, ""},
      {"not asked for", {url}, "gzip", gz, 0, gz, ""},
      {"a coding it does not decode", {"--compressed", url}, "compress", "lzw", 0, "lzw",
       "pixget: the body is left as sent with its content coding \"compress\", which this build does not decode\n"},
      {"corrupt", {"--compressed", "-o", scratch.File("bad.txt"), url}, "gzip", "not gzip", 61, "",
       "pixget: (61) Error while processing content unencoding: The body's \"gzip\" coded data is corrupt: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    server.Add(Answer("HTTP/1.1 200 OK", {"Content-Encoding: " + c.Coding}, c.Body));
    const Outcome run = Pixget(c.Args);
    EXPECT_EQ(run.Exit, c.Exit) << run;
    EXPECT_TRUE(run.Out == c.Out) << run.Out.size() << " bytes";
    EXPECT_EQ(run.Err.substr(0, c.Err.size()), c.Err);
  }
  EXPECT_TRUE(ReadFile(scratch.File("doc.txt")) == text);
  EXPECT_EQ(scratch.Names(), std::vector<std::string>{"doc.txt"});
  ASSERT_TRUE(server.WaitForRequests(cases.size()));
  const std::vector<pixfetch_test::RecordedRequest> requests = server.Requests();
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(requests[i].Header("Accept-Encoding"), i == 2 ? "" : "gzip, deflate, br, zstd") << cases[i].Name;
}

}  // namespace
