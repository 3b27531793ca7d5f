// The kinds of JPEG picture the graphic decodes (colour spaces, progressive,
// restarts, arithmetic coding), the limits it refuses pictures beyond, and
// drawing into a pixel buffer.
#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include <gtest/gtest.h>

#include "platform/Streams.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/Jpeg.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/gui/tests/JpegTestSupport.h"
#include "tools/SamplePicture.h"

namespace {

using gui_test::DamagedAfterHeader;
using gui_test::Describe;
using gui_test::ExpectQuadrants;
using gui_test::Load;
using gui_test::MessageOfLoad;
using gui_test::Near;
namespace sample = pixfetch_sample;

std::string MessageOfDecode(TJPEGImage& Image) {
  try {
    Image.Bitmap();
  } catch (const EJPEG& E) {
    return E.Message();
  }
  return "";
}

// libjpeg itself reading a test picture's header, to check the pictures
// independently of the graphic. Test pictures are well formed; a failure
// here ends the program with libjpeg's own message.
class TRawDecoder {
public:
  explicit TRawDecoder(const std::string& Jpeg) {
    cinfo.err = jpeg_std_error(&jerr_);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(Jpeg.data()), static_cast<unsigned long>(Jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
  }
  ~TRawDecoder() { jpeg_destroy_decompress(&cinfo); }
  TRawDecoder(const TRawDecoder&) = delete;
  TRawDecoder& operator=(const TRawDecoder&) = delete;

  jpeg_decompress_struct cinfo;

private:
  jpeg_error_mgr jerr_;
};

// What libjpeg reads from a test picture's header, so each case is known to
// be of the kind it claims.
struct THeaderFacts {
  J_COLOR_SPACE ColorSpace;
  bool Adobe, Progressive, Arithmetic;
  unsigned RestartInterval;
};

THeaderFacts HeaderFacts(const std::string& Jpeg) {
  const TRawDecoder decoder(Jpeg);
  const jpeg_decompress_struct& cinfo = decoder.cinfo;
  return {cinfo.jpeg_color_space, cinfo.saw_Adobe_marker == TRUE, cinfo.progressive_mode == TRUE,
          cinfo.arith_code == TRUE, cinfo.restart_interval};
}

// The ink values libjpeg decodes for the pixel at X, Y of a CMYK picture,
// untouched by the graphic.
std::vector<int> RawInks(const std::string& Jpeg, int X, int Y) {
  TRawDecoder decoder(Jpeg);
  jpeg_decompress_struct& cinfo = decoder.cinfo;
  cinfo.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&cinfo);
  std::vector<JSAMPLE> row(cinfo.output_width * 4);
  std::vector<int> inks;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    const int y = static_cast<int>(cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, rows, 1);
    if (y == Y) inks.assign(row.begin() + X * 4, row.begin() + X * 4 + 4);
  }
  jpeg_finish_decompress(&cinfo);
  return inks;
}

TJPEGEncoding Encoding(TJPEGColorSpace Space, bool Progressive = false, int Restarts = 0, bool Arithmetic = false) {
  TJPEGEncoding e;
  e.ColorSpace = Space;
  e.Progressive = Progressive;
  e.RestartInterval = Restarts;
  e.Arithmetic = Arithmetic;
  return e;
}

