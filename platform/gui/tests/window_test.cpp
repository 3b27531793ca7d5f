// The window layer on a real X server: placement of forms, the image
// control's drawing, errors that escape event handlers and painting, and the
// message loop's end.
#include <FL/Fl.H>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Jpeg.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "tools/SamplePicture.h"

namespace {

using gui_test::Describe;
using gui_test::Near;
using gui_test::PumpEvents;
using gui_test::ReadPixels;
namespace sample = pixfetch_sample;

class TViewForm : public TForm {
public:
  explicit TViewForm(TComponent* AOwner) : TForm(AOwner) {
    PublishField("Go", Go);
    PublishField("View", View);
    PublishMethod("GoClick", [this](TObject* Sender) {
      if (OnGo) OnGo(Sender);
    });
  }
  TButton* Go = nullptr;
  TImage* View = nullptr;
  std::function<void(TObject*)> OnGo;
};

constexpr const char* kViewForm = R"(
object ViewForm: TViewForm
  Left = 40
  Top = 30
  Width = 300
  Height = 260
  Caption = 'View'
  Color = clWhite
  object View: TImage
    Left = 10
    Top = 20
    Width = 120
    Height = 90
  end
  object Go: TButton
    Left = 10
    Top = 200
    Width = 75
    Height = 25
    Caption = 'Go'
    OnClick = GoClick
  end
end)";

class WindowLayer : public testing::Test {
protected:
  void SetUp() override {
    if (!gui_test::HaveDisplay()) GTEST_SKIP() << "no X display";
    Application->Initialize();
    RegisterStoredForm("TVIEWFORM", kViewForm);
    Application->CreateForm(form);
  }
  void TearDown() override {
    delete form;
    gui_test::PumpEvents(0);
  }

  void ShowPicture(const std::string& Jpeg, bool Stretch) {
    TJPEGImage jpeg;
    TStringStream stream(Jpeg);
    jpeg.LoadFromStream(stream);
    form->View->SetStretch(Stretch);
    form->View->Picture().Assign(&jpeg);
  }
  TRGB PixelAt(int X, int Y) { return ReadPixels(form->Window(), X, Y, 1, 1).At(0, 0); }

  TViewForm* form = nullptr;
  gui_test::RecordingMessageBox boxes;
};

TEST_F(WindowLayer, TheFormIsPlacedWhereItsBoundsSay) {
  gui_test::ShowAndWait(*form);
  const gui_test::XGeometry g = gui_test::WindowGeometry(form->Window());
  // Without a window manager there is no frame: the client is the window.
  EXPECT_EQ(g.Left, 40);
  EXPECT_EQ(g.Top, 30);
  EXPECT_EQ(g.Width, 300);
  EXPECT_EQ(g.Height, 260);
  EXPECT_EQ(form->Left(), 40);
  EXPECT_EQ(form->Width(), 300);
  EXPECT_EQ(std::string(form->Window()->label()), "View");
}

TEST_F(WindowLayer, ControlsKeepTheirPlaceWhenTheWindowIsResized) {
  gui_test::ShowAndWait(*form);
  form->SetBounds(40, 30, 500, 400);
  PumpEvents();
  EXPECT_EQ(gui_test::WindowGeometry(form->Window()).Width, 500);
  EXPECT_EQ(form->View->Left(), 10);
  EXPECT_EQ(form->View->Width(), 120);
  EXPECT_EQ(form->Go->Top(), 200);
  EXPECT_EQ(form->Go->Height(), 25);
}

TEST_F(WindowLayer, TheUserMayResizeTheWindow) {
  gui_test::ShowAndWait(*form);
  const gui_test::SizeHints hints = gui_test::WindowSizeHints(form->Window());
  const bool fixedWidth = hints.MaxWidth != 0 && hints.MaxWidth <= hints.MinWidth;
  const bool fixedHeight = hints.MaxHeight != 0 && hints.MaxHeight <= hints.MinHeight;
  EXPECT_FALSE(fixedWidth) << "min " << hints.MinWidth << ", max " << hints.MaxWidth;
  EXPECT_FALSE(fixedHeight) << "min " << hints.MinHeight << ", max " << hints.MaxHeight;
  EXPECT_TRUE(hints.MaxWidth == 0 || hints.MaxWidth > 300) << hints.MaxWidth;
}

TEST_F(WindowLayer, AStretchedPictureFillsTheWholeControl) {
  gui_test::ShowAndWait(*form);
  ShowPicture(sample::QuadrantJpeg(40, 30), true);
  PumpEvents();
  const TPixelBuffer shot = ReadPixels(form->Window(), 10, 20, 120, 90);
  const struct {
    int X, Y;
    TRGB Expected;
  } probes[] = {{3, 3, sample::kTopLeft},      {116, 3, sample::kTopRight},   {3, 86, sample::kBottomLeft},
                {116, 86, sample::kBottomRight}, {40, 30, sample::kTopLeft}, {80, 60, sample::kBottomRight}};
  for (const auto& p : probes)
    EXPECT_TRUE(Near(shot.At(p.X, p.Y), p.Expected)) << p.X << "," << p.Y << " " << Describe(shot.At(p.X, p.Y));
  // Outside the control the form's colour shows.
  EXPECT_TRUE(Near(PixelAt(140, 60), TRGB{255, 255, 255}, 4)) << Describe(PixelAt(140, 60));
}

