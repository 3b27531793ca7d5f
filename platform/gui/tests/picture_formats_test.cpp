// The graphics of PNG, GIF and WebP: chosen by the file's first bytes, the
// kinds of each format they decode, transparency over the form's colour, the
// first frame of an animation, and hostile files (sizes beyond the limits,
// damage, data cut short), each as the JPEG graphic handles the same.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Streams.h"
#include "platform/gui/Gif.h"
#include "platform/gui/Jpeg.h"
#include "platform/gui/PictureFormats.h"
#include "platform/gui/Png.h"
#include "platform/gui/WebP.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/gui/tests/JpegTestSupport.h"
#include "platform/gui/tests/PictureEncoders.h"
#include "tools/SamplePicture.h"

namespace {

using gui_test::Describe;
using gui_test::ExpectQuadrants;
using gui_test::Near;
namespace sample = pixfetch_sample;

// Copies by length, so the zero bytes inside picture files are kept.
std::vector<uint8_t> Bytes(const std::string& AText) { return std::vector<uint8_t>(AText.begin(), AText.end()); }

// A graphic of the kind the bytes call for, loaded from them.
std::unique_ptr<TGraphic> Loaded(const std::string& AFile) {
  // The choice rests on the bytes alone, and bytes of no known signature give a JPEG graphic.
  // Foreign data therefore fails in LoadFromBytes below, not here; the unique_ptr then frees the
  // graphic.
  std::unique_ptr<TGraphic> graphic =
      NewGraphicFor(reinterpret_cast<const uint8_t*>(AFile.data()), AFile.size());
  graphic->LoadFromBytes(Bytes(AFile));
  return graphic;
}

// What loading the bytes into a graphic of class G raises, or "".
template <class G>
std::string LoadError(const std::string& AFile, int AMaxMegapixels = kMaxPictureMegapixels) {
  G graphic;
  // The limit has to be in place before the load, because loading already compares the announced
  // size with it.
  graphic.MaxMegapixels = AMaxMegapixels;
  try {
    graphic.LoadFromBytes(Bytes(AFile));
  } catch (const EInvalidGraphic& E) {
    // The graphic was new, so after a failed load it must still be empty. This check runs for
    // every refused file that passes through here.
    EXPECT_TRUE(graphic.Empty()) << "a failed load changed the graphic";
    return E.Message();
  }
  return "";
}

// What decoding the loaded graphic raises, or "".
std::string DecodeError(TRasterGraphic& AGraphic) {
  // Kept apart from LoadError because a file can load and still be refused when its pixels are
  // decoded, for instance after a limit was lowered. Exceptions of other classes are not caught
  // and fail the test.
  try {
    AGraphic.Bitmap();
  } catch (const EInvalidGraphic& E) {
    return E.Message();
  }
  return "";
}

// Shared by many tests and const; a test that needs other pixels works on a copy.
const TPixelBuffer kQuadrants = sample::QuadrantPixels(64, 48);

// ---------------------------------------------------------------------------
// Choice by signature
// ---------------------------------------------------------------------------

TEST(PictureFormats, TheFirstBytesChooseTheGraphicAndJpegIsTheDefault) {
  struct Case {
    const char* Name;
    std::string File;
    const char* Format;
  };
  const Case cases[] = {
      {"png", gui_test::EncodePng(kQuadrants), "PNG"},
      {"gif", gui_test::EncodeGif(kQuadrants), "GIF"},
      {"webp", gui_test::EncodeWebP(kQuadrants), "WebP"},
      {"jpeg", sample::QuadrantJpeg(64, 48), "JPEG"},
      {"html", "<html><body>gone</body></html>", "JPEG"},
      {"empty", "", "JPEG"},
      // Almost a PNG signature: not one.
      {"png signature cut", std::string("\x89PNG\r\n", 6), "JPEG"},
      {"riff of another kind", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "JPEG"},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<TGraphic> graphic =
        NewGraphicFor(reinterpret_cast<const uint8_t*>(c.File.data()), c.File.size());
    // The concrete class names the format. A class outside these four gives "?", which matches no
    // expected value.
    const std::string format = dynamic_cast<TPngImage*>(graphic.get())    ? "PNG"
                               : dynamic_cast<TGIFImage*>(graphic.get())  ? "GIF"
                               : dynamic_cast<TWebPImage*>(graphic.get()) ? "WebP"
                               : dynamic_cast<TJPEGImage*>(graphic.get()) ? "JPEG"
                                                                          : "?";
    EXPECT_EQ(format, c.Format) << c.Name;
  }
}

TEST(PictureFormats, EachFormatHasTheSameLimitsAsJpeg) {
  const TJPEGImage jpeg;
  // The graphics are created as raw pointers and deleted at the end of each turn. The EXPECT
  // macros carry on after a mismatch, so every turn reaches its delete; an ASSERT would return
  // early and leak the remaining ones.
  for (const TRasterGraphic* graphic :
       std::initializer_list<const TRasterGraphic*>{new TPngImage, new TGIFImage, new TWebPImage}) {
    EXPECT_EQ(graphic->MaxMegapixels, jpeg.MaxMegapixels);
    EXPECT_GE(graphic->MaxDecoderMegabytes, 1);
    delete graphic;
  }
}

// ---------------------------------------------------------------------------
// What each format decodes
// ---------------------------------------------------------------------------

TEST(PictureFormats, EveryKindOfPngIsDecoded) {
  struct Case {
    const char* Name;
    gui_test::TPngOptions Options;
    bool Grey;
    // Zero asks for exactly the source pixels; other values lead to the looser comparison of
    // ExpectQuadrants, for kinds that lose colour on the way.
    int Tolerance;
  };
  const Case cases[] = {
      {"rgb", {gui_test::TPngKind::RGB, false, 255}, false, 0},
      {"rgb interlaced", {gui_test::TPngKind::RGB, true, 255}, false, 0},
      {"rgb 16-bit", {gui_test::TPngKind::RGB16, false, 255}, false, 0},
      {"rgba opaque", {gui_test::TPngKind::RGBA, false, 255}, false, 0},
      {"grey", {gui_test::TPngKind::Grey, false, 255}, true, 2},
      {"palette", {gui_test::TPngKind::Palette, true, 255}, false, 40},
  };
  for (const Case& c : cases) {
    TPngImage png;
    png.LoadFromBytes(Bytes(gui_test::EncodePng(kQuadrants, c.Options)));
    EXPECT_EQ(png.Width(), 64) << c.Name;
    EXPECT_EQ(png.Height(), 48) << c.Name;
    const TPixelBuffer& pixels = png.Bitmap();
    // All kinds end up as three bytes a pixel, whether the file stored one, three, four or six.
    // The size is asserted first because the checks below read the pixels.
    ASSERT_EQ(pixels.Pixels.size(), 64u * 48u * 3u) << c.Name;
    if (c.Tolerance == 0) {
      EXPECT_EQ(pixels.Pixels, kQuadrants.Pixels) << c.Name << ": not the exact pixels";
    } else {
      ExpectQuadrants(pixels, c.Name, c.Grey);
    }
    // Asked after Bitmap(), so that reading the pixel data to its end is covered and not just the
    // header.
    EXPECT_FALSE(png.EndedEarly()) << c.Name;
  }
}

TEST(PictureFormats, GifShowsItsFirstFrameInterlacedOrNot) {
  const TPixelBuffer second = sample::QuadrantPixels(64, 48).Scaled(64, 48);
  TPixelBuffer other = second;
  // Inverting changes every byte, since v = 255 - v has no whole-number solution. Any pixel taken
  // from the later frame would therefore show up in the comparison.
  for (size_t i = 0; i < other.Pixels.size(); ++i) other.Pixels[i] = static_cast<uint8_t>(255 - other.Pixels[i]);
  for (bool interlaced : {false, true}) {
    gui_test::TGifOptions options;
    // An interlaced GIF stores its rows in four passes, the first with every eighth row, so a
    // decoder that ignored the flag would give the right colours in the wrong rows.
    options.Interlaced = interlaced;
    options.MoreFrames = {other};
    TGIFImage gif;
    gif.LoadFromBytes(Bytes(gui_test::EncodeGif(kQuadrants, options)));
    EXPECT_EQ(gif.Width(), 64);
    EXPECT_EQ(gif.Height(), 48);
    // Four colours fit the palette exactly.
    EXPECT_EQ(gif.Bitmap().Pixels, kQuadrants.Pixels) << (interlaced ? "interlaced" : "plain");
  }
}

TEST(PictureFormats, WebPLossyLosslessAndTheFirstFrameOfAnAnimation) {
  TPixelBuffer other = kQuadrants;
  // As in the GIF test, no byte of the second frame equals its counterpart in the first.
  for (size_t i = 0; i < other.Pixels.size(); ++i) other.Pixels[i] = static_cast<uint8_t>(255 - other.Pixels[i]);
  struct Case {
    const char* Name;
    gui_test::TWebPOptions Options;
    // Lossy coding changes pixel values, so that case is compared by quadrant; the lossless ones
    // must match byte for byte.
    bool Exact;
  };
  const Case cases[] = {
      {"lossy", {false, 255, {}}, false},
      {"lossless", {true, 255, {}}, true},
      {"animation", {true, 255, {other}}, true},
  };
  for (const Case& c : cases) {
    TWebPImage webp;
    webp.LoadFromBytes(Bytes(gui_test::EncodeWebP(kQuadrants, c.Options)));
    EXPECT_EQ(webp.Width(), 64) << c.Name;
    EXPECT_EQ(webp.Height(), 48) << c.Name;
    if (c.Exact)
      EXPECT_EQ(webp.Bitmap().Pixels, kQuadrants.Pixels) << c.Name;
    else
      ExpectQuadrants(webp.Bitmap(), c.Name, false, 0);
  }
}

TEST(PictureFormats, TransparentPartsShowTheFormsColour) {
  // The test asks for the colour at run time instead of writing it down, so it holds for whatever
  // value the form's colour has.
  const TRGB face = ColorToRGB(clBtnFace);
  // Half see-through: halfway between the quadrant's colour and the form's.
  const auto half = [&](TRGB C) {
    // The sum is formed as int, so it cannot overflow a byte, and the added 1 rounds halves up. A
    // component of 255 over 240 gives (255 + 240 + 1) / 2 = 248.
    return TRGB{static_cast<uint8_t>((C.R + face.R + 1) / 2), static_cast<uint8_t>((C.G + face.G + 1) / 2),
                static_cast<uint8_t>((C.B + face.B + 1) / 2)};
  };
  {
    TPngImage png;
    png.LoadFromBytes(Bytes(gui_test::EncodePng(kQuadrants, {gui_test::TPngKind::RGBA, false, 128})));
    // An alpha of 128 out of 255 is 0.502, not exactly a half, which moves a component by at most
    // half a step; the tolerance of 3 covers that and the rounding.
    EXPECT_TRUE(Near(png.Bitmap().At(8, 8), half(sample::kTopLeft), 3)) << Describe(png.Bitmap().At(8, 8));
  }
  {
    TWebPImage webp;
    webp.LoadFromBytes(Bytes(gui_test::EncodeWebP(kQuadrants, {true, 128, {}})));
    EXPECT_TRUE(Near(webp.Bitmap().At(56, 40), half(sample::kBottomRight), 3)) << Describe(webp.Bitmap().At(56, 40));
  }
  {
    // The top left quadrant's colour is the palette's first, written as
    // see-through.
    gui_test::TGifOptions options;
    // A GIF pixel is either opaque or fully see-through, so nothing is mixed and both checks below
    // can ask for exact colours.
    options.TransparentFirstColour = true;
    TGIFImage gif;
    gif.LoadFromBytes(Bytes(gui_test::EncodeGif(kQuadrants, options)));
    EXPECT_EQ(gif.Bitmap().At(8, 8), face);
    EXPECT_EQ(gif.Bitmap().At(56, 40), sample::kBottomRight);
  }
}

TEST(PictureFormats, DrawingAveragesDownToTheAreaAndSharesTheData) {
  const TPixelBuffer big = sample::QuadrantPixels(640, 480);
  for (const std::string& file : {gui_test::EncodePng(big), gui_test::EncodeGif(big), gui_test::EncodeWebP(big, {true, 255, {}})}) {
    const std::unique_ptr<TGraphic> graphic = Loaded(file);
    auto* raster = dynamic_cast<TRasterGraphic*>(graphic.get());
    ASSERT_NE(raster, nullptr);
    // Larger than the drawn area on all sides, so that drawing past its edges would leave a trace.
    TPixelBuffer canvas = gui_test::BlankCanvas(380, 320);
    // Right and bottom are exclusive: the area is 367 - 10 = 357 wide and 307 - 10 = 297 high, the
    // size passed to AreaScaled below.
    raster->DrawTo(canvas, Rect(10, 10, 367, 307));
    const TPixelBuffer expected = big.AreaScaled(357, 297);
    // The corners catch errors of one pixel at the edges. The middle one, (178, 148), covers
    // source columns 319.1 to 320.9 and rows 239.2 to 240.8, so it straddles all four quadrants,
    // which meet at (320, 240); picking a nearest pixel would give a pure colour there.
    for (auto [x, y] : {std::pair{0, 0}, {356, 0}, {178, 148}, {100, 250}, {356, 296}})
      EXPECT_EQ(canvas.At(10 + x, 10 + y), expected.At(x, y)) << x << "," << y;
    EXPECT_EQ(canvas.At(5, 5), (TRGB{0, 0, 0})) << "drawn outside the area";
    // The picture holder's own graphic shares the bytes.
    TPicture picture;
    picture.Assign(graphic.get());
    auto* own = dynamic_cast<TRasterGraphic*>(picture.Graphic());
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, raster);
    EXPECT_EQ(own->Data(), raster->Data());
    // Compares the exact classes, which the cast to the common base above does not do.
    EXPECT_EQ(typeid(*own), typeid(*raster));
  }
}

