// Pictures of the formats beside JPEG, made for the tests with the
// libraries' own encoders: PNG (libpng), GIF (giflib) and WebP (libwebp),
// from 24-bit pixels, with the variants the decoders must handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/Graphics.h"

namespace gui_test {

enum class TPngKind { RGB, RGBA, Grey, Palette, RGB16 };

struct TPngOptions {
  TPngKind Kind = TPngKind::RGB;
  bool Interlaced = false;
  // RGBA only: the alpha of every pixel.
  uint8_t Alpha = 255;
};
std::string EncodePng(const TPixelBuffer& Pixels, const TPngOptions& Options = {});

struct TGifOptions {
  bool Interlaced = false;
  // The palette index of this colour is written as see-through, when set.
  bool TransparentFirstColour = false;
  // Further frames after the first, each of the first frame's size.
  std::vector<TPixelBuffer> MoreFrames;
};
// The picture through a palette of its distinct colours (at most 256), or
// of 3-3-2 bits of red, green and blue when it has more.
std::string EncodeGif(const TPixelBuffer& Pixels, const TGifOptions& Options = {});

struct TWebPOptions {
  bool Lossless = false;
  // The alpha of every pixel; below 255 writes an RGBA picture.
  uint8_t Alpha = 255;
  // Further frames of an animation after the first.
  std::vector<TPixelBuffer> MoreFrames;
};
std::string EncodeWebP(const TPixelBuffer& Pixels, const TWebPOptions& Options = {});

}  // namespace gui_test
