// The PNG graphic, decoded by libpng: every kind of PNG (palette, grey,
// 16-bit, transparency, interlaced) becomes 24-bit pixels, the transparent
// parts over the form's colour.
#pragma once

#include <memory>

#include "platform/gui/RasterGraphic.h"

class TPngImage : public TRasterGraphic {
public:
  std::unique_ptr<TGraphic> NewEmpty() const override { return std::make_unique<TPngImage>(); }

protected:
  const char* FormatName() const override { return "PNG"; }
  void ReadSize(const std::vector<uint8_t>& ABytes, int& VWidth, int& VHeight) const override;
  TRasterPicture DecodePicture(const TRasterData& AData, const TRasterLimits& ALimits) const override;
  bool SameFormat(const TPersistent* Source) const override { return dynamic_cast<const TPngImage*>(Source); }
};

// The eight bytes every PNG file starts with.
bool HasPngSignature(const uint8_t* Bytes, size_t Size);
