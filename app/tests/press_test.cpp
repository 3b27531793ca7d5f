// Presses of Button1 against a scripted HTTP server on loopback.
#include "app/tests/AppTestSupport.h"
#include "connection/tests/TcpTestPeer.h"
#include "http/tests/ScriptedServer.h"
#include "platform/gui/Gif.h"
#include "platform/gui/Jpeg.h"
#include "platform/gui/Png.h"
#include "platform/gui/WebP.h"
#include "platform/gui/tests/PictureEncoders.h"
#include "tools/SamplePicture.h"

namespace {

using gui_test::Describe;
using gui_test::Near;
using pixfetch_test::After;
using pixfetch_test::Answer;
using pixfetch_test::ScriptedServer;
namespace sample = pixfetch_sample;

class ButtonPress : public app_test::MainWindowTest {
protected:
  void SetUp() override {
    app_test::MainWindowTest::SetUp();
    if (IsSkipped()) return;
    app_test::SetPictureURL(PictureUrl(server.Port()));
  }

  static std::string JpegAnswer(const std::string& Jpeg) {
    return Answer("HTTP/1.1 200 OK", {"Content-Type: image/jpeg"}, Jpeg);
  }

  // The quadrant colours near the corners of the picture area and around its
  // centre, where a stretched picture puts them whatever its own size.
  void ExpectQuadrantsStretched() {
    const TPixelBuffer area = PictureArea();
    const struct {
      int X, Y;
      TRGB Expected;
    } probes[] = {
        {4, 4, sample::kTopLeft},           {352, 4, sample::kTopRight},       {4, 292, sample::kBottomLeft},
        {352, 292, sample::kBottomRight},   {168, 138, sample::kTopLeft},      {188, 138, sample::kTopRight},
        {168, 158, sample::kBottomLeft},    {188, 158, sample::kBottomRight},
    };
    for (const auto& p : probes)
      EXPECT_TRUE(Near(area.At(p.X, p.Y), p.Expected)) << p.X << "," << p.Y << " " << Describe(area.At(p.X, p.Y));
  }

  // After a press that failed with one message box: a press at the
  // scripted server shows its picture, and no other box comes.
  void ExpectTheWindowStillUsable() {
    server.Add(JpegAnswer(sample::QuadrantJpeg(64, 64)));
    app_test::SetPictureURL(PictureUrl(server.Port()));
    Press();
    EXPECT_EQ(boxes.All().size(), 1u);
    ExpectQuadrantsStretched();
  }

  static std::string PictureUrl(int APort) { return "http://127.0.0.1:" + std::to_string(APort) + "/picture.jpg"; }

  const TJPEGImage* ShownJpeg() { return dynamic_cast<const TJPEGImage*>(Form1->Image1->Picture().Graphic()); }

  ScriptedServer server;
};

TEST_F(ButtonPress, AJpegIsShownStretchedOverThePictureArea) {
  // Natural size 120 x 400: both narrower and taller than the area.
  server.Add(JpegAnswer(sample::QuadrantJpeg(120, 400)));
  Press();
  EXPECT_TRUE(boxes.All().empty()) << boxes.All().front().Text;
  EXPECT_TRUE(Form1->Image1->Stretch());
  ASSERT_NE(ShownJpeg(), nullptr);
  EXPECT_EQ(ShownJpeg()->Width(), 120);
  EXPECT_EQ(ShownJpeg()->Height(), 400);
  ExpectQuadrantsStretched();

  // The request on a fresh connection, line by line.
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Head, "GET /picture.jpg HTTP/1.1\r\n"
                                       "Content-Type: text/html\r\n"
                                       "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
                                       "Accept: text/html, */*\r\n"
                                       "User-Agent: Mozilla/3.0 (compatible; Pixfetch Library)\r\n"
                                       "\r\n");
}

TEST_F(ButtonPress, ACMYKPictureIsShownInItsColours) {
  // As print workflows write it: CMYK with Adobe's marker and inverted inks.
  TJPEGEncoding cmyk;
  cmyk.ColorSpace = jcCMYK;
  server.Add(JpegAnswer(sample::QuadrantJpeg(120, 90, cmyk)));
  Press();
  EXPECT_TRUE(boxes.All().empty()) << boxes.All().front().Text;
  ASSERT_NE(ShownJpeg(), nullptr);
  EXPECT_EQ(ShownJpeg()->Data()->Components, 4);
  ExpectQuadrantsStretched();
}

