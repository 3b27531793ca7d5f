// Owns: nothing; the interface every content decoder speaks, and where each one is made.
// May call: zlib, libbrotli and libzstd, each in a file of its own.
//
// One content coding undone step by step: coded bytes in, decoded bytes out,
// as much at a time as the caller's buffers hold, with nothing kept but the
// coding's own state (its window), whatever the size of the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "http/IdContentCoding.h"

// Where a decoder stands after a step: inside the coded data, at its end
// (a gzip member or zstd frame may still follow), or stopped at data that
// the coding does not allow.
enum TIdDecodeState : uint8_t { dsInside, dsAtEnd, dsCorrupt };

struct TIdDecodeStep {
  size_t Consumed = 0;
  size_t Produced = 0;
  TIdDecodeState State = dsInside;
  // With dsCorrupt: what the library says is wrong.
  const char* Problem = "";
};

class TIdContentDecoder {
public:
  virtual ~TIdContentDecoder() = default;
  // Decodes from the AInSize bytes at AIn into the AOutSize bytes at AOut;
  // says how many of each it used. A step that fills AOut may hold more
  // output back: the caller asks again, with no new input if it has none.
  // Bytes after the end of the coded data are corrupt, unless the coding
  // allows another member there (gzip, zstd).
  virtual TIdDecodeStep Decode(const uint8_t* AIn, size_t AInSize, uint8_t* AOut, size_t AOutSize) = 0;
};

// A decoder for ACoding; raises EOutOfMemory when its library cannot set
// one up.
std::unique_ptr<TIdContentDecoder> NewContentDecoder(TIdContentCoding ACoding);

// The decoders, each over its library. The deflate one reads the zlib
// wrapper when the data begins with one and raw deflate data otherwise:
// servers send both.
std::unique_ptr<TIdContentDecoder> NewGzipDecoder();
std::unique_ptr<TIdContentDecoder> NewDeflateDecoder();
std::unique_ptr<TIdContentDecoder> NewBrotliDecoder();
std::unique_ptr<TIdContentDecoder> NewZstdDecoder();
