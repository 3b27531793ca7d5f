// libFuzzer target: the JPEG graphic as the viewer uses it, without a
// display: load from a memory stream, decode with the settings the input
// chooses, and stretch the picture into an off-screen pixel buffer the size
// of a picture area.
//
// Input: a settings byte (bits 0-1 the scale, bit 2 grey, bit 3 speed over
// quality, bit 4 no smoothing, bit 5 8-bit pixels), then the JPEG bytes.
//
// libjpeg's own memory limit (JPEGMEM) bounds what the decoder allocates
// for itself. The pixel buffer of the decoded picture is the graphic's, and
// the graphic has no size limit of its own yet, so pictures whose header
// names more than kMaxPixels are loaded but not decoded here.
//
// Rules: loading and decoding raise nothing but the graphic's own errors;
// a decoded picture has the size its header and scale give, and its pixel
// buffer holds exactly that many pixels; so does the stretched copy.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hardening/fuzz/FuzzInput.h"
#include "platform/Streams.h"
#include "platform/gui/Jpeg.h"

namespace {

constexpr int64_t kMaxPixels = 4096 * 4096;
// The picture area the viewer stretches into.
constexpr int kAreaWidth = 393;
constexpr int kAreaHeight = 257;

bool HoldsExactly(const TPixelBuffer& APixels, int AWidth, int AHeight) {
  return APixels.Width == AWidth && APixels.Height == AHeight &&
         APixels.Pixels.size() == static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 3;
}

// The output size libjpeg gives for a scale of 1/ADenominator: rounded up.
int Scaled(int ASize, int ADenominator) { return (ASize + ADenominator - 1) / ADenominator; }

// libjpeg reads JPEGMEM whenever a decoder is created; a limit the caller
// has set already stands.
bool SetDecoderMemoryLimit() { return setenv("JPEGMEM", "256M", 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  static const bool limited = SetDecoderMemoryLimit();
  (void)limited;
  fuzzing::TFuzzInput input(AData, ASize);
  const uint8_t settings = input.Byte();
  const std::string_view bytes = input.Rest();

  TJPEGImage jpeg;
  jpeg.Scale = static_cast<TJPEGScale>(settings & 3);
  jpeg.Grayscale = settings & 4;
  jpeg.Performance = settings & 8 ? jpBestSpeed : jpBestQuality;
  jpeg.Smoothing = !(settings & 16);
  jpeg.PixelFormat = settings & 32 ? jf8Bit : jf24Bit;

  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  try {
    jpeg.LoadFromStream(stream);
  } catch (const EInvalidGraphic&) {
    fuzzing::Check(jpeg.Empty(), "a failed load changed the graphic");
    return 0;
  }
  fuzzing::Check(!jpeg.Empty(), "a load without error left the graphic empty");
  if (static_cast<int64_t>(jpeg.Width()) * jpeg.Height() > kMaxPixels) return 0;

  const int denominator = 1 << (settings & 3);
  try {
    const TPixelBuffer& picture = jpeg.Bitmap();
    if (!HoldsExactly(picture, Scaled(jpeg.Width(), denominator), Scaled(jpeg.Height(), denominator)))
      fuzzing::Fail("the decoded picture is " + std::to_string(picture.Width) + "x" +
                    std::to_string(picture.Height) + " with " + std::to_string(picture.Pixels.size()) +
                    " bytes for a header of " + std::to_string(jpeg.Width()) + "x" + std::to_string(jpeg.Height()));
    const TPixelBuffer area = picture.Scaled(kAreaWidth, kAreaHeight);
    fuzzing::Check(HoldsExactly(area, kAreaWidth, kAreaHeight), "the stretched picture has the wrong size");
  } catch (const EInvalidGraphic&) {
    // Damaged data, found while decoding.
  } catch (const EOutOfMemory&) {
    // The decoder's own memory limit.
  }
  return 0;
}
