// The parts of pixget on their own: exit statuses, output files, the
// progress bar, the verbose trace with its masking, and the cookie jar.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/IdResourceStrings.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"
#include "http/IdSSLIOHandlerSocket.h"
#include "text/IdGlobal.h"
#include "tools/CookieJar.h"
#include "tools/PixgetErrors.h"
#include "tools/PixgetOutput.h"
#include "tools/PixgetProgress.h"
#include "tools/PixgetSession.h"
#include "tools/PixgetTrace.h"

namespace {

// ---------------------------------------------------------------------------
// Exit statuses
// ---------------------------------------------------------------------------

// Each kind of failure has curl's exit status and a line that names what
// failed, with the host of the transfer or of its proxy.
TEST(PixgetExit, EachKindOfFailureHasCurlsStatusAndWords) {
  struct Case {
    const char* Kind;
    std::exception_ptr Error;
    int Exit;
    std::string Text;
  };
  auto error = [](auto AError) { return std::make_exception_ptr(AError); };
  TPixgetFailureContext direct;
  direct.Host = "example.org";
  direct.Port = 80;
  direct.ElapsedMs = 12;
  direct.MaxRedirects = 5;
  direct.BodyLength = 100;
  direct.BodyBytes = 10;
  TPixgetFailureContext connected = direct;
  connected.Connected = true;
  TPixgetFailureContext answering = connected;
  answering.AnswerStarted = answering.InBody = true;
  TPixgetFailureContext proxied = direct;
  proxied.ProxyHost = "proxy.lan";
  proxied.ProxyPort = 3128;
  TPixgetFailureContext socks = connected;
  socks.ProxyHost = "socks.lan";
  socks.SocksVersion = "5";
  const std::vector<std::pair<TPixgetFailureContext, Case>> cases{
      {direct, {"usage", error(EPixgetUsage("x")), 2, "x"}},
      {direct, {"scheme", error(EIdUnknownProtocol("")), 1, ""}},
      {direct, {"request text", error(EIdHTTPInvalidRequest("bad")), 3, "URL using bad/illegal format or missing URL: bad"}},
      {direct, {"resolution", error(EIdSocketError::CreateWithCode(11001, "x")), 6, "Could not resolve host: example.org"}},
      {proxied, {"proxy resolution", error(EIdSocketError::CreateWithCode(11004, "x")), 5, "Could not resolve proxy: proxy.lan"}},
      {direct, {"refused", error(EIdSocketError::CreateWithCode(10061, "Socket Error # 10061\r\nConnection refused.")), 7,
                "Failed to connect to example.org port 80 after 12 ms: Connection refused."}},
      {proxied, {"proxy refused", error(EIdConnectException("Connection refused.")), 7,
                 "Failed to connect to proxy.lan port 3128 after 12 ms: Connection refused."}},
      {connected, {"reset", error(EIdSocketError::CreateWithCode(10054, "Socket Error # 10054\r\nConnection reset by peer.")), 56,
                   "Recv failure: Connection reset by peer."}},
      {direct, {"connect time-out", error(EIdConnectTimeout("x")), 28, "Connection timed out after 12 milliseconds"}},
      {answering, {"read time-out", error(EIdReadTimeout("x")), 28, "Operation timed out after 12 milliseconds with 10 bytes received"}},
      {answering, {"too slow", error(EPixgetTooSlow(IdText(TIdMsg::PixgetTooSlow), {1000, 3})), 28,
                   "Operation too slow. Less than 1000 bytes/sec transferred the last 3 seconds"}},
      {connected, {"empty reply", error(EIdConnClosedGracefully("x")), 52, "Empty reply from server"}},
      {answering, {"cut short", error(EIdHTTPMessageError(IdText(TIdMsg::HTTPBodyTruncated), {10, 100})), 18,
                   "transfer closed with 90 bytes remaining to read"}},
      {answering, {"bad chunk", error(EIdHTTPMessageError(IdText(TIdMsg::HTTPInvalidChunkSize), {"zz"})), 56, ""}},
      {answering, {"too large", error(EIdHTTPMessageError(IdText(TIdMsg::HTTPResponseBodyTooLarge), {5})), 63,
                   "Maximum file size exceeded"}},
      {answering, {"head too large", error(EIdHTTPMessageError(IdText(TIdMsg::HTTPHeaderTooLarge), {1, 2})), 8, ""}},
      {answering, {"status", error(EIdHTTPProtocolException(404, "HTTP/1.1 404 Not Found", "")), 22,
                   "The requested URL returned error: 404"}},
      {answering, {"redirects", error(EIdHTTPProtocolException(302, Format(IdText(TIdMsg::HTTPRedirectLimit), {6, "HTTP/1.1 302"}), "")),
                   47, "Maximum (5) redirects followed"}},
      {proxied, {"tunnel refused", error(EIdHTTPProtocolException(407, "HTTP/1.0 407 Proxy Authentication Required", "")), 56,
                 "CONNECT tunnel failed, response 407"}},
      {socks, {"socks login", error(EIdSocksAuthError("x")), 97, "User was rejected by the SOCKS5 server: x"}},
      {socks, {"socks rule", error(EIdSocksServerPermissionError("Connection not allowed by ruleset.")), 97,
               "Can't complete SOCKS5 connection to example.org: Connection not allowed by ruleset."}},
      {connected, {"certificate", error(EIdSSLCertificateError(20, "Certificate of h refused: unable to get local issuer certificate")),
                   60, "SSL certificate problem: unable to get local issuer certificate"}},
      {connected, {"handshake", error(EIdSSLProtocolReplyError(1, "TLS handshake with h failed: wrong version")), 35, ""}},
      {direct, {"CA file", error(EIdSSLProtocolReplyError(1, Format(IdText(TIdMsg::SSLCAFailed), {"ca.pem"}))), 77, ""}},
      {direct, {"client key", error(EIdSSLProtocolReplyError(1, Format(IdText(TIdMsg::SSLKeyFailed), {"k.pem"}))), 58, ""}},
      {answering, {"range", error(EIdHTTPRangeError("x")), 33, "HTTP server doesn't seem to support byte ranges. Cannot resume."}},
      {direct, {"write", error(EPixgetFileError("cannot write")), 23, "Failure writing output to destination: cannot write"}},
      {direct, {"stream", error(EFCreateError("x")), 23, ""}},
      {direct, {"read", error(EPixgetReadError("cannot read")), 26, ""}},
      {direct, {"library", error(EIdWS2StubError("x")), 2, ""}},
  };
  for (const auto& [context, c] : cases) {
    try {
      std::rethrow_exception(c.Error);
    } catch (const std::exception& e) {
      const TPixgetFailure failure = DescribeFailure(e, context);
      EXPECT_EQ(failure.Exit, c.Exit) << c.Kind << ": " << failure.Text;
      if (!c.Text.empty()) {
        EXPECT_EQ(failure.Text, c.Text) << c.Kind;
      }
    }
  }
}

TEST(PixgetExit, TheMessageIsOneLine) {
  EXPECT_EQ(OneLineMessage(EIdException("Socket Error # 11001\r\nHost not found.\r\n")),
            "Socket Error # 11001 Host not found.");
  EXPECT_EQ(OneLineMessage(EIdUnknownProtocol("")), "EIdUnknownProtocol");
}

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------

class PixgetOutputTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pixget-out-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& AName) const { return dir_ + "/" + AName; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Read(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
};

// Whether the folder's file system makes unnamed files (O_TMPFILE).
bool MakesUnnamedFiles(const std::string& ADir) {
  const int fd = ::open(ADir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST_F(PixgetOutputTest, TheFileAppearsUnderItsNameOnlyWhenCommitted) {
  {
    TPixgetOutputFile file(Path("body.bin"));
    file.Stream().WriteString("first part ");
    // Under construction, no name stands for a new file where the file
    // system makes unnamed ones; elsewhere a hidden temporary name does.
    const std::vector<std::string> during = Entries();
    if (MakesUnnamedFiles(dir_)) {
      EXPECT_TRUE(during.empty()) << during.front();
    } else {
      ASSERT_EQ(during.size(), 1u);
      EXPECT_EQ(during[0].rfind(".body.bin.pixget-", 0), 0u) << during[0];
    }
    file.Stream().WriteString("second part");
    file.Commit();
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"body.bin"});
  EXPECT_EQ(Read(Path("body.bin")), "first part second part");
  // An abandoned new file leaves nothing at all.
  {
    TPixgetOutputFile file(Path("never.bin"));
    file.Stream().WriteString("half");
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"body.bin"});
}

// A file that came under the name while the new one was written is
// replaced, as a file that was there from the start is.
TEST_F(PixgetOutputTest, AFileThatAppearsMeanwhileIsReplaced) {
  TPixgetOutputFile file(Path("late.bin"));
  file.Stream().WriteString("downloaded");
  { std::ofstream(Path("late.bin")) << "someone else's"; }
  file.Commit();
  EXPECT_EQ(Read(Path("late.bin")), "downloaded");
  EXPECT_EQ(Entries(), std::vector<std::string>{"late.bin"});
}

TEST_F(PixgetOutputTest, AnAbandonedFileLeavesTheOldContentsAndNoTemporaryFile) {
  { std::ofstream(Path("keep.txt")) << "old contents"; }
  ::chmod(Path("keep.txt").c_str(), 0640);
  {
    TPixgetOutputFile file(Path("keep.txt"));
    file.Stream().WriteString("half a new download");
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(Read(Path("keep.txt")), "old contents");
  {
    TPixgetOutputFile file(Path("keep.txt"));
    file.Stream().WriteString("new");
    file.Commit();
  }
  EXPECT_EQ(Read(Path("keep.txt")), "new");
  struct stat st {};
  ASSERT_EQ(::stat(Path("keep.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
}

TEST_F(PixgetOutputTest, ADeviceIsWrittenDirectlyAndItsSizeIsOnlyAMark) {
  TPixgetOutputFile file("/dev/null");
  TStream& stream = file.Stream();
  // A reader asks for the position, sizes the target ahead, fills it and
  // cuts it back to the position; a client may cut it back to where its
  // call began when nothing came.
  EXPECT_EQ(stream.Position(), 0);
  stream.SetSize(0);
  stream.SetSize(1 << 20);
  EXPECT_EQ(stream.Size(), 1 << 20);
  stream.WriteString("discarded");
  EXPECT_EQ(stream.Position(), 9);
  stream.SetSize(stream.Position());
  EXPECT_EQ(stream.Size(), 9);
  // What was written cannot be taken back.
  EXPECT_THROW(stream.SetSize(0), EStreamError);
  EXPECT_THROW(stream.SetPosition(0), EStreamError);
  EXPECT_EQ(stream.Position(), 9);
  file.Commit();
  EXPECT_TRUE(Entries().empty());
}

// Standard output redirected to a file for appending is still a sequential
// destination: sizing it ahead must not touch the file.
TEST_F(PixgetOutputTest, ASequentialFileIsNeverResized) {
  { std::ofstream(Path("log.txt")) << "kept\n"; }
  TPixgetFd fd(::open(Path("log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  TPixgetFdStream stream(fd.Get(), "standard output", fkSequential);
  stream.SetSize(stream.Position() + (1 << 20));
  stream.WriteString("appended\n");
  stream.SetSize(stream.Position());
  EXPECT_EQ(Read(Path("log.txt")), "kept\nappended\n");
}

TEST_F(PixgetOutputTest, ACommittedFileCanBeCutBackAndAFailedCreateNamesTheFile) {
  {
    TPixgetOutputFile file(Path("cut.bin"));
    file.Stream().WriteString("0123456789");
    file.Stream().SetSize(4);
    file.Stream().WriteString("ab");
    file.Commit();
  }
  EXPECT_EQ(Read(Path("cut.bin")), "0123ab");
  try {
    TPixgetOutputFile file(Path("missing-dir/x.bin"));
    FAIL() << "created a file in a folder that does not exist";
  } catch (const EPixgetFileError& e) {
    EXPECT_EQ(ExitCodeFor(e), peWrite);
    EXPECT_NE(e.Message().find("missing-dir/x.bin"), std::string::npos) << e.Message();
  }
}

// The last segment of the path the client requests: never a part of the
// query or the fragment, and no dot segment.
TEST(PixgetRemoteName, TheDocumentNameOfTheUrl) {
  const std::pair<const char*, const char*> named[] = {
      {"http://h/a/b/photo.jpg?size=2", "photo.jpg"},
      {"http://h/photo.jpg#/.bashrc", "photo.jpg"},
      {"http://h/photo.jpg?x=/.bashrc#y", "photo.jpg"},
      {"http://h/cgi/a=b/c.jpg", "c.jpg"},
      {"http://h/a/b/../c.jpg", "c.jpg"},
      {"http://h/a\\b.jpg", "b.jpg"},
  };
  for (const auto& [url, name] : named) EXPECT_EQ(TPixgetSession::RemoteFileName(url), name) << url;
  for (const char* url : {"http://h/", "http://h/dir/", "http://h/..", "http://h/a/.", "http://h/#x.jpg"})
    EXPECT_THROW(TPixgetSession::RemoteFileName(url), EPixgetFileError) << url;
}

// ---------------------------------------------------------------------------
// Progress bar
// ---------------------------------------------------------------------------

TEST(PixgetProgress, RedrawsAtMostTenTimesASecond) {
  TPixgetProgressMeter meter;
  meter.Start(1000, 5000);
  int drawn = 0;
  // One update every 10 ms for two seconds.
  for (uint64_t t = 5000; t <= 7000; t += 10)
    if (meter.Advance(static_cast<int64_t>(t - 5000) / 2, t)) ++drawn;
  EXPECT_GE(drawn, 19);
  EXPECT_LE(drawn, 21);
}

TEST(PixgetProgress, KnownLengthShowsPercentBytesRateAndTimeLeft) {
  EXPECT_EQ(TPixgetProgressMeter::Line(512 * 1024, 2 * 1024 * 1024, 1000, false),
            "[#####...............]  25%  512.0 KiB of 2.0 MiB  512.0 KiB/s  0:03 left");
  EXPECT_EQ(TPixgetProgressMeter::Line(0, 100, 0, false),
            "[....................]   0%  0 B of 100 B  0 B/s  --:-- left");
}

TEST(PixgetProgress, UnknownLengthShowsBytesAndRate) {
  EXPECT_EQ(TPixgetProgressMeter::Line(3 * 1024 * 1024, -1, 2000, false), "3.0 MiB  1.5 MiB/s");
}

TEST(PixgetProgress, AFinishedTransferEndsAtAHundredPercentAlsoWithoutALength) {
  TPixgetProgressMeter meter;
  meter.Start(-1, 0);
  EXPECT_EQ(meter.Finish(2048, 4000), "[####################] 100%  2.0 KiB of 2.0 KiB  512 B/s  in 0:04");
  TPixgetProgressMeter never_started;
  EXPECT_EQ(never_started.Finish(0, 50), "[####################] 100%  0 B of 0 B  0 B/s  in 0:00");
}

TEST(PixgetProgress, SizesAndDurations) {
  EXPECT_EQ(TPixgetProgressMeter::Size(1023), "1023 B");
  EXPECT_EQ(TPixgetProgressMeter::Size(1536), "1.5 KiB");
  EXPECT_EQ(TPixgetProgressMeter::Size(int64_t{5} << 30), "5.0 GiB");
  EXPECT_EQ(TPixgetProgressMeter::Duration(59), "0:59");
  EXPECT_EQ(TPixgetProgressMeter::Duration(3723), "1:02:03");
}

// ---------------------------------------------------------------------------
// Verbose trace
// ---------------------------------------------------------------------------

class PixgetTraceTest : public ::testing::Test {
protected:
  PixgetTraceTest() : trace([this](const std::string& ALine) { lines.push_back(ALine); }) {}
  std::vector<std::string> lines;
  TPixgetTrace trace;
};

TEST_F(PixgetTraceTest, HeadsAreShownAndBodiesAreNot) {
  trace.Note("Connecting to 127.0.0.1.");
  trace.Sent("POST /in HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n");
  trace.Sent("body");
  // An interim answer, the real head split over two chunks, and its body.
  trace.Received("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Le");
  trace.Received("ngth: 5\r\n\r\nhello");
  trace.Received("more body\r\n\r\n");
  trace.Sent("GET /next HTTP/1.1\r\n\r\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"* Connecting to 127.0.0.1.", "> POST /in HTTP/1.1", "> Host: h",
                                             "> Content-Length: 4", "< HTTP/1.1 100 Continue", "< HTTP/1.1 200 OK",
                                             "< Content-Length: 5", "> GET /next HTTP/1.1"}));
}

TEST_F(PixgetTraceTest, CredentialsAreMaskedAndControlCharactersDefused) {
  trace.Sent(
      "GET http://user:pw1@h/x HTTP/1.1\r\nAuthorization: Basic dXNlcjpwdzE=\r\n"
      "proxy-authorization:Basic cHU6cHAy\r\nX-Escape: \x1b[31mred\r\n\r\n");
  trace.Received("HTTP/1.1 302 Found\nLocation: http://a:secret@elsewhere/\n\n");
  trace.Note("GET http://ann:hidden@host:81/p?q=http://x:y@z");
  EXPECT_EQ(lines, (std::vector<std::string>{"> GET http://user:****@h/x HTTP/1.1", "> Authorization: Basic ****",
                                             "> proxy-authorization: Basic ****", "> X-Escape: ?[31mred",
                                             "< HTTP/1.1 302 Found", "< Location: http://a:****@elsewhere/",
                                             "* GET http://ann:****@host:81/p?q=http://x:****@z"}));
}

TEST(PixgetMask, OnlyPasswordsAndCredentialValuesChange) {
  EXPECT_EQ(MaskCredentials("Authorization: opaque-token"), "Authorization: ****");
  EXPECT_EQ(MaskCredentials("Host: user@h"), "Host: user@h");
  EXPECT_EQ(MaskUrlPasswords("http://user@h/a:b@c"), "http://user@h/a:b@c");
  EXPECT_EQ(MaskUrlPasswords("no url here"), "no url here");
}

TEST_F(PixgetTraceTest, AHeadWithoutEndIsShownUpToTheBound) {
  trace.Sent("GET / HTTP/1.1\r\n\r\n");
  trace.Received("HTTP/1.1 200 OK\r\nX: " + std::string(TPixgetTrace::kMaxHeadBytes, 'a'));
  trace.Received("\r\n\r\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "< HTTP/1.1 200 OK");
  EXPECT_LE(lines[2].size(), TPixgetTrace::kMaxHeadBytes + 2);
}

// ---------------------------------------------------------------------------
// Cookie jar
// ---------------------------------------------------------------------------

// Cookie lines with their expiry well ahead of now.
std::string FutureJar() {
  const std::string future = std::to_string(DateTimeToUnix(NowUTC()) + 30 * 86400);
  return "# Netscape HTTP Cookie File\n"
         "\n"
         ".example.org\tTRUE\t/\tFALSE\t" +
         future +
         "\tsid\tabc=123\n"
         "#HttpOnly_shop.example.org\tFALSE\t/cart\tTRUE\t" +
         future +
         "\ttoken\tt0k\n"
         "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tyes\r\n"
         "host.example\tFALSE\t/\tFALSE\t0\tempty\t\n"
         "old.example\tFALSE\t/\tFALSE\t1000\tgone\tlong ago\n"
         "broken line without tabs\n"
         "bad.example\tMAYBE\t/\tFALSE\t0\tx\ty\n";
}

TEST(PixgetCookieJar, ReadsEveryLiveCookieWithItsFields) {
  TIdCookieManager manager(nullptr);
  EXPECT_EQ(ReadCookieJarText(FutureJar(), *manager.CookieStore), 4);

  // sid is for the domain and its hosts; token for one host, on a secure
  // channel, under /cart.
  EXPECT_EQ(manager.CookieHeaderFor(TIdURI("http://www.example.org/a"), false), "sid=abc=123");
  EXPECT_EQ(manager.CookieHeaderFor(TIdURI("https://other.shop.example.org/cart/"), true), "sid=abc=123");
  EXPECT_EQ(manager.CookieHeaderFor(TIdURI("http://shop.example.org/cart/"), false), "sid=abc=123");
  EXPECT_EQ(manager.CookieHeaderFor(TIdURI("https://shop.example.org/"), true), "sid=abc=123");
  EXPECT_EQ(manager.CookieHeaderFor(TIdURI("https://shop.example.org/cart/"), true), "token=t0k; sid=abc=123");
  EXPECT_EQ(manager.CookieHeaderFor(TIdURI("http://127.0.0.1/"), false), "session=yes");
}

TEST(PixgetCookieJar, WritesWhatItReadsBackTheSame) {
  TIdCookieManager first(nullptr);
  ReadCookieJarText(FutureJar(), *first.CookieStore);
  const std::string written = CookieJarText(*first.CookieStore);

  const std::string future = std::to_string(DateTimeToUnix(NowUTC()) + 30 * 86400);
  for (const std::string& line : {".example.org\tTRUE\t/\tFALSE\t" + future + "\tsid\tabc=123\n",
                                  "#HttpOnly_shop.example.org\tFALSE\t/cart\tTRUE\t" + future + "\ttoken\tt0k\n",
                                  std::string("127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tyes\n"),
                                  std::string("host.example\tFALSE\t/\tFALSE\t0\tempty\t\n")})
    EXPECT_NE(written.find(line), std::string::npos) << line << "in:\n" << written;
  EXPECT_EQ(written.find("gone"), std::string::npos);

  TIdCookieManager second(nullptr);
  EXPECT_EQ(ReadCookieJarText(written, *second.CookieStore), 4);
  EXPECT_EQ(CookieJarText(*second.CookieStore), written);
}

TEST(PixgetCookieJar, ACookieFromAServerIsSavedWithItsAttributes) {
  TIdCookieManager manager(nullptr);
  manager.AddSetCookie("pref=dark; Path=/app; Domain=.example.org; Max-Age=3600; Secure; HttpOnly", "www.example.org");
  const std::string written = CookieJarText(*manager.CookieStore);
  const int64_t expected = DateTimeToUnix(NowUTC()) + 3600;
  const size_t at = written.find("#HttpOnly_.example.org\tTRUE\t/app\tTRUE\t");
  ASSERT_NE(at, std::string::npos) << written;
  std::istringstream fields(written.substr(at));
  std::string domain, sub, path, secure, name, value;
  int64_t expiry = 0;
  fields >> domain >> sub >> path >> secure >> expiry >> name >> value;
  EXPECT_NEAR(static_cast<double>(expiry), static_cast<double>(expected), 5);
  EXPECT_EQ(name, "pref");
  EXPECT_EQ(value, "dark");
}

// A cookie without a path attribute is saved under the path it is sent
// for, which its request gave it.
TEST(PixgetCookieJar, ACookieWithoutPathIsSavedUnderItsDefaultPath) {
  TIdCookieManager manager(nullptr);
  manager.AddSetCookie("lang=en", TIdURI("http://127.0.0.1/docs/guide/page.html"));
  const std::string written = CookieJarText(*manager.CookieStore);
  EXPECT_NE(written.find("127.0.0.1\tFALSE\t/docs/guide\tFALSE\t0\tlang\ten\n"), std::string::npos) << written;
  TIdCookieManager again(nullptr);
  ReadCookieJarText(written, *again.CookieStore);
  EXPECT_EQ(again.CookieHeaderFor(TIdURI("http://127.0.0.1/docs/guide/other"), false), "lang=en");
  EXPECT_EQ(again.CookieHeaderFor(TIdURI("http://127.0.0.1/docs/"), false), "");
}

TEST(PixgetCookieJar, AMissingFileIsAnEmptyJarAndSavingReplacesTheFileWhole) {
  char tmpl[] = "/tmp/pixget-jar-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string jar = dir + "/cookies.txt";
  TIdCookieManager manager(nullptr);
  LoadCookieJar(jar, *manager.CookieStore);
  EXPECT_EQ(manager.CookieStore->FiledCount(), 0);
  manager.AddSetCookie("a=1", "127.0.0.1");
  SaveCookieJar(jar, *manager.CookieStore);
  TIdCookieManager again(nullptr);
  LoadCookieJar(jar, *again.CookieStore);
  EXPECT_EQ(again.CookieHeaderFor(TIdURI("http://127.0.0.1/"), false), "a=1");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(dir);
}

// A jar that exists but cannot be read (here a directory, which opens but
// does not read) ends the run as a local-file error naming it.
TEST(PixgetCookieJar, AJarThatCannotBeReadIsAFileErrorNamingIt) {
  char tmpl[] = "/tmp/pixget-jar-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  TIdCookieManager manager(nullptr);
  try {
    LoadCookieJar(dir, *manager.CookieStore);
    ADD_FAILURE() << "a directory was read as a cookie jar";
  } catch (const EPixgetFileError& e) {
    EXPECT_EQ(ExitCodeFor(e), peRead);
    EXPECT_EQ(e.Message().rfind("cannot read \"" + dir + "\": ", 0), 0u) << e.Message();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
