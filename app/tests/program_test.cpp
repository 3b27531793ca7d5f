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
#include <sstream>
#include <thread>

#include "app/Startup.h"
#include "app/tests/AppTestSupport.h"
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

// A child process, stopped when the test is done with it.
class ChildProcess {
public:
  // Output and errors of the child go to OutputFile. Unset names an
  // environment variable the child does not get.
  ChildProcess(const std::vector<std::string>& Args, const std::string& OutputFile, const char* Unset = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> env;
    const std::string prefix = Unset ? std::string(Unset) + "=" : std::string();
    for (char** e = environ; *e; ++e)
      if (prefix.empty() || std::string(*e).rfind(prefix, 0) != 0) env.push_back(*e);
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
  // Waits up to TimeoutMs for the exit; the exit status, or -1 on time-out.
  int WaitExit(int TimeoutMs) {
    for (int waited = 0; waited < TimeoutMs; waited += 20) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

private:
  pid_t pid_ = -1;
  bool exited_ = false;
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

class RealViewer : public testing::Test {
protected:
  void SetUp() override {
    if (!gui_test::HaveDisplay()) GTEST_SKIP() << "no X display";
    if (!HaveTool("xdotool") || !HaveTool("import")) GTEST_SKIP() << "xdotool or ImageMagick missing";
  }

  // The viewer's window, once it is mapped.
  unsigned long FindWindow() {
    for (int i = 0; i < 100; ++i) {
      const std::string out = Capture("xdotool search --onlyvisible --name '^Form1$' 2>/dev/null");
      if (!out.empty()) return std::stoul(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
};

TEST(RealViewerStartUp, WithoutADisplayTheErrorIsReportedAndTheExitCodeIsZero) {
  const TempFile out("viewer-nodisplay.out");
  ChildProcess viewer({PIXFETCH_VIEWER_EXE}, out.Path(), "DISPLAY");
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
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << "the viewer's window did not appear";
  gui_test::RequestClose(window);
  EXPECT_EQ(viewer.WaitExit(10000), 0);
}

TEST_F(RealViewer, AClickOnButton1ShowsTheSamplePicture) {
  // The picture server offers the sample at the address built into the viewer.
  const TempFile serverOutFile("server.out");
  const std::string& serverOut = serverOutFile.Path();
  ChildProcess server({PIXFETCH_PICTURE_SERVER_EXE}, serverOut);
  ASSERT_TRUE(server.Started());
  for (int i = 0; i < 100 && ReadFile(serverOut).find("serving") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(ReadFile(serverOut).find(std::string("serving ") + PIXFETCH_PICTURE_URL), std::string::npos)
      << "the picture server did not start: " << ReadFile(serverOut);

  const TempFile viewerOut("viewer-click.out");
  ChildProcess viewer({PIXFETCH_VIEWER_EXE}, viewerOut.Path());
  ASSERT_TRUE(viewer.Started());
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u);
  const std::string id = std::to_string(window);
  // Button1 is at 8, 348 and 75 x 25 in the client area.
  Capture("xdotool mousemove --window " + id + " 45 360 click 1");

  // The expected picture: the sample, stretched over 357 x 297.
  TJPEGImage sample;
  TStringStream stream(pixfetch_sample::SampleJpeg());
  sample.LoadFromStream(stream);
  const TPixelBuffer expected = sample.Bitmap().Scaled(357, 297);
  const std::pair<int, int> probes[] = {{10, 10}, {346, 10}, {178, 60}, {296, 82}, {10, 286}, {346, 286}, {178, 250}};

  const TempFile shotFileGuard("shot.ppm");
  const std::string& shotFile = shotFileGuard.Path();
  bool matched = false;
  TPixelBuffer shot;
  for (int attempt = 0; attempt < 30 && !matched; ++attempt) {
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
        << Describe(expected.At(x, y));

  gui_test::RequestClose(window);
  EXPECT_EQ(viewer.WaitExit(10000), 0);
}

}  // namespace
