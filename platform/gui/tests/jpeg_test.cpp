// The JPEG graphic: loading from a stream position, libjpeg's own error
// texts and numbers, sharing on assignment, decoding settings, and silence on
// stderr.
#include <cstddef>
#include <cstdio>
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
using gui_test::Load;
using gui_test::MessageOfLoad;
using gui_test::Near;
namespace sample = pixfetch_sample;

// libjpeg's text for a message number up to its first placeholder: what an
// error of that number starts with.
std::string LibjpegTextStart(int ACode) {
  // A local error manager is enough here: jpeg_std_error fills in the struct, message table
  // included, without a decompressor being created.
  jpeg_error_mgr errors;
  jpeg_std_error(&errors);
  // The number indexes the table directly, so it must be one that libjpeg defines;
  // ExpectLibjpegText turns away zero and negative numbers before it calls this.
  const std::string text = errors.jpeg_message_table[ACode];
  // A text without a placeholder is kept whole, because find then gives npos. "Not a JPEG file:
  // starts with 0x%02x 0x%02x" is cut to "Not a JPEG file: starts with 0x".
  return text.substr(0, text.find('%'));
}

// Compares just the fixed start of the message, since what follows the first placeholder is filled
// in at run time.
void ExpectLibjpegText(const EJPEG& E) {
  EXPECT_GT(E.ErrorCode, 0) << E.Message();
  // EXPECT_GT records a failure and carries on, so this return is what keeps a bad number from
  // indexing the message table.
  if (E.ErrorCode <= 0) return;
  const std::string start = LibjpegTextStart(E.ErrorCode);
  // An empty start would match any message, and the comparison below would prove nothing.
  EXPECT_FALSE(start.empty());
  EXPECT_EQ(E.Message().substr(0, start.size()), start) << E.Message();
}

// Zero stands for a load that succeeded. An EJPEG that carried zero would still fail the test
// through ExpectLibjpegText, and other exceptions pass through uncaught.
int ErrorNumberOf(const std::string& Bytes) {
  TJPEGImage image;
  try {
    Load(image, Bytes);
  } catch (const EJPEG& E) {
    ExpectLibjpegText(E);
    return E.ErrorCode;
  }
  return 0;
}


TEST(JpegImage, LoadsFromTheStreamPositionToItsEnd) {
  const std::string jpeg = sample::QuadrantJpeg(40, 30);
  TMemoryStream stream;
  // The text in front makes the start differ from zero, so a loader that rewound the stream would
  // meet these bytes instead of the JPEG start marker.
  stream.WriteString("leading bytes that are not part of the picture");
  const int64_t start = stream.Position();
  stream.WriteString(jpeg);
  // Writing left the position at the end of the stream, where a load would find no bytes.
  stream.SetPosition(start);

  TJPEGImage image;
  EXPECT_TRUE(image.Empty());
  image.LoadFromStream(stream);
  EXPECT_FALSE(image.Empty());
  EXPECT_EQ(image.Width(), 40);
  EXPECT_EQ(image.Height(), 30);
  EXPECT_EQ(stream.Position(), stream.Size());
  ASSERT_NE(image.Data(), nullptr);
  EXPECT_EQ(image.Data()->Bytes.size(), jpeg.size());
  TStringStream saved;
  image.SaveToStream(saved);
  // Byte for byte the same: saving writes out the data as loaded and does not encode the picture
  // again.
  EXPECT_EQ(saved.DataString(), jpeg);
}