TEST_F(WindowLayer, WithoutStretchThePictureKeepsItsSizeFromTheTopLeft) {
  gui_test::ShowAndWait(*form);
  // Smaller than the control: the rest of the control shows the form.
  ShowPicture(sample::QuadrantJpeg(40, 30), false);
  PumpEvents();
  EXPECT_TRUE(Near(PixelAt(10 + 5, 20 + 5), sample::kTopLeft));
  EXPECT_TRUE(Near(PixelAt(10 + 35, 20 + 25), sample::kBottomRight));
  EXPECT_TRUE(Near(PixelAt(10 + 60, 20 + 60), TRGB{255, 255, 255}, 4)) << Describe(PixelAt(70, 80));
  // Larger than the control: clipped at the control's edge.
  ShowPicture(sample::QuadrantJpeg(400, 300), false);
  PumpEvents();
  EXPECT_TRUE(Near(PixelAt(10 + 110, 20 + 80), sample::kTopLeft)) << Describe(PixelAt(120, 100));
  EXPECT_TRUE(Near(PixelAt(10 + 125, 20 + 80), TRGB{255, 255, 255}, 4)) << Describe(PixelAt(135, 100));
}

TEST_F(WindowLayer, AnErrorEscapingAHandlerIsShownAndTheLoopGoesOn) {
  gui_test::ShowAndWait(*form);
  int presses = 0;
  form->OnGo = [&](TObject*) {
    ++presses;
    if (presses == 1) throw EConvertError("'x' is not a valid integer value");
    if (presses == 2) throw 42;
    if (presses == 3) throw std::runtime_error("standard failure");
  };
  for (int i = 0; i < 4; ++i) form->Go->Widget()->do_callback();
  EXPECT_EQ(presses, 4);
  ASSERT_EQ(boxes.All().size(), 3u);
  EXPECT_EQ(boxes.All()[0].Caption, Application->Title());
  EXPECT_EQ(boxes.All()[0].Text, "'x' is not a valid integer value");
  EXPECT_EQ(boxes.All()[1].Text, "");
  EXPECT_EQ(boxes.All()[2].Text, "standard failure");
  EXPECT_FALSE(Application->Title().empty());
}

TEST_F(WindowLayer, DamageFoundWhilePaintingIsReportedOnceAndNothingBreaks) {
  gui_test::ShowAndWait(*form);
  const std::string good = sample::QuadrantJpeg(40, 30);
  const std::string damaged =
      good.substr(0, good.size() - 2) + std::string("\xFF\xC0\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00", 13);
  ShowPicture(damaged, true);
  PumpEvents();
  form->View->Invalidate();
  PumpEvents();
  ASSERT_EQ(boxes.All().size(), 1u);
  // libjpeg's own words for a second frame header.
  EXPECT_EQ(boxes.All()[0].Text, "Invalid JPEG file structure: two SOF markers") << boxes.All()[0].Text;
  // A good picture afterwards is drawn as usual.
  ShowPicture(good, true);
  PumpEvents();
  EXPECT_TRUE(Near(PixelAt(10 + 3, 20 + 3), sample::kTopLeft));
  EXPECT_EQ(boxes.All().size(), 1u);
}

TEST_F(WindowLayer, MinimisingTheMainFormDoesNotEndTheLoop) {
  gui_test::WindowManager manager;
  if (!manager.Running()) GTEST_SKIP() << "openbox is not installed";
  // The user minimises the window once it is up and closes it a while after
  // it has gone from the screen; the loop must run until the close. Each step
  // waits for what the window manager does instead of for a fixed time, up
  // to the appearance limit.
  struct TScript {
    using Clock = std::chrono::steady_clock;
    TViewForm* Form;
    Clock::time_point GiveUp = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(gui_test::kAppearanceLimitSeconds));
    bool AskedToMinimise = false;
    int TurnsSinceGone = 0;
    bool Iconified = false;
    bool RunningAfterIconify = false;
    static void Step(void* Data) {
      auto* s = static_cast<TScript*>(Data);
      Fl_Window* window = s->Form->Window();
      const bool late = Clock::now() > s->GiveUp;
      if (!s->AskedToMinimise && window->visible()) {
        window->iconize();
        s->AskedToMinimise = true;
      } else if (s->AskedToMinimise && !window->visible()) {
        ++s->TurnsSinceGone;
      }
      // Gone for half a second of loop turns: a loop that ended when the
      // window went would have stopped calling this by now.
      if (s->TurnsSinceGone >= 10 || late) {
        s->Iconified = window->shown() && !window->visible();
        s->RunningAfterIconify = s->TurnsSinceGone > 0;
        window->do_callback();
        return;
      }
      Fl::repeat_timeout(0.05, Step, Data);
    }
  } script{form};
  Fl::add_timeout(0.05, TScript::Step, &script);
  Application->Run();
  // Whatever happened, nothing may still point at the freed form.
  Fl::remove_timeout(TScript::Step, &script);
  form = nullptr;
  EXPECT_TRUE(script.AskedToMinimise) << "the window did not appear";
  EXPECT_TRUE(script.RunningAfterIconify) << "the loop ended when the window was minimised";
  EXPECT_TRUE(script.Iconified);
  EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(WindowLayer, ClosingTheMainFormEndsTheLoopAndFreesTheForms) {
  ASSERT_EQ(Application->MainForm(), form);
  bool freed = false;
  struct TWatch : TComponent {
    explicit TWatch(TComponent* AOwner, bool& AFreed) : TComponent(AOwner), freed(AFreed) {}
    ~TWatch() override { freed = true; }
    bool& freed;
  };
  new TWatch(form, freed);
  // The window manager's close request, as the window layer delivers it.
  Fl::add_timeout(0.3, [](void* Data) { static_cast<TViewForm*>(Data)->Window()->do_callback(); }, form);
  Application->Run();
  EXPECT_TRUE(freed);
  form = nullptr;
  EXPECT_EQ(Application->MainForm(), nullptr);
}

}  // namespace
