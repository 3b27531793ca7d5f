// Exif orientation: the test pictures are stored as cameras store them, the
// graphic shows all eight orientations upright, and the segment reader stays
// inside hostile segments.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Streams.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/Jpeg.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/gui/tests/JpegTestSupport.h"
#include "tools/SamplePicture.h"

namespace {

using gui_test::ExpectQuadrants;
using gui_test::Load;
namespace sample = pixfetch_sample;

// Loading is kept apart from decoding so that a caller can set Scale or PixelFormat before its
// first call to Bitmap(). An exception from Load leaves through here and fails the calling test.
// The pictures Bitmap() returns by reference are used below while this pointer still holds the
// image.
std::unique_ptr<TJPEGImage> Loaded(const std::string& Bytes) {
  auto image = std::make_unique<TJPEGImage>();
  Load(*image, Bytes);
  return image;
}

TEST(JpegOrientation, TestPicturesAreStoredAsExifDescribesEachOrientation) {
  // Exif names each orientation by what the stored picture's first row and
  // first column are in the upright scene. The stored top-left and top-right
  // corners follow from that, independently of how the pictures are made.
  const TRGB tl = sample::kTopLeft, tr = sample::kTopRight, bl = sample::kBottomLeft, br = sample::kBottomRight;
  // Row0 and Column0 serve the failure messages; the colours are worked out from them. For
  // orientation 6, row 0 is the right side and column 0 the top, so the stored top-left is where
  // those sides meet, the upright top-right. Following row 0 then leads down the right side, so
  // the stored top-right is the upright bottom-right.
  const struct {
    int Orientation;
    const char* Row0;
    const char* Column0;
    TRGB StoredTopLeft, StoredTopRight;
  } cases[] = {
      {1, "top", "left", tl, tr},     {2, "top", "right", tr, tl},   {3, "bottom", "right", br, bl},
      {4, "bottom", "left", bl, br},  {5, "left", "top", tl, bl},    {6, "right", "top", tr, br},
      {7, "right", "bottom", br, tr}, {8, "left", "bottom", bl, tl},
  };
  // Width and height differ so that a missing swap of the two shows in the size checks.
  const TPixelBuffer upright = sample::QuadrantPixels(8, 6);
  for (const auto& c : cases) {
    const TPixelBuffer stored = sample::StoredForOrientation(upright, c.Orientation);
    // From 5 on, the stored first row is a left or right side of the scene, so the sides change
    // places: 8 x 6 upright is stored as 6 x 8.
    const bool turned = c.Orientation >= 5;
    EXPECT_EQ(stored.Width, turned ? 6 : 8) << c.Orientation;
    EXPECT_EQ(stored.Height, turned ? 8 : 6) << c.Orientation;
    EXPECT_EQ(stored.At(0, 0), c.StoredTopLeft)
        << c.Orientation << ": row 0 is the " << c.Row0 << ", column 0 the " << c.Column0;
    EXPECT_EQ(stored.At(stored.Width - 1, 0), c.StoredTopRight)
        << c.Orientation << ": row 0 is the " << c.Row0 << ", column 0 the " << c.Column0;
  }
}

// The sizes asked for are the upright ones. Orientations 5 to 8 therefore have to report 64 x 40
// even though their rows are stored along the scene's vertical sides.
TEST(JpegOrientation, EveryOrientationInEitherByteOrderIsShownUpright) {
  for (bool bigEndian : {false, true}) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      const std::string name = "orientation " + std::to_string(orientation) + (bigEndian ? " big-endian" : "");
      const auto image = Loaded(sample::OrientedQuadrantJpeg(64, 40, orientation, bigEndian));
      EXPECT_EQ(image->Data()->Orientation, orientation) << name;
      EXPECT_EQ(image->Width(), 64) << name;
      EXPECT_EQ(image->Height(), 40) << name;
      const TPixelBuffer& pixels = image->Bitmap();
      // ExpectQuadrants takes its probe points from the buffer's own size and would not notice a
      // wrong one, so the size is asserted first.
      ASSERT_EQ(pixels.Width, 64) << name;
      ASSERT_EQ(pixels.Height, 40) << name;
      ExpectQuadrants(pixels, name);
    }
  }
}