TEST(JpegImage, DataThatIsNoJpegRaisesLibjpegsTextAndNumber) {
  struct Case {
    const char* Name;
    std::string Bytes;
    int Expected;
  };
  const std::string good = sample::QuadrantJpeg(16, 16);
  const Case cases[] = {
      {"html page", "<html><body>Not Found</body></html>", JERR_NO_SOI},
      {"empty body", "", JERR_INPUT_EMPTY},
      {"start marker only", std::string("\xFF\xD8", 2), JERR_NO_IMAGE},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorNumberOf(c.Bytes), c.Expected) << c.Name;
  // Which error comes up depends on where the cut falls, so any number but zero will do.
  EXPECT_NE(ErrorNumberOf(good.substr(0, 40)), 0) << "cut inside the header";
  // The texts say what is wrong, with the bytes libjpeg found.
  EXPECT_EQ(MessageOfLoad("<html><body>Not Found</body></html>"), "Not a JPEG file: starts with 0x3c 0x68");
  // The text quotes the first two bytes found: 0x89 and 0x50, the letter P.
  EXPECT_EQ(MessageOfLoad(std::string("\x89PNG\r\n\x1a\n", 8)), "Not a JPEG file: starts with 0x89 0x50");
  EXPECT_EQ(MessageOfLoad(""), "Empty input file");
}

TEST(JpegImage, AFailedLoadKeepsThePreviousPicture) {
  TJPEGImage image;
  Load(image, sample::QuadrantJpeg(20, 10));
  EXPECT_THROW(Load(image, "not a picture"), EJPEG);
  EXPECT_EQ(image.Width(), 20);
  EXPECT_EQ(image.Height(), 10);
  // Decoding shows that the compressed data survived the failed load, not just the size.
  EXPECT_NO_THROW(image.Bitmap());
}

TEST(JpegImage, DecodesTwentyFourBitPixels) {
  TJPEGImage image;
  Load(image, sample::QuadrantJpeg(64, 48));
  const TPixelBuffer& pixels = image.Bitmap();
  ASSERT_EQ(pixels.Width, 64);
  ASSERT_EQ(pixels.Height, 48);
  // Three bytes a pixel with no padding between rows: 64 * 48 * 3 = 9216 bytes.
  ASSERT_EQ(pixels.Pixels.size(), 64u * 48u * 3u);
  // The quadrants meet at x = 32 and y = 24. The four probes lie at least 16 pixels from those
  // borders, where the lossy coding could blend colours.
  EXPECT_TRUE(Near(pixels.At(8, 8), sample::kTopLeft)) << Describe(pixels.At(8, 8));
  EXPECT_TRUE(Near(pixels.At(56, 8), sample::kTopRight)) << Describe(pixels.At(56, 8));
  EXPECT_TRUE(Near(pixels.At(8, 40), sample::kBottomLeft)) << Describe(pixels.At(8, 40));
  EXPECT_TRUE(Near(pixels.At(56, 40), sample::kBottomRight)) << Describe(pixels.At(56, 40));
}

TEST(JpegImage, SettingsChangeTheDecodedPicture) {
  TJPEGImage image;
  Load(image, sample::QuadrantJpeg(64, 48));
  EXPECT_EQ(image.Scale, jsFullSize);
  EXPECT_FALSE(image.Grayscale);
  EXPECT_EQ(image.Performance, jpBestQuality);
  EXPECT_TRUE(image.Smoothing);
  EXPECT_FALSE(image.ProgressiveDisplay);
  EXPECT_EQ(image.PixelFormat, jf24Bit);

  // The picture is already loaded, so the next Bitmap() must follow the new setting: a quarter of
  // 64 x 48 is 16 x 12.
  image.Scale = jsQuarter;
  EXPECT_EQ(image.Bitmap().Width, 16);
  EXPECT_EQ(image.Bitmap().Height, 12);
  // Each setting is put back before the next one is tried, so that a failure points to one
  // setting.
  image.Scale = jsFullSize;

  image.Grayscale = true;
  const TRGB gray = image.Bitmap().At(8, 8);
  EXPECT_EQ(gray.R, gray.G);
  EXPECT_EQ(gray.G, gray.B);
  image.Grayscale = false;

  // Eight bits through a palette still give the quadrants' colours.
  image.PixelFormat = jf8Bit;
  // The palette adds its own rounding to the loss of the JPEG coding, hence the explicit tolerance
  // of 48.
  EXPECT_TRUE(Near(image.Bitmap().At(56, 40), sample::kBottomRight, 48)) << Describe(image.Bitmap().At(56, 40));
}

