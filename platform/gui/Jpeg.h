// The JPEG graphic: keeps the compressed data, reads the header when loaded,
// and decodes with libjpeg when it is drawn, at the size it is drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/Graphics.h"

// Raised with libjpeg's own text ("Not a JPEG file: starts with 0x89 0x50")
// and its message number in ErrorCode; and for a picture the graphic refuses
// to decode (too large, too many scans), with its own text and ErrorCode 0.
class EJPEG : public EInvalidGraphic {
public:
  using EInvalidGraphic::EInvalidGraphic;
  int ErrorCode = 0;
};

enum TJPEGScale { jsFullSize, jsHalf, jsQuarter, jsEighth };
enum TJPEGPerformance { jpBestQuality, jpBestSpeed };
enum TJPEGPixelFormat { jf24Bit, jf8Bit };

// The largest picture a fresh graphic decodes: width times height of the
// stored picture, whatever the decoding scale, since libjpeg works at full
// size before it scales.
inline constexpr int kJPEGMaxMegapixels = kMaxPictureMegapixels;
// What libjpeg may take for its whole-picture buffers (a progressive
// picture's coefficients, the two-pass palette's buffer). The most a picture
// within the size limit needs is 8 bytes a pixel of coefficients (four
// components at 16 bits) plus 3 for the palette pass, so the limit refuses
// none of them and stops anything libjpeg would take beyond.
inline constexpr int kJPEGMaxDecoderMegabytes = kJPEGMaxMegapixels * 12;
// Progressive pictures have some ten scans; each further one makes the
// decoder walk the whole picture again, so a file of thousands of tiny scans
// would keep it busy for minutes.
inline constexpr int kJPEGMaxScans = 500;

// The compressed bytes and what the header says about them. Graphics that
// were assigned from one another share one of these; it never changes once
// built.
struct TJPEGData {
  std::vector<uint8_t> Bytes;
  // The picture's size as shown, upright: for Exif orientations 5 to 8 the
  // stored picture's rows become columns.
  int Width = 0;
  int Height = 0;
  int Components = 0;
  bool Grayscale = false;
  // Exif orientation, 1 to 8 (1 when the picture carries none): how the
  // stored pixels are turned and mirrored to show the picture upright.
  int Orientation = 1;
};

class TJPEGImage : public TGraphic {
public:
  TJPEGImage();
  ~TJPEGImage() override;

  // Decoding settings, as a fresh graphic has them.
  TJPEGScale Scale = jsFullSize;
  bool Grayscale = false;
  TJPEGPerformance Performance = jpBestQuality;
  bool Smoothing = true;
  bool ProgressiveDisplay = false;
  TJPEGPixelFormat PixelFormat = jf24Bit;
  // Refusal limits (positive): a picture beyond them raises EJPEG with a
  // text saying so, before any memory is taken for its pixels. The size is
  // checked when the picture is loaded and again when it is decoded; the
  // decoder memory (at least 1 MB) while libjpeg sets up its buffers.
  int MaxMegapixels = kJPEGMaxMegapixels;
  int MaxDecoderMegabytes = kJPEGMaxDecoderMegabytes;

  bool Empty() const override { return data_ == nullptr; }
  int Width() const override { return data_ ? data_->Width : 0; }
  int Height() const override { return data_ ? data_->Height : 0; }

  // Takes the bytes and reads the header. Data that is not a JPEG, or a
  // picture beyond MaxMegapixels, raises EJPEG and leaves the graphic as it
  // was.
  void LoadFromBytes(std::vector<uint8_t> ABytes) override;
  void SaveToStream(TStream& Stream) const override;
  // Draws on the window layer's current drawing surface, stretched to Dest:
  // decoded at the smallest of libjpeg's scales (an eighth to the whole, in
  // eighths, at most what Scale allows) that covers Dest, then averaged
  // down to its exact size. Damage is raised the first time only; a picture
  // that ended early is drawn and then raises EGraphicEndedEarly, once.
  void Draw(const TRect& Dest) override;
  // Draws the same picture into Canvas instead, clipped to it; needs no
  // display. Damage is reported as Draw reports it.
  void DrawTo(TPixelBuffer& Canvas, const TRect& Dest);
  std::unique_ptr<TGraphic> NewEmpty() const override { return std::make_unique<TJPEGImage>(); }

