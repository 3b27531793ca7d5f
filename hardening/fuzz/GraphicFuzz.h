// What the fuzz targets of the graphics share: drawing into an off-screen
// pixel buffer and its rules. And the whole target of the PNG, GIF and WebP
// graphics, as the viewer uses them, without a display: load from the
// bytes, decode, and draw stretched, once at the size of a picture area and
// once into a small area.
//
// Input: a settings byte (bit 0: draw the small area first), then the file.
//
// The graphic's limits are set lower than a fresh graphic has them, so the
// largest pictures it accepts still decode quickly under the sanitizers;
// the limits' checks are the same.
//
// Rules: loading and decoding raise nothing but the graphic's own errors
// (and EOutOfMemory); a failed load leaves the graphic empty; a loaded
// picture is within the size limit; the decoded picture has the size the
// header gave and exactly that many pixels; drawing stays inside its area;
// a picture that ended early says so once, not on every drawing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hardening/fuzz/FuzzInput.h"
#include "platform/gui/RasterGraphic.h"

namespace fuzzing {

constexpr int kRasterMaxMegapixels = 4;
constexpr int kCanvasWidth = 420;
constexpr int kCanvasHeight = 280;
// A picture area with a margin around it, and an area small enough that
// most pictures are decoded at a reduced scale for it.
inline const TRect kPictureArea = Rect(7, 5, 400, 262);
inline const TRect kSmallArea = Rect(3, 2, 10, 7);

inline bool HoldsExactly(const TPixelBuffer& APixels, int AWidth, int AHeight) {
  return APixels.Width == AWidth && APixels.Height == AHeight &&
         APixels.Pixels.size() == static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 3;
}

// Every pixel of the canvas outside AArea is still black.
inline bool OnlyInside(const TPixelBuffer& ACanvas, const TRect& AArea) {
  for (int y = 0; y < ACanvas.Height; ++y)
    for (int x = 0; x < ACanvas.Width; ++x) {
      if (y >= AArea.Top && y < AArea.Bottom && x >= AArea.Left && x < AArea.Right) continue;
      const size_t at = (static_cast<size_t>(y) * ACanvas.Width + x) * 3;
      if (ACanvas.Pixels[at] != 0 || ACanvas.Pixels[at + 1] != 0 || ACanvas.Pixels[at + 2] != 0) return false;
    }
  return true;
}

// Draws twice into a fresh canvas and checks the drawing's rules: the
// canvas keeps its size, nothing lands outside the area, and a picture that
// ended early says so once, not on every drawing.
template <class TGraphicClass>
void DrawTwiceAndCheck(TGraphicClass& AGraphic, const TRect& AArea) {
  TPixelBuffer canvas;
  canvas.Width = kCanvasWidth;
  canvas.Height = kCanvasHeight;
  canvas.Pixels.assign(static_cast<size_t>(canvas.Width) * canvas.Height * 3, 0);
  int notices = 0;
  for (int i = 0; i < 2; ++i) {
    try {
      AGraphic.DrawTo(canvas, AArea);
    } catch (const EGraphicEndedEarly&) {
      ++notices;
    }
  }
  Check(HoldsExactly(canvas, kCanvasWidth, kCanvasHeight), "drawing changed the canvas's size");
  Check(OnlyInside(canvas, AArea), "drawing went outside the area");
  Check(notices <= 1, "the data ended early, said twice");
}

template <class TGraphicClass>
int FuzzRasterGraphic(const uint8_t* AData, size_t ASize) {
  TFuzzInput input(AData, ASize);
  const uint8_t settings = input.Byte();
  const std::string_view file = input.Rest();

  TGraphicClass graphic;
  graphic.MaxMegapixels = kRasterMaxMegapixels;
  graphic.MaxDecoderMegabytes = kRasterMaxMegapixels * 8;
  try {
    graphic.LoadFromBytes(std::vector<uint8_t>(file.begin(), file.end()));
  } catch (const EInvalidGraphic&) {
    Check(graphic.Empty(), "a failed load changed the graphic");
    return 0;
  } catch (const EOutOfMemory&) {
    return 0;
  }
  Check(!graphic.Empty(), "a load without error left the graphic empty");
  Check(static_cast<int64_t>(graphic.Width()) * graphic.Height() <= int64_t{kRasterMaxMegapixels} * 1000000,
        "a picture beyond the size limit was loaded");
  try {
    const TRect& first = settings & 1 ? kSmallArea : kPictureArea;
    const TRect& second = settings & 1 ? kPictureArea : kSmallArea;
    DrawTwiceAndCheck(graphic, first);
    DrawTwiceAndCheck(graphic, second);
    const TPixelBuffer& picture = graphic.Bitmap();
    if (!HoldsExactly(picture, graphic.Width(), graphic.Height()))
      Fail("the decoded picture is " + std::to_string(picture.Width) + "x" + std::to_string(picture.Height) +
           " with " + std::to_string(picture.Pixels.size()) + " bytes for a header of " +
           std::to_string(graphic.Width()) + "x" + std::to_string(graphic.Height()));
  } catch (const EInvalidGraphic&) {
    // Damage, or a picture beyond the limits, found while decoding.
  } catch (const EOutOfMemory&) {
    // The pixels did not fit in memory.
  }
  return 0;
}

}  // namespace fuzzing