TEST(JpegKinds, EveryKindDecodesToTheQuadrantColours) {
  TJPEGEncoding plainCMYK = Encoding(jcCMYK);
  plainCMYK.AdobeMarker = false;
  const struct {
    const char* Name;
    TJPEGEncoding Encoding;
    J_COLOR_SPACE Space;
    bool Adobe;
  } cases[] = {
      {"baseline", Encoding(jcYCbCr), JCS_YCbCr, false},
      {"grayscale", Encoding(jcGrayscale), JCS_GRAYSCALE, false},
      {"progressive", Encoding(jcYCbCr, true), JCS_YCbCr, false},
      {"restart markers", Encoding(jcYCbCr, false, 3), JCS_YCbCr, false},
      {"arithmetic", Encoding(jcYCbCr, false, 0, true), JCS_YCbCr, false},
      {"arithmetic progressive with restarts", Encoding(jcYCbCr, true, 2, true), JCS_YCbCr, false},
      {"grayscale progressive", Encoding(jcGrayscale, true), JCS_GRAYSCALE, false},
      {"CMYK with Adobe's marker", Encoding(jcCMYK), JCS_CMYK, true},
      {"CMYK without a marker", plainCMYK, JCS_CMYK, false},
      {"CMYK progressive", Encoding(jcCMYK, true), JCS_CMYK, true},
      {"YCCK", Encoding(jcYCCK), JCS_YCCK, true},
      {"YCCK arithmetic with restarts", Encoding(jcYCCK, false, 4, true), JCS_YCCK, true},
  };
  for (const auto& c : cases) {
    const std::string jpeg = sample::QuadrantJpeg(64, 48, c.Encoding);
    const THeaderFacts facts = HeaderFacts(jpeg);
    EXPECT_EQ(facts.ColorSpace, c.Space) << c.Name;
    EXPECT_EQ(facts.Adobe, c.Adobe) << c.Name;
    EXPECT_EQ(facts.Progressive, c.Encoding.Progressive) << c.Name;
    EXPECT_EQ(facts.Arithmetic, c.Encoding.Arithmetic) << c.Name;
    EXPECT_EQ(facts.RestartInterval, static_cast<unsigned>(c.Encoding.RestartInterval)) << c.Name;

    TJPEGImage image;
    ASSERT_NO_THROW(Load(image, jpeg)) << c.Name;
    EXPECT_EQ(image.Width(), 64) << c.Name;
    EXPECT_EQ(image.Height(), 48) << c.Name;
    EXPECT_EQ(image.Data()->Grayscale, c.Space == JCS_GRAYSCALE) << c.Name;
    ASSERT_NO_THROW(image.Bitmap()) << c.Name;
    ExpectQuadrants(image.Bitmap(), c.Name, c.Space == JCS_GRAYSCALE);
  }
}

TEST(JpegKinds, AdobeCMYKStoresInvertedInksAndPlainCMYKStraightOnes) {
  // Red (220, 30, 30) is printed with no cyan, 220 of magenta and yellow and
  // 35 of black. Adobe's programs store 255 minus each; other writers store
  // the inks. libjpeg hands both out as they are, so the graphic has to tell
  // them apart by the marker to show red in both.
  TJPEGEncoding plain = Encoding(jcCMYK);
  plain.AdobeMarker = false;
  const std::string adobe = sample::QuadrantJpeg(32, 32, Encoding(jcCMYK));
  const std::string straight = sample::QuadrantJpeg(32, 32, plain);
  const std::vector<int> inverted = RawInks(adobe, 8, 8), inks = RawInks(straight, 8, 8);
  const int expectedInks[] = {0, 220, 220, 35};
  ASSERT_EQ(inverted.size(), 4u);
  ASSERT_EQ(inks.size(), 4u);
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(inks[c], expectedInks[c], 12) << "ink " << c;
    EXPECT_NEAR(inverted[c], 255 - expectedInks[c], 12) << "ink " << c;
  }
  for (const std::string* jpeg : {&adobe, &straight}) {
    TJPEGImage image;
    Load(image, *jpeg);
    EXPECT_TRUE(Near(image.Bitmap().At(8, 8), sample::kTopLeft, 24)) << Describe(image.Bitmap().At(8, 8));
  }
}

