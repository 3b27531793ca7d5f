/*
 * Encodes pixel buffers as PNG, GIF and WebP byte strings in memory through libpng, giflib and
 * libwebp. PNG and GIF share one palette builder, and their libraries write through callbacks that
 * append to the result string. A still WebP is encoded in one call, while further frames send it
 * through the animation encoder; in both cases libwebp's own buffer is copied into the string and
 * then released. The three encoders share no state.
 */
#include "platform/gui/tests/PictureEncoders.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <map>
#include <stdexcept>

namespace gui_test {

namespace {

// ---------------------------------------------------------------------------
// Palettes
// ---------------------------------------------------------------------------

uint32_t Key(TRGB C) { return static_cast<uint32_t>(C.R) << 16 | static_cast<uint32_t>(C.G) << 8 | C.B; }

// Maps a colour to its palette index in one of two ways: exactly, through Index, or by the
// colour's top bits when Cube is set. In the cube (255,128,64) gives 7<<5 | 4<<2 | 1 = 241.
struct TPalette {
  std::vector<TRGB> Colours;
  std::map<uint32_t, int> Index;
  bool Cube = false;  // 3-3-2 bits
  int Of(TRGB C) const {
    if (Cube) return (C.R >> 5) << 5 | (C.G >> 5) << 2 | C.B >> 6;
    // Throws std::out_of_range for a colour that was in none of the frames the palette was built
    // from.
    return Index.at(Key(C));
  }
};

// Numbers the colours in the order they are first met, row by row through the frames, so an exact
// palette's entry 0 is the first frame's top left pixel.
TPalette PaletteOf(const std::vector<const TPixelBuffer*>& AFrames) {
  TPalette palette;
  for (const TPixelBuffer* frame : AFrames)
    for (int y = 0; y < frame->Height; ++y)
      for (int x = 0; x < frame->Width; ++x) {
        const TRGB c = frame->At(x, y);
        if (palette.Index.count(Key(c))) continue;
        palette.Index[Key(c)] = static_cast<int>(palette.Colours.size());
        palette.Colours.push_back(c);
      }
  // The writers hand over 256 entries whatever the picture uses. The padding stays out of Index,
  // so Of never returns a padded entry.
  if (palette.Colours.size() <= 256) {
    while (palette.Colours.size() < 256) palette.Colours.push_back({});
    return palette;
  }
  // One colour too many switches the whole palette, for all frames, to the fixed cube. Index stays
  // filled but is no longer consulted.
  palette.Cube = true;
  palette.Colours.clear();
  // The inverse of Of, with each field stretched to 0..255: entry 241 becomes (255,145,85), so
  // (255,128,64) comes back slightly changed.
  for (int i = 0; i < 256; ++i)
    palette.Colours.push_back({static_cast<uint8_t>((i >> 5) * 255 / 7), static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7),
                               static_cast<uint8_t>((i & 3) * 255 / 3)});
  return palette;
}

// ---------------------------------------------------------------------------
// PNG
// ---------------------------------------------------------------------------

void AppendPng(png_structp APng, png_bytep AData, png_size_t ALength) {
  static_cast<std::string*>(png_get_io_ptr(APng))->append(reinterpret_cast<const char*>(AData), ALength);
}
// Given no flush function, libpng would use its own, which takes the I/O pointer for a FILE; here
// it is a string.
void FlushNothing(png_structp) {}

// Rows of the picture in the layout the PNG kind stores.
std::vector<std::vector<uint8_t>> PngRows(const TPixelBuffer& P, const TPngOptions& O, const TPalette& APalette) {
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(P.Height));
  for (int y = 0; y < P.Height; ++y) {
    std::vector<uint8_t>& row = rows[static_cast<size_t>(y)];
    for (int x = 0; x < P.Width; ++x) {
      const TRGB c = P.At(x, y);
      switch (O.Kind) {
        case TPngKind::RGB: row.insert(row.end(), {c.R, c.G, c.B}); break;
        case TPngKind::RGBA: row.insert(row.end(), {c.R, c.G, c.B, O.Alpha}); break;
        // The weights add up to 1000 and the 500 rounds to nearest: pure red gives (76245 + 500) /
        // 1000 = 76.
        case TPngKind::Grey: row.push_back(static_cast<uint8_t>((c.R * 299 + c.G * 587 + c.B * 114 + 500) / 1000)); break;
        case TPngKind::Palette: row.push_back(static_cast<uint8_t>(APalette.Of(c))); break;
        // Writing a byte twice multiplies it by 257, so 0 stays 0 and 255 becomes 65535, the full
        // 16-bit range; the byte order makes no difference.
        case TPngKind::RGB16: row.insert(row.end(), {c.R, c.R, c.G, c.G, c.B, c.B}); break;
      }
    }
  }
  return rows;
}

}  // namespace