TEST_F(ButtonPress, APhotoTaggedOrientationSixIsShownUpright) {
  // A phone held upright stores the picture a quarter turned anticlockwise,
  // 160 wide and 90 high, and tags it 6.
  server.Add(JpegAnswer(sample::OrientedQuadrantJpeg(90, 160, 6)));
  Press();
  EXPECT_TRUE(boxes.All().empty()) << boxes.All().front().Text;
  ASSERT_NE(ShownJpeg(), nullptr);
  EXPECT_EQ(ShownJpeg()->Data()->Orientation, 6);
  EXPECT_EQ(ShownJpeg()->Width(), 90);
  EXPECT_EQ(ShownJpeg()->Height(), 160);
  ExpectQuadrantsStretched();
}

TEST_F(ButtonPress, NotFoundShowsTheStatusLineAndKeepsThePicture) {
  server.Add(JpegAnswer(sample::QuadrantJpeg(64, 64)));
  server.Add(Answer("HTTP/1.1 404 Not Found", {"Content-Type: text/html"}, "<html><body>gone</body></html>"));
  Press();
  ASSERT_TRUE(boxes.All().empty());
  const auto before = ShownJpeg()->Data();
  Press();
  ASSERT_EQ(boxes.All().size(), 1u);
  EXPECT_EQ(boxes.All()[0].Text, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(boxes.All()[0].Caption, Application->Title());
  ASSERT_NE(ShownJpeg(), nullptr);
  EXPECT_EQ(ShownJpeg()->Data(), before);
  ExpectQuadrantsStretched();
}

TEST_F(ButtonPress, ARedirectShowsTheStatusLineAndIsNotFollowed) {
  server.Add(Answer("HTTP/1.1 301 Moved Permanently",
                    {"Location: http://127.0.0.1:" + std::to_string(server.Port()) + "/elsewhere.jpg"}));
  server.Add(JpegAnswer(sample::QuadrantJpeg(64, 64)));
  Press();
  ASSERT_EQ(boxes.All().size(), 1u);
  EXPECT_EQ(boxes.All()[0].Text, "HTTP/1.1 301 Moved Permanently");
  EXPECT_FALSE(server.WaitForRequests(2, 300));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].RequestLine(), "GET /picture.jpg HTTP/1.1");
  EXPECT_EQ(Form1->Image1->Picture().Graphic(), nullptr);
  EXPECT_FALSE(Form1->Image1->Stretch());
}

TEST_F(ButtonPress, AnHtmlBodyShowsTheJpegErrorAndKeepsThePicture) {
  server.Add(JpegAnswer(sample::QuadrantJpeg(64, 64)));
  server.Add(Answer("HTTP/1.1 200 OK", {"Content-Type: text/html"}, "<html><body>not a picture</body></html>"));
  Press();
  const auto before = ShownJpeg()->Data();
  Press();
  ASSERT_EQ(boxes.All().size(), 1u);
  // libjpeg's own words, with the bytes the body starts with: "<h".
  EXPECT_EQ(boxes.All()[0].Text, "Not a JPEG file: starts with 0x3c 0x68");
  EXPECT_EQ(ShownJpeg()->Data(), before);
  ExpectQuadrantsStretched();
}

TEST_F(ButtonPress, PngWebPAndGifAreShownByWhatTheirBytesAre) {
  // Served at a .jpg address as image/jpeg: the bytes decide.
  const TPixelBuffer quadrants = sample::QuadrantPixels(120, 400);
  struct Case {
    const char* Name;
    std::string File;
    bool (*IsOfItsKind)(const TGraphic*);
  };
  const Case cases[] = {
      {"png", gui_test::EncodePng(quadrants), [](const TGraphic* G) { return dynamic_cast<const TPngImage*>(G) != nullptr; }},
      {"webp", gui_test::EncodeWebP(quadrants), [](const TGraphic* G) { return dynamic_cast<const TWebPImage*>(G) != nullptr; }},
      {"gif", gui_test::EncodeGif(quadrants), [](const TGraphic* G) { return dynamic_cast<const TGIFImage*>(G) != nullptr; }},
  };
  for (const Case& c : cases) {
    server.Add(JpegAnswer(c.File));
    Press();
    EXPECT_TRUE(boxes.All().empty()) << c.Name << ": " << boxes.All().front().Text;
    const TGraphic* shown = Form1->Image1->Picture().Graphic();
    ASSERT_NE(shown, nullptr) << c.Name;
    EXPECT_TRUE(c.IsOfItsKind(shown)) << c.Name;
    EXPECT_EQ(shown->Width(), 120) << c.Name;
    EXPECT_EQ(shown->Height(), 400) << c.Name;
    ExpectQuadrantsStretched();
  }
}