// ---------------------------------------------------------------------------
// Hostile files
// ---------------------------------------------------------------------------

// A PNG chunk with its length and checksum.
std::string PngChunk(const char* AType, const std::string& AData) {
  std::string out;
  // PNG stores its numbers with the highest byte first: a length of 13 becomes 00 00 00 0D.
  const auto u32 = [&out](uint32_t V) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((V >> shift) & 0xFF);
  };
  // The length counts the data alone, not the four bytes of the type or the checksum.
  u32(static_cast<uint32_t>(AData.size()));
  // The checksum covers type and data but not the length, so these two are joined before it is
  // taken.
  const std::string body = std::string(AType, 4) + AData;
  out += body;
  u32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  return out;
}

// A PNG of the given size whose pixels are a few bytes of zlib data that
// inflate to rows of zeros: the kind of file that costs its reader far more
// than its own size.
std::string PngOfSize(uint32_t AWidth, uint32_t AHeight) {
  std::string ihdr;
  for (uint32_t v : {AWidth, AHeight})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>((v >> shift) & 0xFF);
  // The length is given because the literal contains zero bytes. With the two sides of four bytes
  // each this makes the 13 bytes of an IHDR.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  // One filter byte, where 0 means no filter, and then one byte for each 8-bit grey pixel.
  const std::string row(AWidth + 1, '\0');
  std::string raw;
  // At most four rows are stored, whatever height the header announces. That keeps the helper
  // cheap for a picture of 100000 x 100000, where a single row already takes 100001 bytes.
  for (uint32_t y = 0; y < std::min<uint32_t>(AHeight, 4); ++y) raw += row;
  // compressBound gives the largest size the result can have; compress then replaces it with the
  // size it used.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string compressed(size, '\0');
  compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  // Without this cut the unused rest of the buffer would end up in the IDAT chunk as zero bytes.
  compressed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", compressed) +
         PngChunk("IEND", "");
}