std::string EncodePng(const TPixelBuffer& Pixels, const TPngOptions& Options) {
  std::string out;
  const TPalette palette = PaletteOf({&Pixels});
  std::vector<std::vector<uint8_t>> rows = PngRows(Pixels, Options, palette);
  // These point into rows, which must stay unchanged until the image is written.
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here. The string and vectors are constructed before
  // this point, so the jump skips no destructor in this function, and the throw then releases
  // them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the test picture");
  }
  png_set_write_fn(png, &out, AppendPng, FlushNothing);
  int type = PNG_COLOR_TYPE_RGB, depth = 8;
  switch (Options.Kind) {
    case TPngKind::RGB: break;
    case TPngKind::RGBA: type = PNG_COLOR_TYPE_RGB_ALPHA; break;
    case TPngKind::Grey: type = PNG_COLOR_TYPE_GRAY; break;
    case TPngKind::Palette: type = PNG_COLOR_TYPE_PALETTE; break;
    case TPngKind::RGB16: depth = 16; break;
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(Pixels.Width), static_cast<png_uint_32>(Pixels.Height), depth,
               type, Options.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color colours[256];
  if (Options.Kind == TPngKind::Palette) {
    for (int i = 0; i < 256; ++i) colours[i] = {palette.Colours[i].R, palette.Colours[i].G, palette.Colours[i].B};
    png_set_PLTE(png, info, colours, 256);
  }
  png_write_info(png, info);
  if (Options.Interlaced) png_set_interlace_handling(png);
  // Takes complete rows in both modes; for an interlaced picture libpng picks out the pixels of
  // the passes itself.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---------------------------------------------------------------------------
// GIF
// ---------------------------------------------------------------------------

namespace {

// giflib takes a count smaller than ALength as a write error.
int AppendGif(GifFileType* AGif, const GifByteType* AData, int ALength) {
  static_cast<std::string*>(AGif->UserData)->append(reinterpret_cast<const char*>(AData), static_cast<size_t>(ALength));
  return ALength;
}

void PutFrame(GifFileType* AGif, const TPixelBuffer& P, const TPalette& APalette, const TGifOptions& O) {
  // The control block applies to the image that follows it, so it has to come before the
  // descriptor. Index 0 is the first pixel's colour in an exact palette, but in the cube it covers
  // every colour with R and G below 32 and B below 64.
  if (O.TransparentFirstColour) {
    GraphicsControlBlock control{};
    control.TransparentColor = 0;
    GifByteType bytes[4];
    const size_t length = EGifGCBToExtension(&control, bytes);
    EGifPutExtension(AGif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), bytes);
  }
  EGifPutImageDesc(AGif, 0, 0, P.Width, P.Height, O.Interlaced, nullptr);
  std::vector<int> order;
  if (O.Interlaced) {
    // giflib only sets the interlace flag and stores lines as they arrive, so they must be sent in
    // pass order. Ten rows go out as 0 8, 4, 2 6, 1 3 5 7 9.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < P.Height; y += kStep[pass]) order.push_back(y);
  } else {
    for (int y = 0; y < P.Height; ++y) order.push_back(y);
  }
  std::vector<GifPixelType> row(static_cast<size_t>(P.Width));
  for (int y : order) {
    for (int x = 0; x < P.Width; ++x) row[static_cast<size_t>(x)] = static_cast<GifPixelType>(APalette.Of(P.At(x, y)));
    EGifPutLine(AGif, row.data(), P.Width);
  }
}

}  // namespace