TEST(JpegImage, AssignSharesTheDataAndOutlivesTheSource) {
  TJPEGImage copy;
  {
    // The source lives in an inner block so that it is destroyed before the copy is decoded below.
    auto source = std::make_unique<TJPEGImage>();
    Load(*source, sample::QuadrantJpeg(32, 32));
    source->Smoothing = false;
    copy.Assign(source.get());
    // The same pointer, not equal contents: the compressed bytes are shared between the two
    // graphics.
    EXPECT_EQ(copy.Data(), source->Data());
    EXPECT_FALSE(copy.Smoothing);
  }
  EXPECT_EQ(copy.Width(), 32);
  EXPECT_TRUE(Near(copy.Bitmap().At(4, 4), sample::kTopLeft));
}

TEST(JpegImage, ThePictureHolderMakesItsOwnGraphic) {
  TPicture picture;
  int changes = 0;
  picture.OnChange = [&](TObject*) { ++changes; };
  {
    TJPEGImage jpeg;
    Load(jpeg, sample::QuadrantJpeg(24, 12));
    picture.Assign(&jpeg);
    ASSERT_NE(picture.Graphic(), nullptr);
    // The holder must not keep the caller's object, which is destroyed at the end of this block
    // while the picture is still in use.
    EXPECT_NE(picture.Graphic(), &jpeg);
    auto* own = dynamic_cast<TJPEGImage*>(picture.Graphic());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->Data(), jpeg.Data());
  }
  EXPECT_EQ(picture.Width(), 24);
  EXPECT_EQ(changes, 1);
  // Assigning null clears the picture and counts as a change of its own.
  picture.Assign(nullptr);
  EXPECT_EQ(picture.Graphic(), nullptr);
  EXPECT_EQ(changes, 2);
}

