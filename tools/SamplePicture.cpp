#include "tools/SamplePicture.h"

#include <cmath>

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
