// The main window as its stored description makes it.
#include "app/tests/AppTestSupport.h"

namespace {

using app_test::MainWindowTest;

// Holds the live window against the numbers written in the stored description. The bounds of the
// form are checked twice, as the X server reports them and as the form's own properties give them,
// so a value that was read but not applied to the window shows up.
TEST_F(MainWindowTest, TheWindowAndItsControlsHaveTheStoredLayout) {
  const gui_test::XGeometry screen = gui_test::WindowGeometry(Form1->Window());
  struct Row {
    const char* What;
    int Left, Top, Width, Height;
    int ExpectedLeft, ExpectedTop, ExpectedWidth, ExpectedHeight;
  };
  // Without a window manager the outer window is the client window.
  const Row rows[] = {
      {"Form1 on the X server", screen.Left, screen.Top, screen.Width, screen.Height, 206, 173, 543, 440},
      {"Form1 bounds", Form1->Left(), Form1->Top(), Form1->Width(), Form1->Height(), 206, 173, 543, 440},
      {"Image1", Form1->Image1->Left(), Form1->Image1->Top(), Form1->Image1->Width(), Form1->Image1->Height(), 8, 40,
       357, 297},
      {"Button1", Form1->Button1->Left(), Form1->Button1->Top(), Form1->Button1->Width(), Form1->Button1->Height(), 8,
       348, 75, 25},
  };
  // EXPECT rather than ASSERT, so one run reports every wrong bound, each with the name of its
  // row.
  for (const Row& r : rows) {
    EXPECT_EQ(r.Left, r.ExpectedLeft) << r.What;
    EXPECT_EQ(r.Top, r.ExpectedTop) << r.What;
    EXPECT_EQ(r.Width, r.ExpectedWidth) << r.What;
    EXPECT_EQ(r.Height, r.ExpectedHeight) << r.What;
  }
  EXPECT_EQ(Form1->Caption(), "Form1");
  // The property and the widget's label are read separately, to show that the caption reached the
  // widget.
  EXPECT_EQ(std::string(Form1->Window()->label()), "Form1");
  EXPECT_EQ(Form1->Button1->Caption(), "Button1");
  EXPECT_EQ(std::string(Form1->Button1->Widget()->label()), "Button1");
  EXPECT_EQ(Form1->Button1->TabOrder, 0);
  // Stretch and the graphic are set together by Button1Click once a picture has been fetched, so
  // before a press neither is there.
  EXPECT_FALSE(Form1->Image1->Stretch());
  EXPECT_EQ(Form1->Image1->Picture().Graphic(), nullptr);
  EXPECT_EQ(Form1->Color(), clBtnFace);
  EXPECT_EQ(Form1->Font().Name, "MS Sans Serif");
  EXPECT_EQ(Form1->Font().Height, -11);
  EXPECT_EQ(Form1->Font().Charset, DEFAULT_CHARSET);
  EXPECT_EQ(Form1->Font().Color, clWindowText);
  EXPECT_EQ(Form1->Font().Style, 0u);
  EXPECT_FALSE(Form1->OldCreateOrder);
  EXPECT_EQ(Form1->PixelsPerInch, 96);
  EXPECT_EQ(Form1->TextHeight, 13);
  // The empty picture area shows the window's colour.
  const TPixelBuffer area = PictureArea();
  const TRGB face = ColorToRGB(clBtnFace);
  // The area is 357 by 297 pixels, so its last pixel is (356, 296) and its middle, by integer
  // division, (178, 148).
  for (auto [x, y] : {std::pair{0, 0}, {356, 296}, {178, 148}})
    EXPECT_TRUE(gui_test::Near(area.At(x, y), face, 2)) << gui_test::Describe(area.At(x, y));
}

TEST_F(MainWindowTest, TheFormOwnsItsComponents) {
  EXPECT_EQ(Application->MainForm(), Form1);
  EXPECT_EQ(Form1->Owner(), Application);
  // One for each PublishField call in the form's constructor. A secure handler made for an https
  // address would be owned by the form as well, but no press has happened here.
  ASSERT_EQ(Form1->ComponentCount(), 5);
  // The casts give the list a single element type, which the loop needs to deduce it.
  for (TComponent* c : {static_cast<TComponent*>(Form1->Image1), static_cast<TComponent*>(Form1->Button1),
                        static_cast<TComponent*>(Form1->Label1), static_cast<TComponent*>(Form1->IdHTTP1),
                        static_cast<TComponent*>(Form1->IdAntiFreeze1)})
    EXPECT_EQ(c->Owner(), Form1);
  EXPECT_EQ(Form1->IdHTTP1->Name(), "IdHTTP1");
  // The description names the handler only as text, Button1Click; it resolves through the method
  // the form published under that name.
  EXPECT_TRUE(static_cast<bool>(Form1->Button1->OnClick));
}

TEST_F(MainWindowTest, TheProgressLineAndTheHookHaveTheirStoredValues) {
  // Right of the button, in the window's free area, and empty while idle.
  EXPECT_EQ(Form1->Label1->Left(), 91);
  EXPECT_EQ(Form1->Label1->Top(), 354);
  EXPECT_EQ(Form1->Label1->Width(), 444);
  EXPECT_EQ(Form1->Label1->Height(), 13);
  EXPECT_EQ(Form1->Label1->Caption(), "");
  EXPECT_TRUE(Form1->Button1->Enabled());
  // The hook is the registered one, and it is given turns between receives
  // too, not only after waits that found nothing.
  EXPECT_EQ(RegisteredAntiFreeze(), Form1->IdAntiFreeze1);
  // Active and ApplicationHasPriority are not in the description, so these two checks cover the
  // values the hook is constructed with, while IdleTimeOut and OnlyWhenIdle come from the stored
  // text.
  EXPECT_TRUE(Form1->IdAntiFreeze1->Active);
  EXPECT_EQ(Form1->IdAntiFreeze1->IdleTimeOut, 50);
  EXPECT_FALSE(Form1->IdAntiFreeze1->OnlyWhenIdle);
  EXPECT_TRUE(Form1->IdAntiFreeze1->ApplicationHasPriority);
}

TEST_F(MainWindowTest, TheHTTPComponentHasItsStoredSettings) {
  TIdHTTP& http = *Form1->IdHTTP1;
  EXPECT_EQ(http.MaxLineAction, maException);
  EXPECT_TRUE(http.AllowCookies);
  EXPECT_FALSE(http.ProxyParams().BasicAuthentication);
  EXPECT_EQ(http.ProxyParams().ProxyPort(), 0);
  EXPECT_EQ(http.Request()->ContentLength(), -1);
  EXPECT_EQ(http.Request()->ContentRangeEnd, 0u);
  EXPECT_EQ(http.Request()->ContentRangeStart, 0u);
  EXPECT_EQ(http.Request()->ContentType, "text/html");
  EXPECT_EQ(http.Request()->Accept, "text/html, */*");
  EXPECT_FALSE(http.Request()->BasicAuthentication);
  EXPECT_EQ(http.Request()->UserAgent, "Mozilla/3.0 (compatible; Pixfetch Library)");
  EXPECT_EQ(http.HTTPOptions, TIdHTTPOptions{hoForceEncodeParams});
  // What the description leaves out keeps the component's defaults.
  EXPECT_FALSE(http.HandleRedirects);
  EXPECT_EQ(http.RedirectMaximum, 15);
  EXPECT_EQ(http.AuthRetries, 3);
  EXPECT_EQ(http.ProtocolVersion, pv1_1);
  EXPECT_EQ(http.Port(), 80);
  EXPECT_EQ(http.Host(), "");
  // Still 0 because the form sets its time-outs in FetchPicture, at each press, and not in the
  // description.
  EXPECT_EQ(http.ReadTimeout, 0);
  EXPECT_EQ(http.ProxyParams().ProxyServer(), "");
  EXPECT_EQ(http.CookieManager(), nullptr);
  // SecureWhenHttps adds a handler at the first press with an https address, so none exists yet.
  EXPECT_EQ(http.IOHandler(), nullptr);
  EXPECT_FALSE(static_cast<bool>(http.OnRedirect));
  EXPECT_FALSE(static_cast<bool>(http.OnAuthorization));
}

// A plain TEST, because the fixture's SetUp would show the window at once, and here the window
// manager has to be running before that. The test therefore does the fixture's set-up and clean-up
// itself.
TEST(MainWindowFrame, UnderAWindowManagerTheOuterWindowHasTheStoredBounds) {
  if (!gui_test::HaveDisplay()) GTEST_SKIP() << "no X display";
  gui_test::WindowManager manager;
  if (!manager.Running()) GTEST_SKIP() << "openbox is not installed";
  Application->Initialize();
  gui_test::RecordingMessageBox boxes;
  Application->CreateForm(Form1);
  gui_test::ShowAndWait(*Form1);
  // The manager frames the window, and the window is fitted into the frame.
  gui_test::XGeometry outer, client;
  // Framing is done by another process and takes a while, so the geometry is read again until it
  // settles. The last readings stay in outer and client, and the checks below then tell which
  // bound is wrong if the wait gave up.
  gui_test::PumpUntil([&] {
    outer = gui_test::OuterGeometry(Form1->Window());
    client = gui_test::WindowGeometry(Form1->Window());
    // An unframed window is its own outer window, with equal widths, so a narrower client shows
    // that the frame is there.
    const bool framed = client.Width < outer.Width;
    return framed && outer.Width == 543 && outer.Height == 440 && outer.Left == 206 && outer.Top == 173;
  });
  EXPECT_EQ(outer.Left, 206);
  EXPECT_EQ(outer.Top, 173);
  EXPECT_EQ(outer.Width, 543);
  EXPECT_EQ(outer.Height, 440);
  // The frame takes its share: the client is smaller and inside it.
  EXPECT_LT(client.Width, 543);
  EXPECT_LT(client.Height, 440);
  // The left edge may coincide with the frame's, but the top has to lie lower, since the frame
  // takes room above the client.
  EXPECT_GE(client.Left, 206);
  EXPECT_GT(client.Top, 173);
  // The form's bounds describe the outer window, frame included; only ClientWidth and ClientHeight
  // follow the area inside it.
  EXPECT_EQ(Form1->Left(), 206);
  EXPECT_EQ(Form1->Top(), 173);
  EXPECT_EQ(Form1->Width(), 543);
  EXPECT_EQ(Form1->Height(), 440);
  EXPECT_EQ(Form1->ClientWidth(), client.Width);
  EXPECT_EQ(Form1->ClientHeight(), client.Height);
  // Form1 is a global that other code tests for null, so it is cleared with the deletion, and the
  // pump lets the X server see the window go before another test looks for windows.
  delete Form1;
  Form1 = nullptr;
  gui_test::PumpEvents(0);
}

}  // namespace