// A picture with detail in every pixel, so a pixel put one place off shows.
TPixelBuffer Speckled(int Width, int Height) {
  TPixelBuffer p = sample::QuadrantPixels(Width, Height);
  // A fixed seed gives the same speckles on each run, so a failure can be repeated.
  uint32_t seed = 7;
  for (uint8_t& v : p.Pixels) {
    // The unsigned product wraps at 32 bits by definition, which this generator relies on.
    seed = seed * 1664525u + 1013904223u;
    // Halving leaves at most 127 and the top seven bits add at most 127, so the sum reaches 254 at
    // most and does not wrap. A channel of 220 becomes 110 plus 0 to 127. The top bits are taken
    // because the low bits of such a generator repeat after a few steps.
    v = static_cast<uint8_t>(v / 2 + (seed >> 25));
  }
  return p;
}

TEST(JpegOrientation, TheUprightPictureHoldsExactlyTheStoredPixelsMoved) {
  // The same compressed picture once tagged with an orientation and once
  // tagged 1: libjpeg decodes the same samples, and the graphic only moves
  // them. Odd sizes over several strips of rows, through every output path:
  // RGB, gray, CMYK, and scaled.
  const struct {
    const char* Name;
    TJPEGColorSpace Space;
    TJPEGScale Scale;
  } kinds[] = {{"rgb", jcYCbCr, jsFullSize},
               {"gray", jcGrayscale, jsFullSize},
               {"cmyk", jcCMYK, jsFullSize},
               {"rgb half size", jcYCbCr, jsHalf}};
  const TPixelBuffer stored = Speckled(37, 53);
  for (const auto& kind : kinds) {
    TJPEGEncoding encoding;
    encoding.ColorSpace = kind.Space;
    // The reference picture carries a segment too, so it differs from the turned ones in the tag's
    // value and byte order, not in having one.
    encoding.Markers = {{0xE1, sample::ExifOrientationSegment(1, false)}};
    const auto plain = Loaded(EncodeJPEG(stored, encoding));
    plain->Scale = kind.Scale;
    // This is a reference into plain, so plain has to keep its settings and stay alive until the
    // inner loop is done.
    const TPixelBuffer& asStored = plain->Bitmap();
    for (int orientation = 2; orientation <= 8; ++orientation) {
      const std::string name = std::string(kind.Name) + " orientation " + std::to_string(orientation);
      // The list is replaced, not extended: the first Exif segment counts, so an appended one
      // would leave the orientation at 1.
      encoding.Markers = {{0xE1, sample::ExifOrientationSegment(orientation, true)}};
      const auto image = Loaded(EncodeJPEG(stored, encoding));
      image->Scale = kind.Scale;
      const TPixelBuffer& upright = image->Bitmap();
      // Turning the upright result back into stored order needs no inverse table.
      // StoredForOrientation goes from upright to stored, which is the exact opposite of what the
      // graphic did, also for the quarter turns 6 and 8, which do not undo themselves.
      const TPixelBuffer back = sample::StoredForOrientation(upright, orientation);
      ASSERT_EQ(back.Width, asStored.Width) << name;
      ASSERT_EQ(back.Height, asStored.Height) << name;
      // No tolerance is allowed here: both sides come from the same compressed samples, so a
      // single differing byte means a pixel was misplaced or converted differently.
      EXPECT_TRUE(back.Pixels == asStored.Pixels) << name;
    }
  }
}

