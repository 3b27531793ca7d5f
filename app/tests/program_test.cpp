// The program as a whole: the last-resort error display, and the real
// viewer binary started, clicked with xdotool, photographed and closed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Startup.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/SlowPictureServer.h"
#include "http/tests/TlsTestSupport.h"
#include "platform/gui/Jpeg.h"
#include "tools/SamplePicture.h"

extern char** environ;

namespace {

using gui_test::Describe;
using gui_test::Near;

// ---------------------------------------------------------------------------
// Start-up failures
// ---------------------------------------------------------------------------

TEST(StartUp, AFrameworkErrorIsShownWithItsMessageAndTheExitCodeIsZero) {
  gui_test::RecordingMessageBox boxes;
  EXPECT_EQ(RunProgram([] { throw EConvertError("'abc' is not a valid integer value"); }), 0);
  ASSERT_EQ(boxes.All().size(), 1u);
  EXPECT_EQ(boxes.All()[0].Caption, Application->Title());
  EXPECT_EQ(boxes.All()[0].Text, "'abc' is not a valid integer value");
}

TEST(StartUp, AnyOtherThrownObjectShowsAnEmptyMessageAndTheExitCodeIsZero) {
  gui_test::RecordingMessageBox boxes;
  EXPECT_EQ(RunProgram([] { throw 7; }), 0);
  EXPECT_EQ(RunProgram([] { throw std::runtime_error("not of the framework's class"); }), 0);
  ASSERT_EQ(boxes.All().size(), 2u);
  for (const auto& shown : boxes.All()) {
    EXPECT_EQ(shown.Caption, Application->Title());
    EXPECT_EQ(shown.Text, "");
  }
  EXPECT_EQ(RunProgram([] {}), 0);
  EXPECT_EQ(boxes.All().size(), 2u);
}

// ---------------------------------------------------------------------------
// The real binary
// ---------------------------------------------------------------------------

// A change to the environment a child process starts with: the variable is
// set to Value, or left out when there is no Value.
struct EnvChange {
  std::string Name;
  std::optional<std::string> Value;
};

// A child process, stopped when the test is done with it.
class ChildProcess {
public:
  // Output and errors of the child go to OutputFile; it gets this process's
  // environment with Changes made to it.
  ChildProcess(const std::vector<std::string>& Args, const std::string& OutputFile,
               const std::vector<EnvChange>& Changes = {}) {
    std::vector<char*> argv;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> added;
    for (const EnvChange& c : Changes)
      if (c.Value) added.push_back(c.Name + "=" + *c.Value);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      bool changed = false;
      for (const EnvChange& c : Changes) changed = changed || entry.rfind(c.Name + "=", 0) == 0;
      if (!changed) env.push_back(*e);
    }
    for (std::string& a : added) env.push_back(a.data());
    env.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  // True while the child has not ended.
  bool Running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exited_ = true;
    status_ = status;
    return false;
  }
  // Waits up to TimeoutMs for the exit; the exit status, or -1 on time-out.
  int WaitExit(int TimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (Running()) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// A file of this test process under /tmp, removed when the test ends.
class TempFile {
public:
  explicit TempFile(const std::string& Name)
      : path_("/tmp/pixfetch-app-test-" + std::to_string(getpid()) + "-" + Name) {}
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a command line and returns its standard output.
std::string Capture(const std::string& Command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(Command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

// Reads a binary PPM (P6) as written by ImageMagick.
TPixelBuffer ReadPpm(const std::string& Bytes) {
  TPixelBuffer p;
  std::istringstream in(Bytes);
  std::string magic;
  int maxval = 0;
  in >> magic >> p.Width >> p.Height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || p.Width <= 0 || p.Height <= 0) return TPixelBuffer();
  p.Pixels.resize(static_cast<size_t>(p.Width) * static_cast<size_t>(p.Height) * 3);
  in.read(reinterpret_cast<char*>(p.Pixels.data()), static_cast<std::streamsize>(p.Pixels.size()));
  return in ? p : TPixelBuffer();
}

bool HaveTool(const char* Name) { return Capture(std::string("command -v ") + Name).find(Name) != std::string::npos; }

// How long a started program may take to come up (a window mapped, a server
// listening). Only an upper bound for polling: on a loaded machine start-up
// can take seconds, and a program that works is never waited for longer
// than it needs.
constexpr int kStartUpLimitMs = 30000;

// Waits until the child's output (in File) contains Text, the child ends, or
// the start-up limit passes; the output then.
std::string WaitForOutput(ChildProcess& Child, const std::string& File, const std::string& Text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartUpLimitMs);
  while (ReadFile(File).find(Text) == std::string::npos && Child.Running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return ReadFile(File);
}

// The address in a picture server's "serving ADDRESS" line, or "".
std::string ServedAddress(const std::string& Output) {
  const size_t start = Output.find("serving ");
  if (start == std::string::npos) return {};
  const size_t end = Output.find('\n', start);
  if (end == std::string::npos) return {};
  return Output.substr(start + 8, end - start - 8);
}

class RealViewer : public testing::Test {
protected:
  void SetUp() override {
    if (!gui_test::HaveDisplay()) GTEST_SKIP() << "no X display";
    if (!HaveTool("xdotool") || !HaveTool("import")) GTEST_SKIP() << "xdotool or ImageMagick missing";
  }

  // The viewer's window, once it is mapped; 0 when the viewer ended or the
  // start-up limit passed first.
  unsigned long FindWindow(ChildProcess& Viewer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartUpLimitMs);
    while (Viewer.Running() && std::chrono::steady_clock::now() < deadline) {
      const std::string out = Capture("xdotool search --onlyvisible --name '^Form1$' 2>/dev/null");
      if (!out.empty()) return std::stoul(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }

  // Starts the viewer (by default the test build) with AEnvironment, clicks
  // Button1 and expects the sample picture, stretched, in the picture area.
  void ClickAndExpectTheSample(const std::vector<EnvChange>& AEnvironment,
                               const std::vector<std::string>& ACommand = {PIXFETCH_TEST_VIEWER_EXE}) {
    const TempFile viewerOut("viewer-click.out");
    ChildProcess viewer(ACommand, viewerOut.Path(), AEnvironment);
    ASSERT_TRUE(viewer.Started());
    const unsigned long window = FindWindow(viewer);
    ASSERT_NE(window, 0u) << "the viewer's window did not appear: " << ReadFile(viewerOut.Path());
    const std::string id = std::to_string(window);
    // Button1 is at 8, 348 and 75 x 25 in the client area.
    Capture("xdotool mousemove --window " + id + " 45 360 click 1");

    // The expected picture: the sample as its graphic draws it stretched
    // over 357 x 297.
    TJPEGImage sample;
    TStringStream stream(pixfetch_sample::SampleJpeg());
    sample.LoadFromStream(stream);
    TPixelBuffer expected = gui_test::BlankCanvas(357, 297);
    sample.DrawTo(expected, Rect(0, 0, 357, 297));
    const std::pair<int, int> probes[] = {{10, 10}, {346, 10}, {178, 60}, {296, 82}, {10, 286}, {346, 286}, {178, 250}};

    const TempFile shotFileGuard("shot.ppm");
    const std::string& shotFile = shotFileGuard.Path();
    bool matched = false;
    TPixelBuffer shot;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartUpLimitMs);
    while (!matched && viewer.Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Capture("import -window " + id + " -depth 8 " + shotFile + " 2>/dev/null");
      shot = ReadPpm(ReadFile(shotFile));
      if (shot.Width < 365 || shot.Height < 337) continue;
      matched = true;
      for (auto [x, y] : probes)
        if (!Near(shot.At(8 + x, 40 + y), expected.At(x, y), 16)) matched = false;
    }
    ASSERT_FALSE(shot.Empty()) << "no screenshot";
    for (auto [x, y] : probes)
      EXPECT_TRUE(Near(shot.At(8 + x, 40 + y), expected.At(x, y), 16))
          << x << "," << y << " shows " << Describe(shot.At(8 + x, 40 + y)) << ", expected "
          << Describe(expected.At(x, y)) << "; viewer said: " << ReadFile(viewerOut.Path());

    gui_test::RequestClose(window);
    EXPECT_EQ(viewer.WaitExit(10000), 0);
  }
};

// ./run.sh starts the picture server without arguments next to the viewer as
// built, so the server's default address must be the viewer's when that is
// on this machine. The default port is found without taking it, as the
// user's demo server may hold it: told to listen on an address this machine
// does not have (one reserved for documentation), the server names the
// address and port it tried.
TEST(PictureServerDefaults, TheServerOffersTheSampleAtTheViewersBuiltInAddress) {
  // "http://HOST[:PORT]/PATH", as the build checks it; the picture server
  // offers no https.
  const std::string viewerURL = PIXFETCH_PICTURE_URL;
  if (viewerURL.rfind("http://", 0) != 0)
    GTEST_SKIP() << "the viewer is built for " << viewerURL << ", which the picture server does not serve";
  const size_t hostStart = std::string("http://").size();
  const size_t pathStart = viewerURL.find('/', hostStart);
  const std::string authority = viewerURL.substr(hostStart, pathStart - hostStart);
  const size_t colon = authority.find(':');
  const std::string host = authority.substr(0, colon);
  const std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  const std::string path = viewerURL.substr(pathStart);
  if (host != "localhost" && host.rfind("127.", 0) != 0)
    GTEST_SKIP() << "the viewer is built for " << viewerURL << ", which the picture server does not serve";

  const TempFile pathOut("defaults-path.out");
  ChildProcess onFreePort({PIXFETCH_PICTURE_SERVER_EXE, "--port", "0"}, pathOut.Path());
  ASSERT_TRUE(onFreePort.Started());
  const std::string served = ServedAddress(WaitForOutput(onFreePort, pathOut.Path(), "\n"));
  const size_t servedPath = served.find('/', hostStart);
  ASSERT_EQ(served.rfind("http://127.0.0.1:", 0), 0u)
      << "the picture server did not start: " << ReadFile(pathOut.Path());
  ASSERT_NE(servedPath, std::string::npos) << served;
  EXPECT_EQ(served.substr(servedPath), path);

  const std::string elsewhere = "192.0.2.1";
  const TempFile portOut("defaults-port.out");
  ChildProcess unreachable({PIXFETCH_PICTURE_SERVER_EXE, "--bind", elsewhere}, portOut.Path());
  ASSERT_TRUE(unreachable.Started());
  // "cannot listen on 192.0.2.1:PORT: ..." (or, should the address exist
  // here after all, "serving http://192.0.2.1:PORT/...").
  const std::string out = WaitForOutput(unreachable, portOut.Path(), "\n");
  const size_t at = out.find(elsewhere + ":");
  ASSERT_NE(at, std::string::npos) << out;
  const size_t digits = at + elsewhere.size() + 1;
  const std::string defaultPort = out.substr(digits, out.find_first_not_of("0123456789", digits) - digits);
  EXPECT_EQ(defaultPort, port) << out;
  // The server listens on 127.0.0.1, which "localhost" names too.
  EXPECT_TRUE(host == "127.0.0.1" || host == "localhost") << host;
}

TEST(RealViewerStartUp, WithoutADisplayTheErrorIsReportedAndTheExitCodeIsZero) {
  const TempFile out("viewer-nodisplay.out");
  ChildProcess viewer({PIXFETCH_VIEWER_EXE}, out.Path(), {{"DISPLAY", std::nullopt}});
  ASSERT_TRUE(viewer.Started());
  EXPECT_EQ(viewer.WaitExit(10000), 0);
  // With no display for a message box, the application writes it out.
  EXPECT_EQ(ReadFile(out.Path()).rfind("pixfetch-viewer: ", 0), 0u) << ReadFile(out.Path());
  EXPECT_NE(ReadFile(out.Path()).find("display"), std::string::npos) << ReadFile(out.Path());
}

TEST_F(RealViewer, ClosingTheWindowEndsTheProcessWithExitCodeZero) {
  const TempFile viewerOut("viewer-close.out");
  ChildProcess viewer({PIXFETCH_VIEWER_EXE}, viewerOut.Path());
  ASSERT_TRUE(viewer.Started());
  const unsigned long window = FindWindow(viewer);
  ASSERT_NE(window, 0u) << "the viewer's window did not appear: " << ReadFile(viewerOut.Path());
  gui_test::RequestClose(window);
  EXPECT_EQ(viewer.WaitExit(10000), 0);
}

TEST_F(RealViewer, AClickOnButton1ShowsTheSamplePicture) {
  // The picture server offers the sample on a port free now, and the test
  // build of the viewer program fetches from there; the viewer's built-in
  // port may be in use by the user's own demo server.
  const TempFile serverOut("server.out");
  ChildProcess server({PIXFETCH_PICTURE_SERVER_EXE, "--port", "0"}, serverOut.Path());
  ASSERT_TRUE(server.Started());
  const std::string address = ServedAddress(WaitForOutput(server, serverOut.Path(), "\n"));
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u)
      << "the picture server did not start: " << ReadFile(serverOut.Path());
  ClickAndExpectTheSample({{"PIXFETCH_TEST_PICTURE_URL", address}});
}

// The viewer users run, told the picture server's address on its command
// line: it fetches from there instead of its built-in address.
TEST_F(RealViewer, AnAddressOnTheCommandLineReplacesTheBuiltInOne) {
  const TempFile serverOut("server-argument.out");
  ChildProcess server({PIXFETCH_PICTURE_SERVER_EXE, "--port", "0"}, serverOut.Path());
  ASSERT_TRUE(server.Started());
  const std::string address = ServedAddress(WaitForOutput(server, serverOut.Path(), "\n"));
  ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u)
      << "the picture server did not start: " << ReadFile(serverOut.Path());
  ClickAndExpectTheSample({}, {PIXFETCH_VIEWER_EXE, address});
}

// Closing the window while the server keeps the viewer waiting ends the
// download and the program at once, not at the read time-out.
TEST_F(RealViewer, ClosingTheWindowDuringADownloadEndsTheProgramAtOnce) {
  app_test::SlowPictureServer::TOptions options;
  options.Pace = app_test::SlowPictureServer::TPace::Silent;
  app_test::SlowPictureServer silent(pixfetch_sample::SampleJpeg(), options);
  const TempFile viewerOut("viewer-close-busy.out");
  ChildProcess viewer({PIXFETCH_VIEWER_EXE, silent.Url()}, viewerOut.Path());
  ASSERT_TRUE(viewer.Started());
  const unsigned long window = FindWindow(viewer);
  ASSERT_NE(window, 0u) << "the viewer's window did not appear: " << ReadFile(viewerOut.Path());
  ASSERT_TRUE(gui_test::ClickInWindow(window, 45, 360));
  ASSERT_TRUE(silent.WaitForRequests(1, kStartUpLimitMs));
  const auto asked = std::chrono::steady_clock::now();
  gui_test::RequestClose(window);
  EXPECT_EQ(viewer.WaitExit(TForm1::PressReadTimeoutMs), 0);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_LT(took, TForm1::PressReadTimeoutMs / 5) << took << " ms";
  RecordProperty("close_to_exit_ms", static_cast<int>(took));
  EXPECT_TRUE(silent.WaitForClientClose(kStartUpLimitMs));
}

TEST(ViewerCommandLine, AnHttpOrHttpsAddressOrNothing) {
  struct Case {
    std::vector<const char*> Args;
    int ExitCode;
    std::string Url;
    bool Output, Errors;
  };
  const Case cases[] = {
      {{"pixfetch-viewer"}, -1, "", false, false},
      {{"pixfetch-viewer", "http://127.0.0.1:8080/a.jpg"}, -1, "http://127.0.0.1:8080/a.jpg", false, false},
      {{"pixfetch-viewer", "https://pictures.example.org/photo.webp"}, -1, "https://pictures.example.org/photo.webp",
       false, false},
      {{"pixfetch-viewer", "HTTP://example.org"}, -1, "HTTP://example.org", false, false},
      {{"pixfetch-viewer", "--help"}, 0, "", true, false},
      {{"pixfetch-viewer", "ftp://example.org/a.jpg"}, 2, "", false, true},
      {{"pixfetch-viewer", "picture.jpg"}, 2, "", false, true},
      {{"pixfetch-viewer", "http:///a.jpg"}, 2, "", false, true},
      {{"pixfetch-viewer", "http://a/1.jpg", "http://a/2.jpg"}, 2, "", false, true},
  };
  for (const Case& c : cases) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const TViewerCommandLine line = ReadCommandLine(static_cast<int>(c.Args.size()), c.Args.data(), out, err);
    const std::string name = c.Args.size() > 1 ? c.Args[1] : "(none)";
    EXPECT_EQ(line.ExitCode, c.ExitCode) << name;
    EXPECT_EQ(line.PictureURL, c.Url) << name;
    EXPECT_EQ(std::ftell(out) > 0, c.Output) << name;
    EXPECT_EQ(std::ftell(err) > 0, c.Errors) << name;
    std::fclose(out);
    std::fclose(err);
  }
}

TEST(ViewerCommandLine, TheProgramSaysWhatIsWrongAndHowToCallIt) {
  const TempFile help("viewer-help.out");
  ChildProcess asked({PIXFETCH_VIEWER_EXE, "--help"}, help.Path(), {{"DISPLAY", std::nullopt}});
  ASSERT_TRUE(asked.Started());
  EXPECT_EQ(asked.WaitExit(10000), 0);
  EXPECT_EQ(ReadFile(help.Path()).rfind("usage: pixfetch-viewer [URL]\n", 0), 0u) << ReadFile(help.Path());
  EXPECT_NE(ReadFile(help.Path()).find(PIXFETCH_PICTURE_URL), std::string::npos) << ReadFile(help.Path());

  const TempFile wrong("viewer-wrong.out");
  ChildProcess refused({PIXFETCH_VIEWER_EXE, "gopher://example.org/"}, wrong.Path(), {{"DISPLAY", std::nullopt}});
  ASSERT_TRUE(refused.Started());
  EXPECT_EQ(refused.WaitExit(10000), 2);
  EXPECT_EQ(ReadFile(wrong.Path()).rfind(
                "pixfetch-viewer: \"gopher://example.org/\" is not an http or https address with a host\n"
                "usage: pixfetch-viewer [URL]\n",
                0),
            0u)
      << ReadFile(wrong.Path());
}

// The same over https: the viewer gives its component the secure handler,
// which checks nginx's certificate against the trust store it is told of.
TEST_F(RealViewer, AClickOnButton1ShowsTheSamplePictureOverHttps) {
  using pixfetch_test::Certificates;
  using pixfetch_test::TlsNginx;
  if (TlsNginx::Program().empty()) GTEST_SKIP() << "nginx is not installed";
  TlsNginx nginx;
  pixfetch_test::WriteFile(nginx.FilesDir() + "/sample.jpg", pixfetch_sample::SampleJpeg());
  ClickAndExpectTheSample({{"PIXFETCH_TEST_PICTURE_URL", nginx.Url("/files/sample.jpg")},
                           {"SSL_CERT_FILE", Certificates().CA()}});
}

}  // namespace