TEST(HostilePictures, SizesBeyondTheLimitAreRefusedBeforeAnyPixelIsTaken) {
  // A GIF of a 65535 x 65535 screen around a one-pixel frame.
  std::string gif = gui_test::EncodeGif(sample::QuadrantPixels(2, 2));
  // Bytes 6 to 9 hold the screen's width and height, two bytes each with the low one first, so
  // four times FF reads as 65535 x 65535. The frame's own size stays small.
  gif[6] = gif[7] = gif[8] = gif[9] = '\xFF';
  // The start of a WebP container that announces a canvas of 16384 x 16384.
  std::string webp("RIFF\x00\x10\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0\xff\x3f\0\xff\x3f\0", 30);
  EXPECT_EQ(LoadError<TPngImage>(PngOfSize(100000, 100000)),
            "PNG picture too large: 100000 x 100000 pixels (limit 100 megapixels)");
  EXPECT_EQ(LoadError<TGIFImage>(gif), "GIF picture too large: 65535 x 65535 pixels (limit 100 megapixels)");
  // The container stores each side less one in three bytes, low byte first: FF 3F 00 is 16383,
  // which means 16384. The canvas comes to about 268 megapixels.
  EXPECT_EQ(LoadError<TWebPImage>(webp), "WebP picture too large: 16384 x 16384 pixels (limit 100 megapixels)");
  // The limit a graphic is given, as for JPEG.
  EXPECT_EQ(LoadError<TPngImage>(PngOfSize(2000, 1000), 1),
            "PNG picture too large: 2000 x 1000 pixels (limit 1 megapixels)");
  // Exactly one megapixel under a limit of one: the limit itself is still allowed.
  EXPECT_EQ(LoadError<TPngImage>(PngOfSize(1000, 1000), 1), "");
}

