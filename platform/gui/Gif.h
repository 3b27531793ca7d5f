// The GIF graphic, decoded by giflib: the first frame of the file (an
// animation shows its first picture), over the form's colour where it is
// transparent or where the frame leaves the canvas uncovered.
#pragma once

#include <memory>

#include "platform/gui/RasterGraphic.h"

class TGIFImage : public TRasterGraphic {
public:
  std::unique_ptr<TGraphic> NewEmpty() const override { return std::make_unique<TGIFImage>(); }

protected:
  const char* FormatName() const override { return "GIF"; }
  void ReadSize(const std::vector<uint8_t>& ABytes, int& VWidth, int& VHeight) const override;
  TRasterPicture DecodePicture(const TRasterData& AData, const TRasterLimits& ALimits) const override;
  bool SameFormat(const TPersistent* Source) const override { return dynamic_cast<const TGIFImage*>(Source); }
};

// "GIF87a" or "GIF89a".
bool HasGifSignature(const uint8_t* Bytes, size_t Size);