std::string EncodeGif(const TPixelBuffer& Pixels, const TGifOptions& Options) {
  std::vector<const TPixelBuffer*> frames{&Pixels};
  for (const TPixelBuffer& more : Options.MoreFrames) frames.push_back(&more);
  // One palette over all frames, because they are written without colour maps of their own and
  // rely on the global one.
  const TPalette palette = PaletteOf(frames);
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &error);
  if (gif == nullptr) throw std::runtime_error("giflib could not start the test picture");
  // Extension blocks such as the transparency control belong to GIF89a. The version goes out with
  // the screen descriptor, so it is chosen first.
  EGifSetGifVersion(gif, true);
  std::vector<GifColorType> colours;
  for (const TRGB& c : palette.Colours) colours.push_back({c.R, c.G, c.B});
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  EGifPutScreenDesc(gif, Pixels.Width, Pixels.Height, 8, 0, map);
  for (const TPixelBuffer* frame : frames) PutFrame(gif, *frame, palette, Options);
  // Writes the trailer and frees gif; the string is complete only after this.
  EGifCloseFile(gif, &error);
  // giflib works from its own copy of the map, so this one is still ours to free.
  GifFreeMapObject(map);
  return out;
}

// ---------------------------------------------------------------------------
// WebP
// ---------------------------------------------------------------------------

namespace {

std::vector<uint8_t> RGBA(const TPixelBuffer& P, uint8_t AAlpha) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(P.Width) * P.Height * 4);
  for (size_t i = 0; i < P.Pixels.size(); i += 3) out.insert(out.end(), {P.Pixels[i], P.Pixels[i + 1], P.Pixels[i + 2], AAlpha});
  return out;
}

std::string Animated(const TPixelBuffer& First, const TWebPOptions& O) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  // The canvas takes First's size, and libwebp accepts only frames of exactly that size.
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(First.Width, First.Height, &options);
  int timestamp = 0;
  std::vector<const TPixelBuffer*> frames{&First};
  for (const TPixelBuffer& more : O.MoreFrames) frames.push_back(&more);
  for (const TPixelBuffer* frame : frames) {
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = O.Lossless ? 1 : 0;
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = frame->Width;
    picture.height = frame->Height;
    picture.use_argb = 1;
    const std::vector<uint8_t> rgba = RGBA(*frame, O.Alpha);
    WebPPictureImportRGBA(&picture, rgba.data(), frame->Width * 4);
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  // A null frame marks the end of the last one: two frames start at 0 and 100 ms, and this call at
  // 200 gives the second its 100 ms.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

}  // namespace

std::string EncodeWebP(const TPixelBuffer& Pixels, const TWebPOptions& Options) {
  if (!Options.MoreFrames.empty()) return Animated(Pixels, Options);
  uint8_t* encoded = nullptr;
  size_t size = 0;
  // Only a picture that is not fully opaque takes the four-byte path; the row stride changes with
  // it, from Width * 3 to Width * 4.
  if (Options.Alpha < 255) {
    const std::vector<uint8_t> rgba = RGBA(Pixels, Options.Alpha);
    size = Options.Lossless ? WebPEncodeLosslessRGBA(rgba.data(), Pixels.Width, Pixels.Height, Pixels.Width * 4, &encoded)
                            : WebPEncodeRGBA(rgba.data(), Pixels.Width, Pixels.Height, Pixels.Width * 4, 90, &encoded);
  } else {
    size = Options.Lossless
               ? WebPEncodeLosslessRGB(Pixels.Pixels.data(), Pixels.Width, Pixels.Height, Pixels.Width * 3, &encoded)
               : WebPEncodeRGB(Pixels.Pixels.data(), Pixels.Width, Pixels.Height, Pixels.Width * 3, 90, &encoded);
  }
  // The one-call encoders report failure by returning a size of 0.
  if (size == 0) throw std::runtime_error("libwebp could not write the test picture");
  std::string out(reinterpret_cast<const char*>(encoded), size);
  WebPFree(encoded);
  return out;
}

}  // namespace gui_test