TEST(HostilePictures, LimitsLoweredAfterLoadingHoldWhenDecoding) {
  TPngImage png;
  png.LoadFromBytes(Bytes(PngOfSize(2000, 1000)));
  // The two megapixels were fine when the file was loaded, so this refusal can only come from a
  // second check at decoding.
  png.MaxMegapixels = 1;
  EXPECT_EQ(DecodeError(png), "PNG picture too large: 2000 x 1000 pixels (limit 1 megapixels)");
  // Put back so that the memory limit alone decides the next result.
  png.MaxMegapixels = kMaxPictureMegapixels;
  // Two million pixels exceed 1 MB even at a single byte each.
  png.MaxDecoderMegabytes = 1;
  EXPECT_EQ(DecodeError(png), "PNG picture needs more decoder memory than the limit of 1 MB");
  TGIFImage gif;
  // At one byte a pixel these 600,000 pixels would fit into 1 MB, so the refusal shows that the
  // estimate counts more than that.
  gif.LoadFromBytes(Bytes(gui_test::EncodeGif(sample::QuadrantPixels(1000, 600))));
  gif.MaxDecoderMegabytes = 1;
  EXPECT_EQ(DecodeError(gif), "GIF picture needs more decoder memory than the limit of 1 MB");
  TWebPImage webp;
  webp.LoadFromBytes(Bytes(gui_test::EncodeWebP(sample::QuadrantPixels(1000, 600))));
  webp.MaxDecoderMegabytes = 1;
  EXPECT_EQ(DecodeError(webp), "WebP picture needs more decoder memory than the limit of 1 MB");
  // A bomb within the limits decodes: the zeros are rows of black.
  png.MaxDecoderMegabytes = kRasterMaxDecoderMegabytes;
  // The same graphic that was refused twice above: with the limits restored it decodes, so a
  // refusal leaves no lasting mark on it.
  EXPECT_EQ(DecodeError(png), "");
}

