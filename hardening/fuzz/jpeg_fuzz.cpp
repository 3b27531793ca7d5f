// libFuzzer target: the JPEG graphic as the viewer uses it, without a
// display: load from a memory stream, decode with the settings the input
// chooses (an eighth through the reader of the blocks' means), and draw
// stretched into an off-screen pixel buffer, at the size of a picture area
// and into a small area (decoded at a reduced scale, then averaged down).
//
// Input: a settings byte (bits 0-1 the scale, bit 2 grey, bit 3 speed over
// quality, bit 4 no smoothing, bit 5 8-bit pixels), then the JPEG bytes.
//
// The graphic's limits are set lower than a fresh graphic has them (the
// picture size, and with it what libjpeg may take for its own buffers), so
// the largest pictures it accepts still decode quickly under the
// sanitizers; the limits' checks are the same.
//
// Rules: loading and decoding raise nothing but the graphic's own errors; a
// failed load leaves the graphic empty; a decoded picture has the size its
// header and scale give and a pixel buffer of exactly that many pixels; the
// drawing stays inside its area; a picture that ended early says so once.
#include <cstdint>
#include <string>

#include "hardening/fuzz/FuzzInput.h"
#include "hardening/fuzz/GraphicFuzz.h"
#include "platform/Streams.h"
#include "platform/gui/Jpeg.h"

namespace {

constexpr int kMaxMegapixels = 16;

// The output size libjpeg gives for a scale of 1/ADenominator: rounded up.
int Scaled(int ASize, int ADenominator) { return (ASize + ADenominator - 1) / ADenominator; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  fuzzing::TFuzzInput input(AData, ASize);
  const uint8_t settings = input.Byte();
  const std::string_view bytes = input.Rest();

  TJPEGImage jpeg;
  jpeg.Scale = static_cast<TJPEGScale>(settings & 3);
  jpeg.Grayscale = settings & 4;
  jpeg.Performance = settings & 8 ? jpBestSpeed : jpBestQuality;
  jpeg.Smoothing = !(settings & 16);
  jpeg.PixelFormat = settings & 32 ? jf8Bit : jf24Bit;
  jpeg.MaxMegapixels = kMaxMegapixels;
  jpeg.MaxDecoderMegabytes = kMaxMegapixels * 12;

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
  fuzzing::Check(static_cast<int64_t>(jpeg.Width()) * jpeg.Height() <= int64_t{kMaxMegapixels} * 1000000,
                 "a picture beyond the size limit was loaded");

  const int denominator = 1 << (settings & 3);
  try {
    const TPixelBuffer& picture = jpeg.Bitmap();
    if (!fuzzing::HoldsExactly(picture, Scaled(jpeg.Width(), denominator), Scaled(jpeg.Height(), denominator)))
      fuzzing::Fail("the decoded picture is " + std::to_string(picture.Width) + "x" +
                    std::to_string(picture.Height) + " with " + std::to_string(picture.Pixels.size()) +
                    " bytes for a header of " + std::to_string(jpeg.Width()) + "x" + std::to_string(jpeg.Height()));
    fuzzing::DrawTwiceAndCheck(jpeg, fuzzing::kPictureArea);
    fuzzing::DrawTwiceAndCheck(jpeg, fuzzing::kSmallArea);
  } catch (const EInvalidGraphic&) {
    // Damaged data, or a picture beyond the limits, found while decoding.
  } catch (const EOutOfMemory&) {
    // The pixels did not fit in memory.
  }
  return 0;
}
