// Pictures the project makes itself: the sample the picture server offers
// and the test patterns, encoded as JPEG with libjpeg.
#pragma once

#include <string>

#include "platform/gui/Graphics.h"
#include "platform/gui/Jpeg.h"

namespace pixfetch_sample {

// The colours of the four quadrants of the test pattern.
inline constexpr TRGB kTopLeft{220, 30, 30};
inline constexpr TRGB kTopRight{30, 190, 40};
inline constexpr TRGB kBottomLeft{30, 50, 210};
inline constexpr TRGB kBottomRight{240, 220, 40};

// A picture split into four plain quadrants of the colours above.
TPixelBuffer QuadrantPixels(int Width, int Height);
std::string QuadrantJpeg(int Width, int Height);
// The same, written the given way (colour space, progressive, restarts...).
std::string QuadrantJpeg(int Width, int Height, const TJPEGEncoding& Encoding);

// The payload of an Exif APP1 marker that records Orientation (even values
// outside 1..8), in little- or big-endian TIFF: "Exif\0\0", the TIFF header
// and one directory with the one entry.
std::string ExifOrientationSegment(int Orientation, bool BigEndian);
// What a camera stores for a scene that looks like Upright when it records
// Orientation: the pixels as the sensor saw them, turned or mirrored.
TPixelBuffer StoredForOrientation(const TPixelBuffer& Upright, int Orientation);
// The quadrant picture that shows Width x Height upright when its Exif
// orientation is honoured: stored turned as Orientation says, with the tag.
std::string OrientedQuadrantJpeg(int Width, int Height, int Orientation, bool BigEndian = false,
                                 TJPEGEncoding Encoding = {});

// The sample landscape the picture server offers (512 x 384).
TPixelBuffer SamplePixels();
std::string SampleJpeg();

}  // namespace pixfetch_sample
