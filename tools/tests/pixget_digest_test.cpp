// pixget's Digest options: --digest, --anyauth, --proxy-digest and
// --proxy-anyauth on the command line, and the program against Apache
// httpd's digest-protected folder and a scripted Digest proxy. -u alone
// still answers Basic only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/IdAuthDigest.h"
#include "http/tests/DigestPeers.h"
#include "http/tests/DigestTestSupport.h"
#include "http/tests/ScriptedServer.h"
#include "tools/PixgetOptions.h"

using namespace pixfetch_test;

namespace {

TEST(PixgetDigestOptions, TheLastSchemeOptionHolds) {
  struct Case {
    std::vector<std::string> args;
    TPixgetAuth server;
    TPixgetAuth proxy;
  };
  const Case cases[] = {
      {{"-u", "a:b"}, auBasic, auBasic},
      {{"-u", "a:b", "--digest"}, auDigest, auBasic},
      {{"--anyauth"}, auAny, auBasic},
      {{"--basic", "--digest"}, auDigest, auBasic},
      {{"--basic", "--anyauth"}, auAny, auBasic},
      // As in curl, --basic after them holds: Basic with the first request.
      {{"--digest", "--basic"}, auBasic, auBasic},
      {{"-U", "p:q", "--proxy-digest"}, auBasic, auDigest},
      {{"--proxy-anyauth", "--digest"}, auDigest, auAny},
      {{"--proxy-digest", "--proxy-anyauth"}, auBasic, auAny},
      {{"--proxy-anyauth", "--proxy-basic"}, auBasic, auBasic},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("h/x");
    const TPixgetOptions o = ParsePixgetArguments(args);
    EXPECT_EQ(o.ServerAuth, c.server) << c.args[0];
    EXPECT_EQ(o.ProxyAuth, c.proxy) << c.args[0];
  }
}

// One run of pixget: its exit code, and what it wrote to standard output
// and standard error.
struct PixgetRun {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

PixgetRun Pixget(const TempDir& ADir, std::vector<std::string> AArgs) {
  std::vector<char*> argv{const_cast<char*>(PIXGET_EXE)};
  for (std::string& a : AArgs) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = ADir.File("run.out"), err = ADir.File("run.err");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!::freopen(out.c_str(), "w", stdout) || !::freopen(err.c_str(), "w", stderr)) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  PixgetRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "pixget ran longer than 60 s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Out = ReadFile(out);
  run.Err = ReadFile(err);
  return run;
}

std::ostream& operator<<(std::ostream& AOut, const PixgetRun& ARun) { return AOut << "exit " << ARun.Exit << ": " << ARun.Err; }

}  // namespace

TEST(PixgetDigest, APictureFromApachesDigestFolderIsByteIdentical) {
  if (ApacheDigestPeer::Program().empty()) GTEST_SKIP() << "Apache httpd is not installed";
  ApacheDigestPeer apache;
  apache.Start({});
  TempDir scratch;
  // A real JPEG, made by ImageMagick when it is there.
  const std::string made = scratch.File("made.jpg");
  std::string picture;
  try {
    RunShell("convert -size 320x240 gradient:red-blue '" + made + "'");
    picture = ReadFile(made);
  } catch (const std::runtime_error&) {
    picture = PatternBytes(60000);
  }
  apache.Serve("private/pic.jpg", picture);
  const std::string url = apache.Url("/private/pic.jpg");
  const std::string saved = scratch.File("pic.jpg");

  const PixgetRun digest = Pixget(scratch, {"--digest", "-u", "user:secret", "-o", saved, url});
  EXPECT_EQ(digest.Exit, 0) << digest;
  EXPECT_EQ(ReadFile(saved), picture);

  // -u alone answers Basic only, and this folder asks for Digest.
  const PixgetRun alone = Pixget(scratch, {"-f", "-u", "user:secret", url});
  EXPECT_EQ(alone.Exit, 22) << alone;
  EXPECT_EQ(alone.Err, "pixget: (22) The requested URL returned error: 401\n");

  const PixgetRun wrong = Pixget(scratch, {"-f", "--digest", "-u", "user:wrong", url});
  EXPECT_EQ(wrong.Exit, 22) << wrong;
  EXPECT_EQ(wrong.Out, "");

  // Two URLs with --anyauth: one 401, then both pictures on the same
  // connection.
  const PixgetRun any = Pixget(scratch, {"--anyauth", "-u", "user:secret", url, url});
  EXPECT_EQ(any.Exit, 0) << any;
  EXPECT_EQ(any.Out, picture + picture);

  const std::vector<DigestLogLine> log = apache.LogOf(8);
  ASSERT_EQ(log.size(), 8u);
  std::vector<int> statuses;
  for (const DigestLogLine& l : log) statuses.push_back(l.Status);
  // Digest: asked, answered; alone: refused; wrong: asked, refused once
  // more; anyauth: asked, answered, answered at once.
  EXPECT_EQ(statuses, (std::vector<int>{401, 200, 401, 401, 401, 401, 200, 200}));
  EXPECT_EQ(log[5].ClientPort, log[7].ClientPort);
}

TEST(PixgetDigest, AProxyAsksForDigestOnAPlainRequest) {
  ScriptedServer proxy;
  proxy.Add(Answer("HTTP/1.1 407 Proxy Authentication Required",
                   {"Proxy-Authenticate: Basic realm=\"p\"",
                    "Proxy-Authenticate: Digest realm=\"p\", nonce=\"pn\", qop=\"auth\", algorithm=SHA-256"},
                   "who?"));
  proxy.Add(Answer("HTTP/1.1 200 OK", {}, "through"));
  TempDir scratch;
  const std::string at = "127.0.0.1:" + std::to_string(proxy.Port());
  const PixgetRun run = Pixget(scratch, {"-x", at, "-U", "pu:pp", "--proxy-anyauth", "http://origin.example/pic.jpg"});
  EXPECT_EQ(run.Exit, 0) << run;
  EXPECT_EQ(run.Out, "through");
  const auto r = proxy.Requests();
  ASSERT_EQ(r.size(), 2u);
  // Nothing at once; then the stronger of the two challenges.
  EXPECT_FALSE(r[0].HasHeader("Proxy-Authorization"));
  auto p = DigestParams(r[1].Header("Proxy-Authorization"));
  EXPECT_EQ(p["username"], "pu");
  EXPECT_EQ(p["algorithm"], "SHA-256");
  // The target as the request line carries it.
  EXPECT_EQ(r[1].RequestLine(), "GET " + p["uri"] + " HTTP/1.1");
  EXPECT_EQ(p["nc"], "00000001");
  EXPECT_EQ(p["response"], DigestResponse({.Algorithm = daSHA256,
                                           .Username = "pu",
                                           .Realm = "p",
                                           .Password = "pp",
                                           .Nonce = "pn",
                                           .NonceCount = "00000001",
                                           .ClientNonce = p["cnonce"],
                                           .Qop = "auth",
                                           .Method = "GET",
                                           .Uri = p["uri"],
                                           .BodyHash = ""}));
}