TEST(JpegKinds, CMYKPicturesFollowTheDecodingSettings) {
  const std::string cmyk = sample::QuadrantJpeg(64, 48, Encoding(jcCMYK));
  const std::string ycck = sample::QuadrantJpeg(64, 48, Encoding(jcYCCK, true));
  for (const std::string* jpeg : {&cmyk, &ycck}) {
    TJPEGImage image;
    Load(image, *jpeg);
    image.Grayscale = true;
    ExpectQuadrants(image.Bitmap(), "grayscale", true);
    image.Grayscale = false;
    // Eight bits through a palette: libjpeg quantizes the inks to four
    // levels each and dithers, the palette is converted as the rows would
    // be; from a step back the colours are the quadrants'.
    for (TJPEGPerformance performance : {jpBestQuality, jpBestSpeed}) {
      image.PixelFormat = jf8Bit;
      image.Performance = performance;
      ExpectQuadrants(image.Bitmap(), "eight bits", false, 4);
    }
    image.PixelFormat = jf24Bit;
    image.Scale = jsHalf;
    ASSERT_EQ(image.Bitmap().Width, 32);
    ASSERT_EQ(image.Bitmap().Height, 24);
    ExpectQuadrants(image.Bitmap(), "half size");
  }
}

// A copy of Jpeg whose frame header claims Width x Height.
std::string WithClaimedSize(std::string Jpeg, int Width, int Height) {
  // Baseline frame header: FF C0, length, precision, height, width.
  const size_t sof = Jpeg.find("\xFF\xC0");
  if (sof == std::string::npos || sof + 9 > Jpeg.size()) {
    ADD_FAILURE() << "no baseline frame header";
    return Jpeg;
  }
  Jpeg[sof + 5] = static_cast<char>(Height >> 8);
  Jpeg[sof + 6] = static_cast<char>(Height & 0xFF);
  Jpeg[sof + 7] = static_cast<char>(Width >> 8);
  Jpeg[sof + 8] = static_cast<char>(Width & 0xFF);
  return Jpeg;
}