TEST(JpegOrientation, TurnedPicturesFollowTheOtherSettings) {
  const std::string jpeg = sample::OrientedQuadrantJpeg(96, 64, 6);
  const auto image = Loaded(jpeg);
  // The settings change on an image that is already loaded, and each following Bitmap() call has
  // to honour the current ones. Upright 96 x 64 at a quarter gives 24 x 16, not 16 x 24.
  image->Scale = jsQuarter;
  EXPECT_EQ(image->Bitmap().Width, 24);
  EXPECT_EQ(image->Bitmap().Height, 16);
  ExpectQuadrants(image->Bitmap(), "quarter size");
  image->Scale = jsFullSize;
  image->PixelFormat = jf8Bit;
  ExpectQuadrants(image->Bitmap(), "eight bits");
  // Back to 24 bits, because the same image is drawn into the canvas at the end.
  image->PixelFormat = jf24Bit;
  TJPEGEncoding ycck;
  ycck.ColorSpace = jcYCCK;
  // The temporary image lives until the end of the full statement, so the bitmap reference stays
  // valid during the check.
  ExpectQuadrants(Loaded(sample::OrientedQuadrantJpeg(96, 64, 8, false, ycck))->Bitmap(), "YCCK");
  TJPEGEncoding progressive;
  progressive.Progressive = true;
  ExpectQuadrants(Loaded(sample::OrientedQuadrantJpeg(96, 64, 5, true, progressive))->Bitmap(), "progressive");

  // Drawn stretched, the upright picture fills the area.
  TPixelBuffer canvas;
  canvas.Width = 120;
  canvas.Height = 50;
  canvas.Pixels.assign(120 * 50 * 3, 0);
  // The area has other proportions than the 96 x 64 picture, so both directions are stretched by
  // different factors. The probes fall at 30 and 90 across and at 12 and 37 down.
  image->DrawTo(canvas, Rect(0, 0, 120, 50));
  ExpectQuadrants(canvas, "drawn");
}

TEST(JpegOrientation, TheFirstExifSegmentCountsAndOtherSegmentsAreIgnored) {
  const TPixelBuffer stored = sample::StoredForOrientation(sample::QuadrantPixels(32, 16), 6);
  TJPEGEncoding encoding;
  // The explicit length of 29 keeps the zero byte that ends the name; without it the string would
  // stop before that byte.
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta tiff:Orientation=\"3\"/>";
  // Every decoy says 3, a half turn that keeps the stored 16 x 32. Obeying any of them would give
  // a width of 16 and misplaced colours, so the width of 32 below shows that 6 was taken.
  encoding.Markers = {{0xE1, xmp},
                      {0xE0 + 13, sample::ExifOrientationSegment(3, false)},  // Exif, but not in APP1
                      {0xE1, sample::ExifOrientationSegment(6, false)},
                      {0xE1, sample::ExifOrientationSegment(3, false)}};
  const auto image = Loaded(EncodeJPEG(stored, encoding));
  EXPECT_EQ(image->Data()->Orientation, 6);
  EXPECT_EQ(image->Width(), 32);
  ExpectQuadrants(image->Bitmap(), "first Exif segment");
}

// Builders for hostile segments: "Exif\0\0" and a TIFF block given byte by
// byte, little-endian unless the block says MM.
std::vector<uint8_t> Segment(std::initializer_list<int> Tiff) {
  // Offsets inside the TIFF block count from after these six bytes, so a directory offset of 8
  // means byte 14 of the whole segment.
  std::vector<uint8_t> s = {'E', 'x', 'i', 'f', 0, 0};
  for (int b : Tiff) s.push_back(static_cast<uint8_t>(b));
  return s;
}

int OrientationOf(const std::vector<uint8_t>& Bytes) {
  // An exact-size heap copy: a read past its end is caught by the sanitizer.
  auto copy = std::make_unique<uint8_t[]>(Bytes.size());
  // An empty segment gives a non-null pointer with length 0 here; the null pointer is tried
  // separately below.
  std::copy(Bytes.begin(), Bytes.end(), copy.get());
  return ReadExifOrientation(copy.get(), Bytes.size());
}

