// Drawing a JPEG at the size shown: the scale libjpeg decodes at, the
// average down to the area's exact size, and the eighth read straight from
// the blocks' means, each against a full decode scaled the same way or
// against libjpeg's own decoding.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "platform/gui/Graphics.h"
#include "platform/gui/Jpeg.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/gui/tests/JpegTestSupport.h"
#include "tools/SamplePicture.h"

namespace {

using gui_test::Load;
namespace sample = pixfetch_sample;

// ---------------------------------------------------------------------------
// Area averaging
// ---------------------------------------------------------------------------

TPixelBuffer Row(std::initializer_list<uint8_t> AGreys) {
  TPixelBuffer p;
  p.Width = static_cast<int>(AGreys.size());
  p.Height = 1;
  for (uint8_t g : AGreys) p.Pixels.insert(p.Pixels.end(), {g, g, g});
  return p;
}

std::vector<int> Greys(const TPixelBuffer& P) {
  std::vector<int> out;
  for (size_t i = 0; i < P.Pixels.size(); i += 3) out.push_back(P.Pixels[i]);
  return out;
}

TEST(AreaAveraging, EachTargetPixelIsTheMeanOfTheAreaItCovers) {
  // Halving: pairs.
  EXPECT_EQ(Greys(Row({0, 100, 200, 250}).AreaScaled(2, 1)), (std::vector<int>{50, 225}));
  // Three to two: the middle pixel is shared half and half.
  EXPECT_EQ(Greys(Row({0, 90, 180}).AreaScaled(2, 1)), (std::vector<int>{30, 150}));
  // Two to three: the middle target straddles both sources.
  EXPECT_EQ(Greys(Row({0, 90}).AreaScaled(3, 1)), (std::vector<int>{0, 45, 90}));
  // Unchanged size keeps the pixels; one pixel is the mean of all.
  EXPECT_EQ(Greys(Row({7, 8, 9}).AreaScaled(3, 1)), (std::vector<int>{7, 8, 9}));
  EXPECT_EQ(Greys(Row({10, 20, 30, 40}).AreaScaled(1, 1)), (std::vector<int>{25}));
  // Both ways at once, each channel on its own.
  const TPixelBuffer quadrants = sample::QuadrantPixels(4, 4);
  const TPixelBuffer one = quadrants.AreaScaled(1, 1);
  const TRGB a = sample::kTopLeft, b = sample::kTopRight, c = sample::kBottomLeft, d = sample::kBottomRight;
  EXPECT_EQ(one.At(0, 0), (TRGB{static_cast<uint8_t>((a.R + b.R + c.R + d.R + 2) / 4),
                                static_cast<uint8_t>((a.G + b.G + c.G + d.G + 2) / 4),
                                static_cast<uint8_t>((a.B + b.B + c.B + d.B + 2) / 4)}));
  EXPECT_EQ(quadrants.AreaScaled(2, 2).At(1, 1), d);
  EXPECT_TRUE(quadrants.AreaScaled(0, 3).Empty());
}

TEST(AreaAveraging, FineDetailShrinksToItsMeanNotToOneOfItsPixels) {
  // Alternate black and white columns: nearest pixel picks one of them,
  // the area's mean is grey.
  TPixelBuffer stripes = Row({0, 255, 0, 255, 0, 255, 0, 255});
  EXPECT_EQ(Greys(stripes.AreaScaled(2, 1)), (std::vector<int>{128, 128}));
  EXPECT_EQ(Greys(stripes.Scaled(2, 1)), (std::vector<int>{0, 0}));
}

// ---------------------------------------------------------------------------
// The scale a drawing decodes at
// ---------------------------------------------------------------------------

TEST(JpegDrawScale, TheSmallestScaleThatCoversTheArea) {
  struct Case {
    int Width, Height, AreaWidth, AreaHeight;
    TJPEGScale Most;
    unsigned Eighths;
  };
  const Case cases[] = {
      {6000, 4000, 357, 297, jsFullSize, 1},  // 750 x 500
      {2000, 1500, 357, 297, jsFullSize, 2},  // an eighth is 250 wide; a quarter 500
      {1000, 1000, 357, 297, jsFullSize, 3},  // 375 x 375
      {800, 600, 357, 297, jsFullSize, 4},    // three eighths are 300 wide
      {800, 600, 357, 300, jsFullSize, 4},    // 400 x 300 covers exactly
      {357, 297, 357, 297, jsFullSize, 8},
      {120, 400, 357, 297, jsFullSize, 8},    // narrower than the area: whole, then grown
      {120, 400, 357, 297, jsHalf, 4},        // ... but never beyond the scale setting
      {6000, 4000, 357, 297, jsEighth, 1},
      {6000, 4000, 5000, 297, jsQuarter, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JPEGEighthsToCover(c.Width, c.Height, c.AreaWidth, c.AreaHeight, c.Most), c.Eighths)
        << c.Width << "x" << c.Height << " in " << c.AreaWidth << "x" << c.AreaHeight;
}

// ---------------------------------------------------------------------------
// Drawn at the area's size against a full decode averaged down
// ---------------------------------------------------------------------------

// A picture with a photograph's detail: gradients, waves and grain.
TPixelBuffer PhotoLike(int AWidth, int AHeight, uint32_t ASeed) {
  TPixelBuffer p = gui_test::BlankCanvas(AWidth, AHeight);
  uint32_t noise = ASeed;
  uint8_t* out = p.Pixels.data();
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>(noise >> 27) - 16;
      const int wave = ((x / 7 + y / 11) % 64) - 32;
      *out++ = static_cast<uint8_t>(std::clamp(255 * x / AWidth + grain, 0, 255));
      *out++ = static_cast<uint8_t>(std::clamp(255 * y / AHeight + wave + grain, 0, 255));
      *out++ = static_cast<uint8_t>(std::clamp(128 + wave * 2 - grain, 0, 255));
    }
  return p;
}

// YCbCr at quality 90 with the luma sampling and restart interval given.
TJPEGEncoding Sampled(int ALumaH, int ALumaV, int ARestartInterval = 0) {
  TJPEGEncoding encoding;
  encoding.Quality = 90;
  encoding.LumaH = ALumaH;
  encoding.LumaV = ALumaV;
  encoding.RestartInterval = ARestartInterval;
  return encoding;
}

struct TDifference {
  double Mean = 0;
  int Most = 0;
};

TDifference Compare(const TPixelBuffer& A, const TPixelBuffer& B) {
  TDifference d;
  EXPECT_EQ(A.Width, B.Width);
  EXPECT_EQ(A.Height, B.Height);
  if (A.Pixels.size() != B.Pixels.size()) return {1e9, 255};
  uint64_t sum = 0;
  for (size_t i = 0; i < A.Pixels.size(); ++i) {
    const int diff = std::abs(A.Pixels[i] - B.Pixels[i]);
    sum += static_cast<uint64_t>(diff);
    d.Most = std::max(d.Most, diff);
  }
  d.Mean = static_cast<double>(sum) / static_cast<double>(A.Pixels.size());
  return d;
}

TPixelBuffer Drawn(TJPEGImage& AImage, int AWidth, int AHeight) {
  TPixelBuffer canvas = gui_test::BlankCanvas(AWidth, AHeight);
  AImage.DrawTo(canvas, Rect(0, 0, AWidth, AHeight));
  return canvas;
}

TEST(JpegDrawScale, TheScaledDecodeMatchesAFullDecodeScaledTheSameWay) {
  struct Case {
    const char* Name;
    std::string Jpeg;
    int AreaWidth, AreaHeight;
  };
  TJPEGEncoding progressive;
  progressive.Progressive = true;
  TJPEGEncoding grey;
  grey.ColorSpace = jcGrayscale;
  TJPEGEncoding cmyk;
  cmyk.ColorSpace = jcCMYK;
  const TPixelBuffer photo = PhotoLike(2400, 1600, 7);
  const Case cases[] = {
      {"photo at an eighth", EncodeJPEG(photo, 90), 300, 200},
      {"photo at three eighths", EncodeJPEG(photo, 90), 357, 297},
      {"photo 4:4:4", EncodeJPEG(photo, Sampled(1, 1)), 300, 200},
      {"photo 4:2:2", EncodeJPEG(photo, Sampled(2, 1)), 300, 200},
      {"photo with restarts", EncodeJPEG(photo, Sampled(2, 2, 7)), 300, 200},
      {"grey photo", EncodeJPEG(photo, grey), 300, 200},
      {"progressive photo", EncodeJPEG(photo, progressive), 300, 200},
      {"cmyk photo", EncodeJPEG(PhotoLike(800, 600, 3), cmyk), 100, 75},
      {"sample", sample::SampleJpeg(), 357, 297},
      {"sample grown", sample::SampleJpeg(), 700, 500},
      {"turned photo", sample::OrientedQuadrantJpeg(1200, 1600, 6), 297, 357},
  };
  for (const Case& c : cases) {
    TJPEGImage image;
    Load(image, c.Jpeg);
    const TPixelBuffer drawn = Drawn(image, c.AreaWidth, c.AreaHeight);
    const TPixelBuffer reference = image.Bitmap().AreaScaled(c.AreaWidth, c.AreaHeight);
    const TDifference d = Compare(drawn, reference);
    // libjpeg's reduced decodes differ from a full decode by rounding, and
    // an eighth's colour is taken from blocks of the colour planes.
    EXPECT_LT(d.Mean, 1.5) << c.Name;
    EXPECT_LE(d.Most, 40) << c.Name;
  }
}

// ---------------------------------------------------------------------------
// The eighth from the blocks' means against libjpeg's own eighth
// ---------------------------------------------------------------------------

struct TJump {
  jpeg_error_mgr Public;
  std::jmp_buf Return;
};
void JumpBack(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TJump*>(cinfo->err)->Return, 1); }
void Quiet(j_common_ptr, int) {}

