#include "platform/gui/Png.h"

#include <png.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kFormat = "PNG";

// libpng's reader for a whole file in memory. It keeps its own error
// handling (no jump crosses this code) and collects warnings instead of
// printing them.
class TPngReader {
public:
  explicit TPngReader(const std::vector<uint8_t>& ABytes) {
    image_.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image_, ABytes.data(), ABytes.size()))
      raster::RaiseDecoderError(kFormat, image_.message);
  }
  ~TPngReader() { png_image_free(&image_); }
  TPngReader(const TPngReader&) = delete;
  TPngReader& operator=(const TPngReader&) = delete;

  png_image& Image() { return image_; }

private:
  png_image image_{};
};

// What libpng says when the file ends before the picture's last row: the
// reader asked beyond the data, or the compressed rows stopped short.
bool MeansEndedEarly(const char* AMessage) {
  return std::strstr(AMessage, "read beyond end of data") != nullptr ||
         std::strstr(AMessage, "Not enough image data") != nullptr;
}

}  // namespace

bool HasPngSignature(const uint8_t* Bytes, size_t Size) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return Size >= sizeof kSignature && std::memcmp(Bytes, kSignature, sizeof kSignature) == 0;
}

void TPngImage::ReadSize(const std::vector<uint8_t>& ABytes, int& VWidth, int& VHeight) const {
  TPngReader reader(ABytes);
  // libpng refuses sizes beyond 2^31 - 1 by itself.
  VWidth = static_cast<int>(reader.Image().width);
  VHeight = static_cast<int>(reader.Image().height);
}

TRasterPicture TPngImage::DecodePicture(const TRasterData& AData, const TRasterLimits& ALimits) const {
  TPngReader reader(AData.Bytes);
  png_image& image = reader.Image();
  const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
  raster::CheckSize(kFormat, width, height, ALimits.MaxMegapixels);
  // The pixels are libpng's only whole-picture buffer; its row buffers
  // and ancillary chunks stay within its own limits.
  raster::CheckDecoderMemory(kFormat, static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3,
                             ALimits.MaxDecoderMegabytes);
  TRasterPicture picture;
  picture.Pixels = raster::GreyPixels(width, height);
  image.format = PNG_FORMAT_RGB;
  const TRGB back = raster::Backdrop();
  const png_color background{back.R, back.G, back.B};
  if (!png_image_finish_read(&image, &background, picture.Pixels.Pixels.data(), width * 3, nullptr)) {
    // Rows that arrived are in place; the rest stays grey.
    if (!MeansEndedEarly(image.message)) raster::RaiseDecoderError(kFormat, image.message);
    picture.EndedEarly = true;
  }
  return picture;
}