TEST_F(ButtonPress, APictureCutShortIsShownAsFarAsItCameWithALineSayingSo) {
  // Smooth detail from top to bottom, so the cut falls in the middle rows.
  const std::string whole = EncodeJPEG(sample::SamplePixels(), 90);
  server.Add(JpegAnswer(whole.substr(0, whole.size() / 2)));
  Press();
  ASSERT_EQ(boxes.All().size(), 1u);
  EXPECT_EQ(boxes.All()[0].Text, "The JPEG data ended early: the picture is shown as far as it came");
  ASSERT_NE(ShownJpeg(), nullptr);
  const TPixelBuffer area = PictureArea();
  const TPixelBuffer expected = sample::SamplePixels().AreaScaled(357, 297);
  EXPECT_TRUE(Near(area.At(100, 10), expected.At(100, 10), 24))
      << Describe(area.At(100, 10)) << " instead of " << Describe(expected.At(100, 10));
  EXPECT_TRUE(Near(area.At(178, 292), TRGB{kMissingRowGrey, kMissingRowGrey, kMissingRowGrey}, 6))
      << Describe(area.At(178, 292));
  // Repainting the picture says nothing more.
  Form1->Image1->Invalidate();
  gui_test::PumpEvents(0.1);
  EXPECT_EQ(boxes.All().size(), 1u);
}

TEST_F(ButtonPress, BytesOfNoKnownKindGetLibjpegsAccountOfThem) {
  // The start of a PNG signature, but not a whole one.
  server.Add(JpegAnswer(std::string("\x89PNG\r\n", 6) + std::string(200, 'x')));
  Press();
  ASSERT_EQ(boxes.All().size(), 1u);
  EXPECT_EQ(boxes.All()[0].Text, "Not a JPEG file: starts with 0x89 0x50");
  EXPECT_EQ(Form1->Image1->Picture().Graphic(), nullptr);
  // After any failure the window is idle again.
  EXPECT_TRUE(Form1->Button1->Enabled());
  EXPECT_EQ(Form1->Label1->Caption(), "");
}

TEST_F(ButtonPress, TwoPressesShareOneKeptAliveConnection) {
  server.Add(JpegAnswer(sample::QuadrantJpeg(64, 64)), After::Keep);
  server.Add(JpegAnswer(sample::QuadrantJpeg(32, 32)), After::Keep);
  Press();
  Press();
  EXPECT_TRUE(boxes.All().empty());
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(server.Requests()[1].Connection, 1);
  EXPECT_EQ(ShownJpeg()->Width(), 32);
}

TEST_F(ButtonPress, AfterAFailedPressTheNextOneWorks) {
  server.Add(Answer("HTTP/1.1 503 Service Unavailable", {}, "busy"), After::Close);
  server.Add(JpegAnswer(sample::QuadrantJpeg(90, 60)));
  Press();
  ASSERT_EQ(boxes.All().size(), 1u);
  EXPECT_EQ(boxes.All()[0].Text, "HTTP/1.1 503 Service Unavailable");
  Press();
  EXPECT_EQ(boxes.All().size(), 1u);
  ASSERT_NE(ShownJpeg(), nullptr);
  ExpectQuadrantsStretched();
}

// A server that sends without end cannot fill the viewer's memory: the
// press stops at the picture limit and says so; the next press works.
TEST_F(ButtonPress, AnEndlessBodyStopsAtThePictureLimitAndTheWindowStaysUsable) {
  tcptest::ScriptedPeer flood([](tcptest::PeerConnection& APeer) {
    APeer.ReceiveLine();
    APeer.Send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n");
    const std::string block(1 << 20, 'z');
    try {
      for (int i = 0; i < 1024 && !APeer.ClosedByClient(); ++i) APeer.Send(block);
    } catch (const std::exception&) {
      // The viewer closed while a block was on its way.
    }
  });
  app_test::SetPictureURL(PictureUrl(flood.Port()));
  Press();
  ASSERT_EQ(boxes.All().size(), 1u);
  EXPECT_EQ(boxes.All()[0].Text, "The response body is larger than the limit of 268435456 bytes");
  EXPECT_EQ(Form1->IdHTTP1->ReadTimeout, TForm1::PressReadTimeoutMs);
  EXPECT_EQ(Form1->IdHTTP1->CallTimeout, TForm1::PressTimeoutMs);
  EXPECT_EQ(Form1->Image1->Picture().Graphic(), nullptr);

  ExpectTheWindowStillUsable();
}

TEST_F(ButtonPress, NoServerShowsTheConnectionErrorAndTheWindowStaysUsable) {
  // A port that was free a moment ago: nobody listens there.
  int freePort = 0;
  {
    ScriptedServer gone;
    freePort = gone.Port();
  }
  app_test::SetPictureURL(PictureUrl(freePort));
  Press();
  ASSERT_EQ(boxes.All().size(), 1u);
  EXPECT_FALSE(boxes.All()[0].Text.empty());
  EXPECT_EQ(Form1->Image1->Picture().Graphic(), nullptr);

  ExpectTheWindowStillUsable();
}

}  // namespace
