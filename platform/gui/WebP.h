// The WebP graphic, decoded by libwebp: lossy and lossless pictures, with
// or without transparency, and the first frame of an animation, over the
// form's colour where they are transparent.
#pragma once

#include <memory>

#include "platform/gui/RasterGraphic.h"

class TWebPImage : public TRasterGraphic {
public:
  std::unique_ptr<TGraphic> NewEmpty() const override { return std::make_unique<TWebPImage>(); }

protected:
  const char* FormatName() const override { return "WebP"; }
  void ReadSize(const std::vector<uint8_t>& ABytes, int& VWidth, int& VHeight) const override;
  TRasterPicture DecodePicture(const TRasterData& AData, const TRasterLimits& ALimits) const override;
  bool SameFormat(const TPersistent* Source) const override { return dynamic_cast<const TWebPImage*>(Source); }
};

// "RIFF", four bytes of length, "WEBP".
bool HasWebPSignature(const uint8_t* Bytes, size_t Size);
