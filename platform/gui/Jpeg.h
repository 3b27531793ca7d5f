// The JPEG graphic: keeps the compressed data, reads the header when loaded,
// and decodes with libjpeg when it is drawn.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/Graphics.h"

// Raised with the decoder's message number: "JPEG error #%d".
class EJPEG : public EInvalidGraphic {
public:
  using EInvalidGraphic::EInvalidGraphic;
  int ErrorCode = 0;
};

enum TJPEGScale { jsFullSize, jsHalf, jsQuarter, jsEighth };
enum TJPEGPerformance { jpBestQuality, jpBestSpeed };
enum TJPEGPixelFormat { jf24Bit, jf8Bit };

// The compressed bytes and what the header says about them. Graphics that
// were assigned from one another share one of these; it never changes once
// built.
struct TJPEGData {
  std::vector<uint8_t> Bytes;
  int Width = 0;
  int Height = 0;
  int Components = 0;
  bool Grayscale = false;
};

class TJPEGImage : public TGraphic {
public:
  // Decoding settings, as a fresh graphic has them.
  TJPEGScale Scale = jsFullSize;
  bool Grayscale = false;
  TJPEGPerformance Performance = jpBestQuality;
  bool Smoothing = true;
  bool ProgressiveDisplay = false;
  TJPEGPixelFormat PixelFormat = jf24Bit;

  bool Empty() const override { return data_ == nullptr; }
  int Width() const override { return data_ ? data_->Width : 0; }
  int Height() const override { return data_ ? data_->Height : 0; }

  // Takes every byte from the stream's position to its end and reads the
  // header. Data that is not a JPEG raises EJPEG and leaves the graphic as
  // it was.
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) const override;
  void Draw(const TRect& Dest) override;
  std::unique_ptr<TGraphic> NewEmpty() const override { return std::make_unique<TJPEGImage>(); }

  // Shares Source's data and copies its decoding settings.
  void Assign(const TPersistent* Source) override;

  // The decoded picture with the current settings (24-bit pixels; an 8-bit
  // decode is expanded through its palette). Decoding happens on first use
  // and is kept until data or settings change. Raises EJPEG for data that
  // turns out damaged.
  const TPixelBuffer& Bitmap();
  // Forgets the decoded picture, so the next draw decodes afresh.
  void DIBNeeded() { decoded_.reset(); }

  const std::shared_ptr<const TJPEGData>& Data() const { return data_; }

private:
  struct TDecoded;
  struct TDecodeKey {
    TJPEGScale Scale;
    bool Grayscale;
    TJPEGPerformance Performance;
    bool Smoothing;
    bool EightBit;
    bool operator==(const TDecodeKey&) const = default;
  };
  TDecodeKey CurrentKey() const;

  std::shared_ptr<const TJPEGData> data_;
  std::shared_ptr<TDecoded> decoded_;
};

// Encodes 24-bit pixels as a baseline JPEG of the given quality (1..100).
// Used to make sample pictures; the viewer itself only decodes.
std::string EncodeJPEG(const TPixelBuffer& Pixels, int Quality);