TEST(ExifOrientation, HostileSegmentsAreReadOnlyInsideTheirBytes) {
  // An expected 1 means the tag was missing or unusable and the picture stays as stored. The cases
  // mostly alter one detail of the first, good one. Where a complete entry is present despite a
  // false entry count, its value is still expected.
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    int Expected;
  } cases[] = {
      {"little-endian 6", Segment({'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0}), 6},
      {"big-endian 8", Segment({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0, 3, 0, 0, 0, 1, 0, 8, 0, 0}), 8},
      {"value 0", Segment({'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0}), 1},
      {"value 9", Segment({'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 9, 0, 0, 0}), 1},
      {"value in the wrong byte order", Segment({'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 0, 6, 0, 0}), 1},
      {"type LONG", Segment({'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 4, 0, 1, 0, 0, 0, 6, 0, 0, 0}), 1},
      {"no values", Segment({'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 0, 0, 0, 0, 6, 0, 0, 0}), 1},
      {"other tag only", Segment({'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x10, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0}), 1},
      {"the orientation after another entry",
       Segment({'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0, 0x10, 1, 2, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0,
                0x12, 1, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0}),
       3},
      {"not Exif", {'E', 'x', 'i', 'f', 0, 1, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0}, 1},
      {"mixed byte order mark", Segment({'I', 'M', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0}), 1},
      {"not 42", Segment({'I', 'I', 43, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0}), 1},
      {"directory past the end", Segment({'I', 'I', 42, 0, 200, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0}), 1},
      {"directory at the last byte", Segment({'I', 'I', 42, 0, 8, 0, 0, 0, 1}), 1},
      {"directory offset near 4 GB", Segment({'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0}), 1},
      {"directory overlapping the header", Segment({'I', 'I', 42, 0, 0, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0}), 1},
      {"65535 entries announced, one present",
       Segment({'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0x12, 1, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0}), 6},
      {"the orientation entry cut short",
       Segment({'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0, 0x10, 1, 2, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0, 0x12, 1, 3, 0, 1, 0, 0}), 1},
      {"a directory linking to itself, no orientation",
       Segment({'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x10, 1, 2, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0, 8, 0, 0, 0}), 1},
      {"empty", {}, 1},
      {"Exif header only", Segment({}), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(OrientationOf(c.Bytes), c.Expected) << c.Name;
  EXPECT_EQ(ReadExifOrientation(nullptr, 0), 1);

  // Every cut of a good segment: the orientation counts once its entry is
  // whole, and nothing past the cut is read.
  const std::string good = sample::ExifOrientationSegment(6, true);
  // Exif prefix, TIFF header, entry count and one directory entry: 28 bytes. A cut at 27 has to
  // give 1, a cut at 28 already gives 6, so whatever follows the entry is not required.
  const size_t entryEnd = 6 + 8 + 2 + 12;
  // The end is included, so the loop runs from the empty segment to the whole one.
  for (size_t n = 0; n <= good.size(); ++n) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_EQ(OrientationOf(cut), n >= entryEnd ? 6 : 1) << n << " bytes";
  }
}

TEST(ExifOrientation, AJpegWithAHostileSegmentLoadsUnturned) {
  TJPEGEncoding encoding;
  // The directory offset, 0xFFF0, lies far beyond this block of 20 bytes, and the counts are as
  // large as their fields allow.
  const std::vector<uint8_t> hostile =
      Segment({'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0, 0xFF, 0xFF, 0x12, 1, 3, 0, 0xFF, 0xFF, 0xFF, 0xFF, 6, 0});
  // Building the string from iterators keeps the zero bytes inside the segment.
  encoding.Markers = {{0xE1, std::string(hostile.begin(), hostile.end())}};
  // The pixels are stored upright, so falling back to orientation 1 shows them correctly.
  // Believing the 6 in the segment would turn the picture and make it 20 wide.
  const auto image = Loaded(EncodeJPEG(sample::QuadrantPixels(40, 20), encoding));
  EXPECT_EQ(image->Data()->Orientation, 1);
  EXPECT_EQ(image->Width(), 40);
  ExpectQuadrants(image->Bitmap(), "hostile segment");
}

}  // namespace