TEST(JpegImage, DamageFoundWhileDecodingRaisesAndTheDecoderStaysSilent) {
  const std::string damaged = DamagedAfterHeader(sample::QuadrantJpeg(32, 32));
  testing::internal::CaptureStderr();
  TJPEGImage image;
  // The damage lies behind the header, so loading succeeds and the size is known; the error comes
  // up in Bitmap().
  ASSERT_NO_THROW(Load(image, damaged));
  EXPECT_EQ(image.Width(), 32);
  // Stays zero if Bitmap() does not throw, and the comparison below then fails.
  int code = 0;
  try {
    image.Bitmap();
  } catch (const EJPEG& E) {
    code = E.ErrorCode;
  }
  EXPECT_EQ(code, JERR_SOF_DUPLICATE);
  EXPECT_THROW(Load(image, "<html>"), EJPEG);
  // A picture cut short is decoded with a warning, which stays quiet as well.
  const std::string good = sample::SampleJpeg();
  EXPECT_NO_THROW(Load(image, good.substr(0, good.size() * 3 / 4)));
  EXPECT_NO_THROW(image.Bitmap());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(JpegImage, DamagedCopiesOfAPictureEitherDecodeOrRaiseTheJpegError) {
  // Bytes of the header and of the compressed data overwritten, and the
  // picture cut at many places: every copy loads and decodes, or fails with
  // EJPEG; nothing else escapes, nothing leaks (sanitizer build), nothing is
  // written to stderr.
  const std::string good = sample::QuadrantJpeg(48, 40);
  std::vector<std::string> damaged;
  // A fixed seed gives the same damaged copies on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  // A linear congruential generator that wraps modulo 2^32. Its low bits repeat after a few steps,
  // so the caller takes the byte from bit 16 upwards.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (size_t at = 0; at < good.size(); at += 7) {
    std::string copy = good;
    copy[at] = static_cast<char>(next() >> 16);
    damaged.push_back(copy);
    // Overwritten copies get the even indexes and cut ones the odd indexes, so the pairs i / 2
    // used below hold one of each. The first cut, at 0, is an empty file.
    damaged.push_back(good.substr(0, at));
  }
  testing::internal::CaptureStderr();
  int decoded = 0, refused = 0;
  for (size_t i = 0; i < damaged.size(); ++i) {
    const std::string& bytes = damaged[i];
    TJPEGImage image;
    // Every other pair of copies through the palette decode as well.
    if ((i / 2) % 2 == 1) image.PixelFormat = jf8Bit;
    try {
      Load(image, bytes);
      const TPixelBuffer& pixels = image.Bitmap();
      EXPECT_EQ(pixels.Pixels.size(), static_cast<size_t>(pixels.Width) * static_cast<size_t>(pixels.Height) * 3);
      ++decoded;
    } catch (const EJPEG& E) {
      ExpectLibjpegText(E);
      ++refused;
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Both counts must be above zero, or one of the two outcomes was never exercised.
  EXPECT_GT(decoded, 0);
  EXPECT_GT(refused, 0);
}

TEST(JpegImage, EncodesPixelsThatDecodeBack) {
  const std::string jpeg = sample::SampleJpeg();
  ASSERT_GT(jpeg.size(), 100u);
  TJPEGImage image;
  Load(image, jpeg);
  EXPECT_EQ(image.Width(), 512);
  EXPECT_EQ(image.Height(), 384);
  const TPixelBuffer expected = sample::SamplePixels();
  for (auto [x, y] : {std::pair{20, 20}, {380, 95}, {256, 370}})
    EXPECT_TRUE(Near(image.Bitmap().At(x, y), expected.At(x, y), 24)) << x << "," << y;
  EXPECT_THROW(EncodeJPEG(TPixelBuffer(), 90), EInvalidGraphic);
  // The encoder's own refusal comes back with its number, and its output
  // buffer is released (the sanitizer build checks that).
  TPixelBuffer tooWide;
  tooWide.Width = JPEG_MAX_DIMENSION + 1;
  tooWide.Height = 1;
  // The buffer really holds its 65501 * 3 = 196503 bytes, so the width is the one thing the
  // encoder can object to.
  tooWide.Pixels.assign(static_cast<size_t>(tooWide.Width) * 3, 0x80);
  try {
    EncodeJPEG(tooWide, 90);
    ADD_FAILURE() << "a picture wider than JPEG allows was encoded";
  } catch (const EJPEG& E) {
    EXPECT_EQ(E.ErrorCode, JERR_IMAGE_TOO_BIG);
    EXPECT_EQ(E.Message(), "Maximum supported image dimension is 65500 pixels");
  }
}

TEST(PixelBuffer, ScalingPicksTheNearestPixel) {
  const TPixelBuffer quadrants = sample::QuadrantPixels(4, 2);
  // Twice as wide and three times as high: columns 0 to 3 come from the left half and 4 to 7 from
  // the right, rows 0 to 2 from the top row and 3 to 5 from the bottom. The probes at (3, 2), (4,
  // 2) and (3, 3) sit on both sides of those borders.
  const TPixelBuffer big = quadrants.Scaled(8, 6);
  EXPECT_EQ(big.At(0, 0), sample::kTopLeft);
  EXPECT_EQ(big.At(3, 2), sample::kTopLeft);
  EXPECT_EQ(big.At(4, 2), sample::kTopRight);
  EXPECT_EQ(big.At(3, 3), sample::kBottomLeft);
  EXPECT_EQ(big.At(7, 5), sample::kBottomRight);
  EXPECT_TRUE(quadrants.Scaled(0, 5).Empty());
  // Column 8 is one past the last of a buffer 8 wide; the access is refused and does not run on
  // into the next row.
  EXPECT_THROW(big.At(8, 0), EListError);
}

}  // namespace
