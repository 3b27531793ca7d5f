#include "tools/SamplePicture.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "platform/gui/Jpeg.h"

namespace pixfetch_sample {

namespace {

constexpr int kSampleWidth = 512;
constexpr int kSampleHeight = 384;
constexpr int kQuality = 92;

void Put(TPixelBuffer& P, int X, int Y, TRGB C) {
  const size_t i = (static_cast<size_t>(Y) * static_cast<size_t>(P.Width) + static_cast<size_t>(X)) * 3;
  P.Pixels[i] = C.R;
  P.Pixels[i + 1] = C.G;
  P.Pixels[i + 2] = C.B;
}

TPixelBuffer Blank(int Width, int Height) {
  TPixelBuffer p;
  p.Width = Width;
  p.Height = Height;
  p.Pixels.assign(static_cast<size_t>(Width) * static_cast<size_t>(Height) * 3, 0);
  return p;
}

uint8_t Mix(uint8_t A, uint8_t B, double T) { return static_cast<uint8_t>(std::lround(A + (B - A) * T)); }
TRGB Mix(TRGB A, TRGB B, double T) { return {Mix(A.R, B.R, T), Mix(A.G, B.G, T), Mix(A.B, B.B, T)}; }

}  // namespace

TPixelBuffer QuadrantPixels(int Width, int Height) {
  TPixelBuffer p = Blank(Width, Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const bool left = x < Width / 2, top = y < Height / 2;
      Put(p, x, y, top ? (left ? kTopLeft : kTopRight) : (left ? kBottomLeft : kBottomRight));
    }
  return p;
}

std::string QuadrantJpeg(int Width, int Height) { return EncodeJPEG(QuadrantPixels(Width, Height), kQuality); }

std::string QuadrantJpeg(int Width, int Height, const TJPEGEncoding& Encoding) {
  return EncodeJPEG(QuadrantPixels(Width, Height), Encoding);
}

std::string ExifOrientationSegment(int Orientation, bool BigEndian) {
  std::string out("Exif\0\0", 6);
  auto u16 = [&](unsigned V) {
    const char hi = static_cast<char>((V >> 8) & 0xFF), lo = static_cast<char>(V & 0xFF);
    out += BigEndian ? hi : lo;
    out += BigEndian ? lo : hi;
  };
  auto u32 = [&](uint32_t V) {
    if (BigEndian) {
      u16(V >> 16);
      u16(V & 0xFFFF);
    } else {
      u16(V & 0xFFFF);
      u16(V >> 16);
    }
  };
  out += BigEndian ? "MM" : "II";
  u16(42);
  u32(8);        // the first directory follows the header
  u16(1);        // one entry:
  u16(0x0112);   //   orientation
  u16(3);        //   SHORT
  u32(1);        //   one value,
  u16(static_cast<unsigned>(Orientation));
  u16(0);        //   left-justified in the four value bytes
  u32(0);        // no further directory
  return out;
}

namespace {

// The three plain moves every orientation is made of, each reading the
// source pixel for every target pixel.
template <typename F>
TPixelBuffer Remapped(const TPixelBuffer& P, int Width, int Height, F SourceOf) {
  TPixelBuffer out = Blank(Width, Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      const auto [sx, sy] = SourceOf(x, y);
      Put(out, x, y, P.At(sx, sy));
    }
  return out;
}
TPixelBuffer MirroredLeftRight(const TPixelBuffer& P) {
  return Remapped(P, P.Width, P.Height, [&](int X, int Y) { return std::pair{P.Width - 1 - X, Y}; });
}
TPixelBuffer MirroredTopBottom(const TPixelBuffer& P) {
  return Remapped(P, P.Width, P.Height, [&](int X, int Y) { return std::pair{X, P.Height - 1 - Y}; });
}
TPixelBuffer Transposed(const TPixelBuffer& P) {
  return Remapped(P, P.Height, P.Width, [](int X, int Y) { return std::pair{Y, X}; });
}

}  // namespace

TPixelBuffer StoredForOrientation(const TPixelBuffer& Upright, int Orientation) {
  // The viewer undoes what the camera did; the camera's move is the inverse
  // of the viewer's: a quarter turn the other way for 6 and 8, the move
  // itself for the mirrorings and the half turn.
  switch (Orientation) {
    case 2: return MirroredLeftRight(Upright);
    case 3: return MirroredTopBottom(MirroredLeftRight(Upright));
    case 4: return MirroredTopBottom(Upright);
    case 5: return Transposed(Upright);
    case 6: return MirroredTopBottom(Transposed(Upright));   // a quarter turn anticlockwise
    case 7: return MirroredTopBottom(MirroredLeftRight(Transposed(Upright)));
    case 8: return MirroredLeftRight(Transposed(Upright));   // a quarter turn clockwise
    default: return Upright;
  }
}

std::string OrientedQuadrantJpeg(int Width, int Height, int Orientation, bool BigEndian, TJPEGEncoding Encoding) {
  Encoding.Markers.push_back({0xE1, ExifOrientationSegment(Orientation, BigEndian)});
  return EncodeJPEG(StoredForOrientation(QuadrantPixels(Width, Height), Orientation), Encoding);
}

TPixelBuffer SamplePixels() {
  // A sky that lightens towards the horizon, a sun, and two rows of hills.
  const TRGB skyTop{40, 90, 200}, skyLow{170, 210, 250}, sun{255, 215, 60};
  const TRGB farHill{70, 140, 80}, nearHill{40, 110, 40}, nearLow{25, 70, 25};
  TPixelBuffer p = Blank(kSampleWidth, kSampleHeight);
  for (int y = 0; y < kSampleHeight; ++y) {
    for (int x = 0; x < kSampleWidth; ++x) {
      const double fx = static_cast<double>(x) / kSampleWidth;
      const double farLine = 230 + 25 * std::sin(fx * 6.2 + 0.5);
      const double nearLine = 285 + 20 * std::sin(fx * 9.1 + 2.0);
      const double dx = x - 380.0, dy = y - 95.0;
      TRGB c;
      if (y >= nearLine) c = Mix(nearHill, nearLow, (y - nearLine) / (kSampleHeight - nearLine + 1));
      else if (y >= farLine) c = farHill;
      else if (dx * dx + dy * dy <= 45.0 * 45.0) c = sun;
      else c = Mix(skyTop, skyLow, static_cast<double>(y) / 260.0);
      Put(p, x, y, c);
    }
  }
  return p;
}

std::string SampleJpeg() { return EncodeJPEG(SamplePixels(), kQuality); }

}  // namespace pixfetch_sample
