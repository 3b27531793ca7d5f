/*
 * Tries the signatures in turn and hands back an unloaded graphic; the bytes are only looked at,
 * not kept.
 */
#include "platform/gui/PictureFormats.h"

#include "platform/gui/Gif.h"
#include "platform/gui/Jpeg.h"
#include "platform/gui/Png.h"
#include "platform/gui/WebP.h"

std::unique_ptr<TGraphic> NewGraphicFor(const uint8_t* Bytes, size_t Size) {
  if (HasPngSignature(Bytes, Size)) return std::make_unique<TPngImage>();
  if (HasGifSignature(Bytes, Size)) return std::make_unique<TGIFImage>();
  if (HasWebPSignature(Bytes, Size)) return std::make_unique<TWebPImage>();
  // Never null: bytes that are no JPEG fail later, when LoadFromBytes raises EJPEG.
  return std::make_unique<TJPEGImage>();
}
