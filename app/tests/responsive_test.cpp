// The window during a download, as a person at the desk meets it: another
// program's window laid over it and taken away, clicks on the button, the
// progress line, and closing the window. The person is a thread of the test
// with a connection of its own to the X server, acting while the press runs
// on the main thread; screenshots are compared pixel by pixel.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <FL/Fl.H>

#include "app/tests/AppTestSupport.h"
#include "app/tests/SlowPictureServer.h"
#include "http/tests/ScriptedServer.h"
#include "tools/SamplePicture.h"

namespace {

using app_test::SlowPictureServer;
using Clock = std::chrono::steady_clock;
namespace sample = pixfetch_sample;

constexpr int kLimitMs = static_cast<int>(gui_test::kAppearanceLimitSeconds * 1000);
// The picture area and the progress line in the client area.
constexpr int kAreaX = 8, kAreaY = 40, kAreaW = 357, kAreaH = 297;
constexpr int kLineX = 91, kLineY = 354, kLineW = 444, kLineH = 13;

// Polls ADone (every few milliseconds) until it holds or ALimitMs pass.
bool Within(int ALimitMs, const std::function<bool()>& ADone) {
  const auto end = Clock::now() + std::chrono::milliseconds(ALimitMs);
  for (;;) {
    if (ADone()) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Counts the window's turns during a press: a timer of the window layer,
// which runs only when the window handles its events.
class TTurnCounter {
public:
  TTurnCounter() { Fl::add_timeout(0.01, Tick, this); }
  ~TTurnCounter() { Fl::remove_timeout(Tick, this); }
  int Turns() const { return turns_; }
  // Waits until the window had ACount more turns than when asked.
  bool WaitForTurns(int ACount) const {
    const int start = turns_;
    return Within(kLimitMs, [&] { return turns_ >= start + ACount; });
  }
  // Called on the main thread at each turn.
  std::function<void()> OnTurn;

private:
  static void Tick(void* AData) {
    auto* self = static_cast<TTurnCounter*>(AData);
    ++self->turns_;
    if (self->OnTurn) self->OnTurn();
    Fl::repeat_timeout(0.01, Tick, AData);
  }
  std::atomic<int> turns_{0};
};

class DuringADownload : public app_test::MainWindowTest {
protected:
  void SetUp() override {
    app_test::MainWindowTest::SetUp();
    if (IsSkipped()) return;
    window = gui_test::WindowId(Form1->Window());
    screen = gui_test::WindowGeometry(Form1->Window());
  }

  // Shows a first picture from a quick server, so the picture area has
  // something to lose.
  void ShowAFirstPicture() {
    pixfetch_test::ScriptedServer quick;
    quick.Add(pixfetch_test::Answer("HTTP/1.1 200 OK", {"Content-Type: image/jpeg"}, sample::SampleJpeg()),
              pixfetch_test::After::Close);
    app_test::SetPictureURL("http://127.0.0.1:" + std::to_string(quick.Port()) + "/first.jpg");
    Press();
    ASSERT_TRUE(boxes.All().empty()) << boxes.All().front().Text;
  }

  // Presses Button1 at AServer's address; meanwhile AUser runs on a thread
  // of its own as the person at the desk, with a client of its own. The
  // server is released when AUser returns, so the press always ends.
  void PressWhile(SlowPictureServer& AServer, const std::function<void(gui_test::OtherClient&)>& AUser) {
    app_test::SetPictureURL(AServer.Url());
    std::thread user([&] {
      gui_test::OtherClient desk;
      EXPECT_TRUE(desk.Connected());
      if (desk.Connected()) AUser(desk);
      AServer.Release();
    });
    Form1->Button1->Widget()->do_callback();
    user.join();
    gui_test::PumpEvents(0.05);
  }

  TPixelBuffer Area(gui_test::OtherClient& ADesk) { return ADesk.Shot(window, kAreaX, kAreaY, kAreaW, kAreaH); }
  TPixelBuffer Line(gui_test::OtherClient& ADesk) { return ADesk.Shot(window, kLineX, kLineY, kLineW, kLineH); }

  unsigned long window = 0;
  gui_test::XGeometry screen;
};

// The picture of a slow download: big enough for many slices.
std::string SlowPicture() { return EncodeJPEG(sample::SamplePixels(), 95); }

TEST_F(DuringADownload, TheWindowRepaintsWhatAnotherWindowUncovers) {
  ShowAFirstPicture();
  SlowPictureServer slow(SlowPicture(), {});
  bool covered = false, repainted = false, stillDownloading = false;
  PressWhile(slow, [&](gui_test::OtherClient& desk) {
    if (!slow.WaitForSent(4096, kLimitMs)) return;
    const TPixelBuffer before = Area(desk);
    desk.Cover(screen.Left + kAreaX + 60, screen.Top + kAreaY + 50, 200, 150, {255, 0, 255});
    covered = Area(desk).At(150, 120) == TRGB{255, 0, 255};
    desk.Uncover();
    repainted = Within(kLimitMs, [&] { return Area(desk).Pixels == before.Pixels; });
    // The last slice is held back until the person is done.
    stillDownloading = slow.SentBytes() < SlowPicture().size();
  });
  EXPECT_TRUE(covered) << "the other window did not show over the picture";
  EXPECT_TRUE(repainted) << "the uncovered part still shows the other window";
  EXPECT_TRUE(stillDownloading);
  EXPECT_TRUE(boxes.All().empty());
}

TEST_F(DuringADownload, WithoutTheHookTheUncoveredPartKeepsTheOtherWindow) {
  // What the window did before it had its hook: nothing repaints until the
  // download ends. The same steps as above, so the test above shows the
  // hook at work and not a server that repaints by itself.
  ShowAFirstPicture();
  Form1->IdAntiFreeze1->Active = false;
  SlowPictureServer slow(SlowPicture(), {});
  bool ghost = false;
  PressWhile(slow, [&](gui_test::OtherClient& desk) {
    if (!slow.WaitForSent(4096, kLimitMs)) return;
    const TPixelBuffer before = Area(desk);
    desk.Cover(screen.Left + kAreaX + 60, screen.Top + kAreaY + 50, 200, 150, {255, 0, 255});
    desk.Uncover();
    // Half a second of slices: a window that repaints does so in a turn.
    slow.WaitForSent(slow.SentBytes() + 10 * 2048, 500);
    ghost = Area(desk).Pixels != before.Pixels;
  });
  EXPECT_TRUE(ghost);
}

TEST_F(DuringADownload, ASecondClickStartsNothingAndIsNotKeptForLater) {
  TTurnCounter turns;
  SlowPictureServer slow(SlowPicture(), {});
  bool clicked = false;
  PressWhile(slow, [&](gui_test::OtherClient&) {
    if (!slow.WaitForRequests(1, kLimitMs)) return;
    // Button1 at 8, 348, 75 x 25; two clicks, and turns of the window to
    // take them.
    clicked = gui_test::ClickInWindow(window, 45, 360) && gui_test::ClickInWindow(window, 45, 360);
    turns.WaitForTurns(5);
  });
  ASSERT_TRUE(clicked) << "xdotool is missing";
  // Events the window still had are handled now: none starts a download.
  gui_test::PumpEvents(0.3);
  EXPECT_EQ(slow.Requests(), 1);
  EXPECT_TRUE(Form1->Button1->Enabled());
  // The same click once the download is over starts the next one, so the
  // clicks above did reach the button.
  ASSERT_TRUE(gui_test::ClickInWindow(window, 45, 360));
  EXPECT_TRUE(gui_test::PumpUntil([&] { return slow.Requests() == 2; }));
  gui_test::PumpUntil([&] { return !Form1->Downloading(); });
  EXPECT_TRUE(boxes.All().empty());
}

TEST_F(DuringADownload, TheProgressLineCountsTheBytesAndTheIdleLookComesBack) {
  const std::string picture = SlowPicture();
  // "Received N of TOTAL bytes (P%)", TOTAL as the line writes it.
  const std::string full = ProgressText(static_cast<int64_t>(picture.size()), static_cast<int64_t>(picture.size()));
  const std::string total = full.substr(full.find(" of ") + 4, full.find(" bytes") - full.find(" of ") - 4);
  std::vector<std::string> captions;
  TTurnCounter turns;
  turns.OnTurn = [&] {
    if (captions.empty() || captions.back() != Form1->Label1->Caption()) captions.push_back(Form1->Label1->Caption());
  };
  SlowPictureServer slow(picture, {});
  gui_test::OtherClient idleDesk;
  const TPixelBuffer idle = Line(idleDesk);
  const TPixelBuffer idleButton = idleDesk.Shot(window, 8, 348, 75, 25);
  std::vector<TPixelBuffer> lines;
  TPixelBuffer busyButton;
  PressWhile(slow, [&](gui_test::OtherClient& desk) {
    for (size_t sent : {picture.size() / 8, picture.size() / 2, picture.size() * 7 / 8}) {
      if (!slow.WaitForSent(sent, kLimitMs)) return;
      turns.WaitForTurns(2);
      lines.push_back(Line(desk));
    }
    busyButton = desk.Shot(window, 8, 348, 75, 25);
  });
  ASSERT_EQ(lines.size(), 3u);
  // The line changed as the bytes came, and the button looked disabled.
  EXPECT_NE(lines[0].Pixels, idle.Pixels);
  EXPECT_NE(lines[0].Pixels, lines[1].Pixels);
  EXPECT_NE(lines[1].Pixels, lines[2].Pixels);
  EXPECT_NE(busyButton.Pixels, idleButton.Pixels);
  // Afterwards the window looks as it did before the press.
  EXPECT_EQ(Line(idleDesk).Pixels, idle.Pixels);
  EXPECT_EQ(idleDesk.Shot(window, 8, 348, 75, 25).Pixels, idleButton.Pixels);
  EXPECT_EQ(Form1->Label1->Caption(), "");
  // The texts: bytes of the announced total, growing.
  int64_t last = -1;
  int counted = 0;
  for (const std::string& caption : captions) {
    if (caption.rfind("Received ", 0) != 0) continue;
    EXPECT_NE(caption.find(" of " + total + " bytes ("), std::string::npos) << caption;
    std::string digits;
    for (char c : caption.substr(9)) {
      if (c == ' ') break;
      if (c != ',') digits += c;
    }
    EXPECT_GT(std::stoll(digits), last) << caption;
    last = std::stoll(digits);
    ++counted;
  }
  EXPECT_GE(counted, 3);
}

TEST_F(DuringADownload, WithoutALengthTheLineCountsBytesAlone) {
  std::vector<std::string> captions;
  TTurnCounter turns;
  turns.OnTurn = [&] { captions.push_back(Form1->Label1->Caption()); };
  SlowPictureServer::TOptions options;
  options.AnnounceLength = false;
  SlowPictureServer slow(SlowPicture(), options);
  PressWhile(slow, [&](gui_test::OtherClient&) {
    if (slow.WaitForSent(8192, kLimitMs)) turns.WaitForTurns(3);
  });
  bool seen = false;
  for (const std::string& caption : captions)
    if (caption.rfind("Received ", 0) == 0) {
      seen = true;
      EXPECT_EQ(caption.find(" of "), std::string::npos) << caption;
      EXPECT_EQ(caption.substr(caption.size() - 6), " bytes") << caption;
    }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(boxes.All().empty());
  EXPECT_EQ(Form1->Label1->Caption(), "");
}

TEST_F(DuringADownload, ClosingTheWindowEndsTheDownloadAtOnce) {
  SlowPictureServer::TOptions options;
  options.Pace = SlowPictureServer::TPace::Silent;
  SlowPictureServer silent(SlowPicture(), options);
  Clock::time_point asked{};
  const auto pressed = Clock::now();
  // The person waits for an answer that does not come, and closes the
  // window; the server is never released before the press has ended.
  app_test::SetPictureURL(silent.Url());
  std::thread user([&] {
    if (!silent.WaitForRequests(1, kLimitMs)) return;
    asked = Clock::now();
    gui_test::RequestClose(window);
  });
  Form1->Button1->Widget()->do_callback();
  const auto ended = Clock::now();
  user.join();
  ASSERT_NE(asked, Clock::time_point{}) << "the request never came";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - asked);
  // Long before the read time-out: the close is taken at the window's next
  // turn, every 50 ms of waiting.
  EXPECT_LT(took.count(), TForm1::PressReadTimeoutMs / 5) << took.count() << " ms";
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - pressed).count(),
            TForm1::PressReadTimeoutMs / 2);
  RecordProperty("close_to_end_ms", static_cast<int>(took.count()));
  // Gone from the screen, the loop told to end, the call's error unseen,
  // and the connection closed.
  EXPECT_FALSE(Form1->Visible());
  EXPECT_TRUE(Application->Terminated());
  EXPECT_TRUE(boxes.All().empty()) << boxes.All().front().Text;
  EXPECT_TRUE(silent.WaitForClientClose(kLimitMs));
  EXPECT_FALSE(Form1->Downloading());
}

}  // namespace