TEST(HostilePictures, DamageAndForeignBytesGiveTheLibrariesOwnWords) {
  std::string badCrc = gui_test::EncodePng(kQuadrants);
  // The signature takes 8 bytes, IHDR's length and type 4 each and its data 13, so its checksum
  // starts at 8 + 4 + 4 + 13 = 29. One changed bit is enough to break it.
  badCrc[29] ^= 0x01;  // inside IHDR's checksum
  // The signature and screen descriptor take 6 + 7 = 13 bytes and the palette 256 colours of 3
  // bytes, so the part kept is 781 bytes long; the semicolon is the GIF trailer.
  std::string noFrame = gui_test::EncodeGif(kQuadrants);
  // Screen descriptor and global palette, then the trailer.
  noFrame = noFrame.substr(0, 13 + 3 * 256) + ";";
  std::string noColours = gui_test::EncodeGif(kQuadrants);
  noColours[10] = 0;  // no global palette flag; the palette's bytes now read as records
  struct Case {
    const char* Name;
    std::string Message;
    std::string Expected;
  };
  const Case cases[] = {
      {"png with a broken checksum", LoadError<TPngImage>(badCrc), "PNG error: IHDR: CRC error"},
      {"png signature and nothing", LoadError<TPngImage>(std::string("\x89PNG\r\n\x1a\n", 8)),
       "PNG error: the file ended early"},
      {"gif without a frame", LoadError<TGIFImage>(noFrame), "GIF error: the file holds no picture"},
      {"gif header only", LoadError<TGIFImage>("GIF89a"), "GIF error: No screen descriptor detected"},
      {"webp of garbage", LoadError<TWebPImage>(std::string("RIFF\x20\0\0\0WEBPJUNKjunkjunkjunkjunkjunk", 36)),
       "WebP error: not a WebP file"},
  };
  // The loads have already run while the table was filled; this loop just compares their messages.
  for (const Case& c : cases) EXPECT_EQ(c.Message, c.Expected) << c.Name;
  const std::string noColoursMessage = LoadError<TGIFImage>(noColours);
  // Which error the palette bytes provoke depends on their values, so only the prefix is fixed.
  // Searching backwards from position 0 can match nowhere but at the start.
  EXPECT_EQ(noColoursMessage.rfind("GIF error: ", 0), 0u) << noColoursMessage;
}

