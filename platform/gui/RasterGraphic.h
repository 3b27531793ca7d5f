// What the graphics of PNG, GIF and WebP pictures share: the compressed
// bytes are kept and the header read when the graphic is loaded, the picture
// is decoded whole by its library when first drawn and then averaged to the
// size it is drawn at. Transparent parts show the form's colour, as around
// the picture. Each format adds how its library reads the header and the
// pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/Graphics.h"

// What the decoders of these formats may take for a whole picture (pixels
// on their way, a frame's colour indexes, a lossless picture's working
// copy). Four bytes a pixel twice over for the largest picture within the
// size limit, so the limit refuses none of them and stops anything beyond.
inline constexpr int kRasterMaxDecoderMegabytes = kMaxPictureMegapixels * 8;

// The compressed bytes and the picture's size as the header gives it.
// Graphics that were assigned from one another share one of these; it never
// changes once built.
struct TRasterData {
  std::vector<uint8_t> Bytes;
  int Width = 0;
  int Height = 0;
};

// A decoded picture at its own size.
struct TRasterPicture {
  TPixelBuffer Pixels;
  // The data ended before the picture did; the rows that never came are
  // kMissingRowGrey.
  bool EndedEarly = false;
};

// What a format's decoder is held to.
struct TRasterLimits {
  int MaxMegapixels;
  int MaxDecoderMegabytes;
  bool operator==(const TRasterLimits&) const = default;
};

class TRasterGraphic : public TGraphic {
public:
  // Refusal limits (positive): a picture beyond them raises EInvalidGraphic
  // with a text saying so, before any memory is taken for its pixels. The
  // size is checked when the picture is loaded and again when it is
  // decoded, the decoder memory when it is decoded.
  int MaxMegapixels = kMaxPictureMegapixels;
  int MaxDecoderMegabytes = kRasterMaxDecoderMegabytes;

  TRasterGraphic();
  ~TRasterGraphic() override;

  bool Empty() const override { return data_ == nullptr; }
  int Width() const override { return data_ ? data_->Width : 0; }
  int Height() const override { return data_ ? data_->Height : 0; }

  // Data of another format, or a picture beyond MaxMegapixels, raises
  // EInvalidGraphic and leaves the graphic as it was.
  void LoadFromBytes(std::vector<uint8_t> ABytes) override;
  void SaveToStream(TStream& Stream) const override;
  // Draws stretched to Dest on the window layer's current drawing surface.
  // Damage is raised the first time only; a picture that ended early is
  // drawn and then raises EGraphicEndedEarly, once.
  void Draw(const TRect& Dest) override;
  // Draws the same picture into Canvas instead, clipped to it; needs no
  // display.
  void DrawTo(TPixelBuffer& Canvas, const TRect& Dest);

  // Shares Source's data and copies its limits when it is of the same
  // format.
  void Assign(const TPersistent* Source) override;

  // The picture decoded at its own size (24-bit, over the form's colour
  // where it is transparent); kept until the data or the limits change.
  // Raises EInvalidGraphic for data that turns out damaged or beyond the
  // limits.
  const TPixelBuffer& Bitmap();
  // Whether the data of the decoded picture ended early (false before the
  // first decode).
  bool EndedEarly() const;

  const std::shared_ptr<const TRasterData>& Data() const { return data_; }

protected:
  // The format's name in texts ("PNG").
  virtual const char* FormatName() const = 0;
  // Reads the picture's size from the header; raises EInvalidGraphic for
  // data that is not of the format.
  virtual void ReadSize(const std::vector<uint8_t>& ABytes, int& VWidth, int& VHeight) const = 0;
  // Decodes the whole picture, at most Limits allow; raises EInvalidGraphic
  // for damage, and reports data that ended early in the result instead.
  virtual TRasterPicture DecodePicture(const TRasterData& AData, const TRasterLimits& ALimits) const = 0;
  // True when Source is a graphic of the same format.
  virtual bool SameFormat(const TPersistent* Source) const = 0;

private:
  struct TDecoded;
  struct TDrawn;
  TRasterLimits CurrentLimits() const { return {MaxMegapixels, MaxDecoderMegabytes}; }
  // The picture at its own size, decoded when the limits changed.
  TDecoded& Decoded();
  TDrawnPicture& DrawnFor(const TRect& Dest);
  void Forget();

  std::shared_ptr<const TRasterData> data_;
  std::unique_ptr<TDecoded> decoded_;
  std::unique_ptr<TDrawn> drawn_;
};

// Limit checks and texts the formats share.
namespace raster {

// Raises EInvalidGraphic "%s picture too large: %d x %d pixels (limit %d
// megapixels)" when Width x Height is beyond MaxMegapixels.
void CheckSize(const char* AFormat, int64_t AWidth, int64_t AHeight, int AMaxMegapixels);
// Raises EInvalidGraphic "%s picture needs more decoder memory than the
// limit of %d MB" when ABytes is beyond AMaxDecoderMegabytes.
void CheckDecoderMemory(const char* AFormat, uint64_t ABytes, int AMaxDecoderMegabytes);
// Raises EInvalidGraphic "%s error: %s" with the library's own text.
[[noreturn]] void RaiseDecoderError(const char* AFormat, const std::string& AText);

// The colour transparent parts are drawn in: the form's.
TRGB Backdrop();
// A 24-bit buffer of the size, every pixel kMissingRowGrey; raises
// EOutOfMemory when it does not fit.
TPixelBuffer GreyPixels(int AWidth, int AHeight);
// Puts an RGBA pixel over the backdrop into Out (3 bytes).
inline void Composite(const uint8_t* RGBA, const TRGB& Back, uint8_t* Out) {
  const unsigned a = RGBA[3], rest = 255 - a;
  Out[0] = static_cast<uint8_t>((RGBA[0] * a + Back.R * rest + 127) / 255);
  Out[1] = static_cast<uint8_t>((RGBA[1] * a + Back.G * rest + 127) / 255);
  Out[2] = static_cast<uint8_t>((RGBA[2] * a + Back.B * rest + 127) / 255);
}

}  // namespace raster
