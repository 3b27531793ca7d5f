// Pictures the project makes itself: the sample the picture server offers
// and the test patterns, encoded as JPEG with libjpeg.
#pragma once

#include <string>

#include "platform/gui/Graphics.h"

namespace pixfetch_sample {

// The colours of the four quadrants of the test pattern.
inline constexpr TRGB kTopLeft{220, 30, 30};
inline constexpr TRGB kTopRight{30, 190, 40};
inline constexpr TRGB kBottomLeft{30, 50, 210};
inline constexpr TRGB kBottomRight{240, 220, 40};

// A picture split into four plain quadrants of the colours above.
TPixelBuffer QuadrantPixels(int Width, int Height);
std::string QuadrantJpeg(int Width, int Height);

// The sample landscape the picture server offers (512 x 384).
TPixelBuffer SamplePixels();
std::string SampleJpeg();

}  // namespace pixfetch_sample