TEST(JpegLimits, AHeaderClaimingMoreThanTheLimitIsRefusedWhenLoaded) {
  const std::string small = sample::QuadrantJpeg(16, 16);
  const struct {
    int Width, Height;
    const char* Message;
  } cases[] = {
      {65500, 65500, "JPEG picture too large: 65500 x 65500 pixels (limit 100 megapixels)"},
      {10001, 10000, "JPEG picture too large: 10001 x 10000 pixels (limit 100 megapixels)"},
      {65500, 1527, "JPEG picture too large: 65500 x 1527 pixels (limit 100 megapixels)"},
      {10000, 10000, ""},  // exactly at the limit: loads (and is not decoded here)
      {65500, 1526, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageOfLoad(WithClaimedSize(small, c.Width, c.Height)), c.Message) << c.Width << " x " << c.Height;

  // A refused picture leaves the previous one in place.
  TJPEGImage image;
  Load(image, small);
  EXPECT_THROW(Load(image, WithClaimedSize(small, 65500, 65500)), EJPEG);
  EXPECT_EQ(image.Width(), 16);
  ExpectQuadrants(image.Bitmap(), "previous picture");
}

TEST(JpegLimits, TheSizeLimitIsASettingCheckedWhenLoadingAndWhenDecoding) {
  const std::string jpeg = sample::QuadrantJpeg(1200, 900);
  const char* refusal = "JPEG picture too large: 1200 x 900 pixels (limit 1 megapixels)";
  TJPEGImage strict;
  strict.MaxMegapixels = 1;
  try {
    Load(strict, jpeg);
    ADD_FAILURE() << "a picture beyond the graphic's limit was loaded";
  } catch (const EJPEG& E) {
    EXPECT_EQ(E.Message(), refusal);
    EXPECT_EQ(E.ErrorCode, 0);
  }
  EXPECT_TRUE(strict.Empty());

  // Loaded under the default limit, refused once the limit is lowered.
  TJPEGImage image;
  Load(image, jpeg);
  image.MaxMegapixels = 1;
  EXPECT_EQ(MessageOfDecode(image), refusal);
  image.MaxMegapixels = 2;
  EXPECT_EQ(MessageOfDecode(image), "");
  TJPEGImage copy;
  copy.Assign(&image);
  EXPECT_EQ(copy.MaxMegapixels, 2);
}

TEST(JpegLimits, LibjpegsBuffersStayInsideTheDecoderMemoryLimit) {
  // A progressive picture keeps every coefficient of the picture until the
  // last scan (here some 2.4 MB); a baseline one needs no such buffer.
  const std::string progressive = sample::QuadrantJpeg(1024, 768, Encoding(jcYCbCr, true));
  const std::string baseline = sample::QuadrantJpeg(1024, 768);
  TJPEGImage image;
  image.MaxDecoderMegabytes = 1;
  Load(image, progressive);
  EXPECT_EQ(MessageOfDecode(image), "JPEG picture needs more decoder memory than the limit of 1 MB");
  Load(image, baseline);
  EXPECT_EQ(MessageOfDecode(image), "");
  Load(image, progressive);
  image.MaxDecoderMegabytes = 4;
  EXPECT_EQ(MessageOfDecode(image), "");
  ExpectQuadrants(image.Bitmap(), "within the limit");
}

// A copy of a progressive picture with its last scan repeated until the
// picture has Scans scans. libjpeg only warns about a repeated scan.
std::string WithScans(const std::string& Jpeg, int Scans) {
  int present = 0;
  for (size_t at = Jpeg.find("\xFF\xDA"); at != std::string::npos; at = Jpeg.find("\xFF\xDA", at + 2)) ++present;
  const size_t last = Jpeg.rfind("\xFF\xDA");
  const std::string scan = Jpeg.substr(last, Jpeg.size() - 2 - last);
  std::string out = Jpeg.substr(0, Jpeg.size() - 2);
  for (int i = present; i < Scans; ++i) out += scan;
  return out + "\xFF\xD9";
}

TEST(JpegLimits, APictureOfMoreScansThanTheLimitIsRefused) {
  const std::string progressive = sample::QuadrantJpeg(16, 16, Encoding(jcYCbCr, true));
  testing::internal::CaptureStderr();
  TJPEGImage image;
  Load(image, WithScans(progressive, kJPEGMaxScans));
  EXPECT_EQ(MessageOfDecode(image), "");
  Load(image, WithScans(progressive, kJPEGMaxScans + 1));
  EXPECT_EQ(MessageOfDecode(image), "JPEG picture has more than 500 scans");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(JpegImage, DrawsIntoAPixelBufferLikeOnTheScreen) {
  TJPEGImage image;
  Load(image, sample::QuadrantJpeg(40, 30));
  TPixelBuffer canvas;
  canvas.Width = 100;
  canvas.Height = 80;
  canvas.Pixels.assign(100 * 80 * 3, 255);
  const TRGB white{255, 255, 255};

  // Stretched into 10,10 - 90,70 (80 x 60): quadrants of 40 x 30 each.
  image.DrawTo(canvas, Rect(10, 10, 90, 70));
  EXPECT_EQ(canvas.At(9, 9), white);
  EXPECT_EQ(canvas.At(90, 70), white);
  EXPECT_TRUE(Near(canvas.At(20, 20), sample::kTopLeft));
  EXPECT_TRUE(Near(canvas.At(80, 20), sample::kTopRight));
  EXPECT_TRUE(Near(canvas.At(20, 60), sample::kBottomLeft));
  EXPECT_TRUE(Near(canvas.At(80, 60), sample::kBottomRight));

  // Partly outside the canvas: clipped, the rest drawn where it belongs.
  canvas.Pixels.assign(canvas.Pixels.size(), 255);
  image.DrawTo(canvas, Rect(-40, -30, 40, 30));
  EXPECT_TRUE(Near(canvas.At(5, 5), sample::kBottomRight));
  EXPECT_EQ(canvas.At(45, 35), white);
  image.DrawTo(canvas, Rect(200, 200, 260, 260));  // wholly outside: nothing
  image.DrawTo(canvas, Rect(10, 10, 10, 40));      // empty: nothing

  // Damage is raised once, as when drawing on the screen.
  const std::string good = sample::QuadrantJpeg(32, 32);
  Load(image, DamagedAfterHeader(good));
  EXPECT_THROW(image.DrawTo(canvas, Rect(0, 0, 50, 50)), EJPEG);
  EXPECT_NO_THROW(image.DrawTo(canvas, Rect(0, 0, 50, 50)));
}

}  // namespace
