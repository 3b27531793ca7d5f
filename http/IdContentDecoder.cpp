/*
 * Picks the decoder for a coding; the caller owns it, and a value outside the enum gives null.
 */
#include "http/IdContentDecoder.h"

std::unique_ptr<TIdContentDecoder> NewContentDecoder(TIdContentCoding ACoding) {
  switch (ACoding) {
    case ccGzip:
      return NewGzipDecoder();
    case ccDeflate:
      return NewDeflateDecoder();
    case ccBrotli:
      return NewBrotliDecoder();
    case ccZstd:
      return NewZstdDecoder();
  }
  return nullptr;
}
