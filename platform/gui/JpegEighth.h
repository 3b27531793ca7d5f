// A JPEG picture at an eighth of its size, straight from the blocks' means.
//
// At an eighth, each output pixel is one 8 x 8 block, and its value is the
// block's mean: the DC coefficient. libjpeg decodes that scale by running its
// full Huffman decoder over every coefficient and dropping the AC ones; for
// a large, detailed photo that decoding is nearly all of the time. This
// reader decodes the DC values and only steps over the AC codes, with
// lookup tables that take a code and its extra bits in one step.
//
// It covers the plain case only, which is what photos are: a baseline or
// extended sequential Huffman picture of 8-bit samples in one interleaved
// scan, grey, YCbCr or RGB, colour planes at full, half or quarter
// resolution of the first one. libjpeg reads the header and tables (so the
// header's checks are its own) and decodes everything else; when the data
// turns out damaged, cut short or otherwise unusual, this reader gives up
// and libjpeg decodes the picture, with its own warnings and errors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gui/Graphics.h"

namespace jpeg_eighth {

// One Huffman table as the file defines it: counts of codes per length
// (Counts[1..16]) and the symbols in code order.
struct THuffmanTable {
  uint8_t Counts[17];
  uint8_t Symbols[256];
};

struct TComponent {
  int H, V;             // sampling factors
  int DCQuant;          // the DC coefficient's quantization step
  THuffmanTable DC, AC;
};

enum class TColour { Grey, YCbCr, RGB };

// The scan as libjpeg's header reader leaves it: where the entropy-coded
// data starts and what the frame and scan say about it.
struct TScan {
  const uint8_t* Data;  // the first byte after the scan header
  size_t Size;          // bytes from there to the end of the file
  int Width, Height;
  int Components;       // 1 or 3, in scan order
  TComponent Component[3];
  unsigned RestartInterval;  // MCUs between restart markers, 0 for none
  TColour Colour;
  bool Grayscale;       // the output in grey, from the first component
};

// Writes the picture at an eighth of its stored size (each side rounded up,
// as libjpeg rounds) into Out as 24-bit pixels, unturned. False, with Out
// unchanged, when the picture is not of the plain kind or its data is not
// clean; the caller then decodes with libjpeg.
bool Decode(const TScan& AScan, TPixelBuffer& Out);

}  // namespace jpeg_eighth