// Draws the picture cut at AKeep of its bytes into a canvas of its own size
// and returns the canvas and what drawing raised.
struct TDrawnCut {
  TPixelBuffer Canvas;
  // Empty when the first drawing raised no notice of data that ended early.
  std::string Raised;
  // The same for a second drawing of the same graphic, which tells whether the notice is repeated.
  std::string RaisedAgain;
};

TDrawnCut DrawCut(const std::string& AFile, double AKeep) {
  TDrawnCut out;
  // The byte count is rounded down. The part kept must still contain the header, or the load
  // itself raises and no drawing takes place.
  const std::unique_ptr<TGraphic> graphic = Loaded(AFile.substr(0, static_cast<size_t>(AFile.size() * AKeep)));
  // The size comes from the graphic, so the canvas has the picture's full announced height even
  // though its lower rows are missing.
  out.Canvas = gui_test::BlankCanvas(graphic->Width(), graphic->Height());
  const auto draw = [&](std::string& ARaised) {
    try {
      // The JPEG graphic is not a TRasterGraphic and needs its own branch; the reference cast
      // there throws std::bad_cast for a graphic of any other class.
      if (auto* raster = dynamic_cast<TRasterGraphic*>(graphic.get()))
        raster->DrawTo(out.Canvas, Rect(0, 0, out.Canvas.Width, out.Canvas.Height));
      else
        dynamic_cast<TJPEGImage&>(*graphic).DrawTo(out.Canvas, Rect(0, 0, out.Canvas.Width, out.Canvas.Height));
    } catch (const EGraphicEndedEarly& E) {
      // Other exceptions are left to escape, so real damage is not mistaken for a picture cut
      // short.
      ARaised = E.Message();
    }
  };
  draw(out.Raised);
  // Draws on the same graphic and canvas again, so the canvas returned is the result of both
  // drawings.
  draw(out.RaisedAgain);
  return out;
}