// libjpeg itself decoding an eighth of the picture (grey or colour, as the
// file is), or an empty buffer when it raises.
TPixelBuffer LibjpegEighth(const std::string& AJpeg) {
  TPixelBuffer out;
  jpeg_decompress_struct cinfo;
  TJump jerr;
  cinfo.err = jpeg_std_error(&jerr.Public);
  jerr.Public.error_exit = JumpBack;
  jerr.Public.emit_message = Quiet;
  if (setjmp(jerr.Return)) {
    jpeg_destroy_decompress(&cinfo);
    out.Pixels.clear();
    out.Width = out.Height = 0;
    return out;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(AJpeg.data()), static_cast<unsigned long>(AJpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.Width = static_cast<int>(cinfo.output_width);
  out.Height = static_cast<int>(cinfo.output_height);
  out.Pixels.resize(static_cast<size_t>(out.Width) * out.Height * 3);
  // From libjpeg's pool: nothing with a destructor may live between the
  // jump's start and its end.
  JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                               cinfo.output_width * cinfo.output_components, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    const JSAMPROW row = rows[0];
    const int y = static_cast<int>(cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, rows, 1);
    for (int x = 0; x < out.Width; ++x)
      for (int c = 0; c < 3; ++c)
        out.Pixels[(static_cast<size_t>(y) * out.Width + x) * 3 + c] =
            row[static_cast<size_t>(x) * cinfo.output_components + (cinfo.output_components == 1 ? 0 : c)];
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// The graphic's own eighth, or an empty buffer when it raises.
TPixelBuffer GraphicEighth(const std::string& AJpeg) {
  TJPEGImage image;
  image.Scale = jsEighth;
  try {
    Load(image, AJpeg);
    return image.Bitmap();
  } catch (const EJPEG&) {
    return TPixelBuffer();
  }
}

TEST(JpegEighth, GreyIsLibjpegsEighthExactlyAndColourWithinRounding) {
  const TPixelBuffer photo = PhotoLike(1203, 805, 11);  // sizes that leave part blocks
  TJPEGEncoding grey;
  grey.ColorSpace = jcGrayscale;
  grey.RestartInterval = 5;
  const std::string greyJpeg = EncodeJPEG(photo, grey);
  EXPECT_EQ(GraphicEighth(greyJpeg).Pixels, LibjpegEighth(greyJpeg).Pixels);
  for (const auto& [name, encoding] : std::vector<std::pair<const char*, TJPEGEncoding>>{
           {"4:2:0", Sampled(2, 2)}, {"4:2:2 with restarts", Sampled(2, 1, 4)}, {"4:4:4", Sampled(1, 1)}}) {
    const std::string jpeg = EncodeJPEG(photo, encoding);
    const TPixelBuffer ours = GraphicEighth(jpeg);
    const TPixelBuffer theirs = LibjpegEighth(jpeg);
    ASSERT_EQ(ours.Width, (1203 + 7) / 8) << name;
    ASSERT_EQ(ours.Height, (805 + 7) / 8) << name;
    const TDifference d = Compare(ours, theirs);
    // The brightness is the same; the colour planes are brought up by
    // averaging blocks where libjpeg decodes them at a quarter.
    EXPECT_LT(d.Mean, 2.0) << name;
    EXPECT_LE(d.Most, 48) << name;
  }
}

TEST(JpegEighth, DamagedOrCutDataGetsLibjpegsOwnEighth) {
  // Every copy, damaged in one byte of its compressed data or cut, gives
  // what libjpeg gives for it: the blocks' means where the data is clean,
  // libjpeg's own decoding (and warnings) where it is not. (Damage to the
  // end marker after the last block is left out: libjpeg then refuses a
  // picture whose every block it has, where the graphic shows it.)
  TJPEGEncoding grey;
  grey.ColorSpace = jcGrayscale;
  grey.RestartInterval = 2;
  const std::string good = EncodeJPEG(PhotoLike(160, 120, 5), grey);
  uint32_t seed = 4242;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  int compared = 0;
  for (size_t at = good.size() / 3; at + 2 < good.size(); at += 5) {
    std::string damaged = good;
    damaged[at] = static_cast<char>(next() >> 16);
    for (const std::string& jpeg : {damaged, good.substr(0, at)}) {
      const TPixelBuffer theirs = LibjpegEighth(jpeg);
      EXPECT_EQ(GraphicEighth(jpeg).Pixels, theirs.Pixels) << "byte " << at;
      compared += !theirs.Empty();
    }
  }
  EXPECT_GT(compared, 50);
}

}  // namespace