  // Shares Source's data and copies its decoding settings.
  void Assign(const TPersistent* Source) override;

  // The decoded picture with the current settings, upright (24-bit pixels;
  // an 8-bit decode is expanded through its palette). Decoding happens on
  // first use and is kept until data or settings change. Raises EJPEG for
  // data that turns out damaged or beyond the limits.
  const TPixelBuffer& Bitmap();
  // Forgets the decoded pictures, so the next draw decodes afresh.
  void DIBNeeded();

  const std::shared_ptr<const TJPEGData>& Data() const { return data_; }

private:
  struct TDecoded;
  struct TDrawn;
  struct TDecodeNotes {
    bool EndedEarly = false;
  };
  struct TDecodeKey {
    TJPEGScale Scale;
    bool Grayscale;
    TJPEGPerformance Performance;
    bool Smoothing;
    bool EightBit;
    int MaxMegapixels;
    int MaxDecoderMegabytes;
    bool operator==(const TDecodeKey&) const = default;
  };
  TDecodeKey CurrentKey() const;
  // The picture decoded with Key's settings at Eighths / 8 of its stored
  // size, or the error that stopped it; Notes, when given, learns whether
  // the data ended early.
  std::shared_ptr<TDecoded> Decode(const TDecodeKey& Key, unsigned Eighths, TDecodeNotes* Notes) const;
  TDrawnPicture DecodeForArea(const TDecodeKey& Key, int AWidth, int AHeight) const;
  // The picture for drawing into Dest, decoded when the size or the
  // settings changed.
  TDrawnPicture& DrawnFor(const TRect& Dest);

  std::shared_ptr<const TJPEGData> data_;
  std::shared_ptr<TDecoded> decoded_;
  std::unique_ptr<TDrawn> drawn_;
};

// The orientation (1 to 8) that an Exif APP1 segment records in its first
// picture directory; 1 when the segment records none or cannot be read.
// Segment is the marker's payload, starting with "Exif\0\0". Reads only
// inside Segment, whatever its offsets and counts say.
int ReadExifOrientation(const uint8_t* Segment, size_t Size);

// ---------------------------------------------------------------------------
// Encoding (for the sample and test pictures; the viewer itself only decodes)
// ---------------------------------------------------------------------------

enum TJPEGColorSpace { jcYCbCr, jcGrayscale, jcCMYK, jcYCCK };

// One marker written after the header, such as an Exif APP1 segment.
struct TJPEGMarker {
  int Code = 0;  // 0xE0 + n for APPn
  std::string Data;
};

// How EncodeJPEG writes a picture; the defaults give a baseline YCbCr JPEG.
struct TJPEGEncoding {
  int Quality = 92;  // 1..100
  TJPEGColorSpace ColorSpace = jcYCbCr;
  // CMYK only: write Adobe's marker, and with it the inks inverted (255 for
  // no ink), as Adobe's programs store them. YCCK always carries the marker
  // and inverted inks.
  bool AdobeMarker = true;
  bool Progressive = false;
  int RestartInterval = 0;  // MCUs between restart markers; 0 for none
  bool Arithmetic = false;
  // The first component's sampling factors against 1 x 1 for the others:
  // 2 x 2 is 4:2:0, 2 x 1 is 4:2:2, 1 x 1 is 4:4:4.
  int LumaH = 2, LumaV = 2;
  std::vector<TJPEGMarker> Markers;
};

// Encodes 24-bit pixels; for the CMYK spaces each pixel's inks are the
// plainest ones that print its colour (black for what the three share).
std::string EncodeJPEG(const TPixelBuffer& Pixels, const TJPEGEncoding& Encoding);

// The scale a drawing decodes a stored picture at, for an area (both as
// they are stored, unturned): the smallest of libjpeg's, Eighths / 8 for
// Eighths from 1 up to what AMost allows (8 for full size, 4 for half...),
// whose output is at least as large as the area both ways; the largest
// allowed when none is.
unsigned JPEGEighthsToCover(int64_t StoredWidth, int64_t StoredHeight, int AreaWidth, int AreaHeight, TJPEGScale AMost);
inline std::string EncodeJPEG(const TPixelBuffer& Pixels, int Quality) {
  TJPEGEncoding encoding;
  encoding.Quality = Quality;
  return EncodeJPEG(Pixels, encoding);
}
