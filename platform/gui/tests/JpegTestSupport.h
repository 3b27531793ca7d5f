// Helpers for the JPEG graphic's tests: loading bytes, a picture damaged
// past its header, and the check that a decoded picture shows the sample's
// four quadrant colours where they belong.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/Streams.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/Jpeg.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "tools/SamplePicture.h"

namespace gui_test {

inline void Load(TJPEGImage& Image, const std::string& Bytes) {
  TStringStream stream(Bytes);
  Image.LoadFromStream(stream);
}

// What loading the bytes into a fresh JPEG graphic raises, or "".
inline std::string MessageOfLoad(const std::string& Bytes) {
  TJPEGImage image;
  try {
    Load(image, Bytes);
  } catch (const EJPEG& E) {
    return E.Message();
  }
  return "";
}

// The good picture with its end marker replaced by a second frame header: the
// header reads fine, the damage shows only when the picture is decoded.
inline std::string DamagedAfterHeader(const std::string& Good) {
  return Good.substr(0, Good.size() - 2) + std::string("\xFF\xC0\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00", 13);
}

inline TRGB Gray(TRGB C) {
  const auto y = static_cast<uint8_t>((C.R * 299 + C.G * 587 + C.B * 114 + 500) / 1000);
  return {y, y, y};
}

// The mean colour of the square of side 2 * Radius + 1 around X, Y: what a
// dithered picture looks like from a step back.
inline TRGB MeanAround(const TPixelBuffer& P, int X, int Y, int Radius) {
  int sum[3] = {0, 0, 0}, n = 0;
  for (int y = Y - Radius; y <= Y + Radius; ++y)
    for (int x = X - Radius; x <= X + Radius; ++x, ++n) {
      const TRGB c = P.At(x, y);
      sum[0] += c.R;
      sum[1] += c.G;
      sum[2] += c.B;
    }
  return {static_cast<uint8_t>(sum[0] / n), static_cast<uint8_t>(sum[1] / n), static_cast<uint8_t>(sum[2] / n)};
}

// The sample's quadrant colours, upright, at the middle of each quadrant
// (in gray when AsGray, and averaged over a square of side 2 * Radius + 1
// for a dithered picture).
inline void ExpectQuadrants(const TPixelBuffer& P, const std::string& Name, bool AsGray = false, int Radius = 0) {
  namespace sample = pixfetch_sample;
  const struct {
    int X, Y;
    TRGB Colour;
  } probes[] = {{P.Width / 4, P.Height / 4, sample::kTopLeft},
                {P.Width * 3 / 4, P.Height / 4, sample::kTopRight},
                {P.Width / 4, P.Height * 3 / 4, sample::kBottomLeft},
                {P.Width * 3 / 4, P.Height * 3 / 4, sample::kBottomRight}};
  for (const auto& p : probes) {
    const TRGB want = AsGray ? Gray(p.Colour) : p.Colour;
    const TRGB got = MeanAround(P, p.X, p.Y, Radius);
    EXPECT_TRUE(Near(got, want)) << Name << " at " << p.X << "," << p.Y << ": " << Describe(got) << " instead of "
                                 << Describe(want);
    if (AsGray) {
      EXPECT_TRUE(got.R == got.G && got.G == got.B) << Name << ": " << Describe(got);
    }
  }
}

}  // namespace gui_test