TEST(HostilePictures, APictureCutShortIsDrawnAsFarAsItCameWithALineSayingSo) {
  // A picture with detail throughout, so most of its bytes carry rows.
  const TPixelBuffer photo = sample::SamplePixels();
  struct Case {
    const char* Format;
    std::string File;
  };
  const Case cases[] = {
      {"PNG", gui_test::EncodePng(photo)},
      {"GIF", gui_test::EncodeGif(photo)},
      {"WebP", gui_test::EncodeWebP(photo, {true, 255, {}})},
      {"JPEG", EncodeJPEG(photo, 90)},
  };
  // The colour expected where no row arrived, which sets missing rows apart from black picture
  // content.
  const TRGB grey{kMissingRowGrey, kMissingRowGrey, kMissingRowGrey};
  for (const Case& c : cases) {
    const TDrawnCut cut = DrawCut(c.File, 0.5);
    EXPECT_EQ(cut.Raised, std::string("The ") + c.Format + " data ended early: the picture is shown as far as it came")
        << c.Format;
    EXPECT_EQ(cut.RaisedAgain, "") << c.Format << ": the notice came twice";
    // The top rows as they should be; the last row grey.
    const TPixelBuffer& canvas = cut.Canvas;
    // Row 4 lies near the top and must come out of the first half of the file; the tolerance is
    // there for the lossy JPEG.
    EXPECT_TRUE(Near(canvas.At(20, 4), photo.At(20, 4), 24))
        << c.Format << ": " << Describe(canvas.At(20, 4)) << " instead of " << Describe(photo.At(20, 4));
    // The last row cannot have arrived from half of the file, so it must show the filler colour.
    EXPECT_TRUE(Near(canvas.At(canvas.Width / 2, canvas.Height - 1), grey, 2))
        << c.Format << ": " << Describe(canvas.At(canvas.Width / 2, canvas.Height - 1));
  }
}

TEST(HostilePictures, DamagedAndCutCopiesDecodeOrRaiseTheGraphicsError) {
  // Bytes overwritten and files cut at many places: each copy loads and
  // decodes, or raises EInvalidGraphic; nothing else escapes, nothing leaks
  // (sanitizer build).
  const TPixelBuffer small = sample::QuadrantPixels(40, 30);
  for (const std::string& good :
       {gui_test::EncodePng(small, {gui_test::TPngKind::RGBA, true, 200}), gui_test::EncodeGif(small),
        gui_test::EncodeWebP(small), gui_test::EncodeWebP(small, {true, 100, {}})}) {
    // Seeded anew for each file, so the damage done to one does not depend on the length of those
    // before it.
    uint32_t seed = 99;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    int decoded = 0, refused = 0;
    for (size_t at = 0; at < good.size(); at += 3) {
      std::string damaged = good;
      damaged[at] = static_cast<char>(next() >> 16);
      // Two files per position: one with a byte overwritten, one cut there. At position 0 the cut
      // one is empty and goes to the JPEG graphic.
      for (const std::string& file : {damaged, good.substr(0, at)}) {
        try {
          const std::unique_ptr<TGraphic> graphic = Loaded(file);
          auto* raster = dynamic_cast<TRasterGraphic*>(graphic.get());
          if (raster == nullptr) continue;  // the damage hit the signature
          const TPixelBuffer& pixels = raster->Bitmap();
          // A damaged header may announce another size, so the buffer is measured against the size
          // it reports and not against 40 x 30.
          EXPECT_EQ(pixels.Pixels.size(), static_cast<size_t>(pixels.Width) * pixels.Height * 3);
          ++decoded;
        } catch (const EInvalidGraphic&) {
          ++refused;
        }
      }
    }
    // Counted per format, so each one must have produced both outcomes; a decoder that refused
    // everything would fail here.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
  }
}

}  // namespace
