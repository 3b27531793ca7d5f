#include "platform/gui/JpegEighth.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace jpeg_eighth {
namespace {

// ---------------------------------------------------------------------------
// Huffman lookup
// ---------------------------------------------------------------------------

// A code is looked up by the next kLookupBits bits of the stream. An entry
// holds the code's length (0 when the code is longer than kLookupBits), the
// size of the extra bits that follow it, and for AC codes how far the code
// moves through the block and whether it ends the block.
constexpr int kLookupBits = 14;
constexpr uint32_t kEndOfBlock = 1u << 15;

inline uint32_t Entry(unsigned Length, unsigned Extra, unsigned Advance, bool End) {
  return Length | (Extra << 5) | (Advance << 10) | (End ? kEndOfBlock : 0);
}
inline unsigned LengthOf(uint32_t E) { return E & 31; }
inline unsigned ExtraOf(uint32_t E) { return (E >> 5) & 31; }
inline unsigned AdvanceOf(uint32_t E) { return (E >> 10) & 31; }

// A step over several AC codes at once: the codes (with their extra bits)
// that lie whole within the next kLookupBits bits, up to and with an end of
// block. An entry holds the bits they take (0: not even one code fits), how
// far they move through the block, and whether they end it.
inline uint32_t Step(unsigned Bits, unsigned Advance, bool End) {
  return Bits | (Advance << 5) | (End ? kEndOfBlock : 0);
}
inline unsigned StepBitsOf(uint32_t S) { return S & 31; }
inline unsigned StepAdvanceOf(uint32_t S) { return (S >> 5) & 255; }

// What a symbol means: for DC its value is the size of the difference's
// bits; for AC the high nibble is the run of zeros before a coefficient
// and the low nibble the coefficient's size. 0x00 ends the block, 0xF0
// skips sixteen zeros.
uint32_t Meaning(uint8_t ASymbol, bool AC, unsigned ALength) {
  if (!AC) return Entry(ALength, ASymbol & 15, 0, false);
  const unsigned run = ASymbol >> 4, size = ASymbol & 15;
  if (size == 0) return run == 15 ? Entry(ALength, 0, 16, false) : Entry(ALength, 0, 0, true);
  return Entry(ALength, size, run + 1, false);
}

// The canonical code of a table, as lookups by the stream's next bits: a
// table of kLookupBits bits for the short codes, and per length the first
// code and where its symbols start, for the long ones.
class TDecoder {
public:
  // False for a table whose counts give no valid code, or a DC table with
  // a symbol beyond 15.
  bool Build(const THuffmanTable& ATable, bool AC) {
    ac_ = AC;
    std::memcpy(symbols_, ATable.Symbols, sizeof symbols_);
    lookup_.fill(0);
    uint32_t code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
      first_code_[length] = code;
      first_index_[length] = index;
      const int count = ATable.Counts[length];
      if (index + count > 256) return false;
      for (int i = 0; i < count; ++i, ++code, ++index) {
        // Codes of each length must fit in that many bits.
        if (code >= (1u << length)) return false;
        if (!AC && symbols_[index] > 15) return false;
        if (length <= kLookupBits) {
          const int spread = kLookupBits - length;
          const uint32_t entry = Meaning(symbols_[index], AC, length);
          for (uint32_t fill = 0; fill < (1u << spread); ++fill) lookup_[(code << spread) | fill] = static_cast<uint16_t>(entry);
        }
      }
      end_code_[length] = code;
      code <<= 1;
    }
    if (AC) BuildSteps();
    return true;
  }

  uint32_t Lookup(uint64_t ABits) const { return lookup_[ABits >> (64 - kLookupBits)]; }
  uint32_t Steps(uint64_t ABits) const { return steps_[ABits >> (64 - kLookupBits)]; }

  // The entry for a code longer than kLookupBits, or 0 for bits that are no
  // code of the table.
  uint32_t LongCode(uint64_t ABits) const {
    for (int length = kLookupBits + 1; length <= 16; ++length) {
      const auto code = static_cast<uint32_t>(ABits >> (64 - length));
      if (code < end_code_[length] && code >= first_code_[length])
        return Meaning(symbols_[first_index_[length] + static_cast<int>(code - first_code_[length])], ac_,
                       static_cast<unsigned>(length));
    }
    return 0;
  }

private:
  // For each value of the next bits, the codes that lie whole in them: a
  // code found at a later place in the window is read from the bits known
  // there, with zeros after them, which is right as long as the code and
  // its extra bits end inside the window.
  void BuildSteps() {
    constexpr unsigned kWindow = 1u << kLookupBits;
    for (unsigned bits = 0; bits < kWindow; ++bits) {
      unsigned used = 0, advance = 0;
      bool end = false;
      while (used < kLookupBits) {
        const uint32_t e = lookup_[(bits << used) & (kWindow - 1)];
        const unsigned take = LengthOf(e) + ExtraOf(e);
        if (LengthOf(e) == 0 || take > kLookupBits - used) break;
        used += take;
        if (e & kEndOfBlock) {
          end = true;
          break;
        }
        advance += AdvanceOf(e);
      }
      steps_[bits] = static_cast<uint16_t>(used == 0 ? 0 : Step(used, advance, end));
    }
  }

  std::array<uint16_t, 1u << kLookupBits> lookup_{};
  std::array<uint16_t, 1u << kLookupBits> steps_{};
  uint32_t first_code_[17] = {};
  uint32_t end_code_[17] = {};
  int first_index_[17] = {};
  uint8_t symbols_[256] = {};
  bool ac_ = false;
};

// ---------------------------------------------------------------------------
// Bits of the entropy-coded data
// ---------------------------------------------------------------------------

// The data's bits, most significant first, with the stuffed zero after each
// 0xFF byte taken out. The reader stops in front of a marker and then, as
// libjpeg does, yields zero bits; the decoder finds out from Clean whether
// it read into those.
class TBitReader {
public:
  TBitReader(const uint8_t* AData, size_t ASize) : at_(AData), end_(AData + ASize) {}

  // At least 56 bits in the buffer (zeros past a marker or the end).
  void Fill() {
    if (count_ > 56) return;
    if (end_ - at_ >= 8) {
      uint64_t word;
      std::memcpy(&word, at_, 8);
      word = __builtin_bswap64(word);
      // No 0xFF among the next eight bytes: take as many whole bytes as fit.
      if (!HasFFByte(word)) {
        bits_ |= word >> count_;
        at_ += (63 - count_) >> 3;
        count_ |= 56;
        return;
      }
    }
    FillByteByByte();
  }

  uint64_t Peek() const { return bits_; }
  void Drop(unsigned ACount) {
    bits_ <<= ACount;
    count_ -= static_cast<int>(ACount);
  }
  // The next ASize bits as a signed coefficient value (JPEG's "extend").
  int TakeValue(unsigned ASize) {
    if (ASize == 0) return 0;
    const auto raw = static_cast<int>(bits_ >> (64 - ASize));
    Drop(ASize);
    return raw < (1 << (ASize - 1)) ? raw - (1 << ASize) + 1 : raw;
  }

  // Bits buffered that came from the data (not zeros put in).
  int Buffered() const { return count_; }

  // At a restart: the rest of the current byte is padding, and the marker
  // RSTn must follow at once. False when it does not, when whole bytes of
  // data stand unread before it, or when zeros past a marker were read.
  bool Restart(unsigned ANumber) {
    const int unread = count_ - 8 * padding_;
    if (unread < 0 || unread >= 8) return false;
    bits_ = 0;
    count_ = 0;
    padding_ = 0;
    if (end_ - at_ < 2 || at_[0] != 0xFF || at_[1] != 0xD0 + (ANumber & 7)) return false;
    at_ += 2;
    return true;
  }

  // True when no bit read so far was a zero put in past a marker or the
  // end of the data.
  bool Clean() const { return count_ >= 8 * padding_; }

private:
  static bool HasFFByte(uint64_t AWord) {
    const uint64_t inverted = ~AWord;
    return ((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0;
  }

  void FillByteByByte() {
    while (count_ <= 56) {
      uint64_t byte = 0;
      if (at_ < end_ && (at_[0] != 0xFF || (end_ - at_ >= 2 && at_[1] == 0x00))) {
        byte = at_[0];
        at_ += at_[0] == 0xFF ? 2 : 1;
      } else {
        ++padding_;
      }
      bits_ |= byte << (56 - count_);
      count_ += 8;
    }
  }

  const uint8_t* at_;
  const uint8_t* end_;
  uint64_t bits_ = 0;
  int count_ = 0;    // valid bits at the top of bits_
  int padding_ = 0;  // bytes of zeros put in at the bottom of the buffer
};

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------

// A component's block means, one sample a block, over the whole MCU grid.
struct TPlane {
  int H = 1, V = 1;
  int Width = 0, Height = 0;  // in blocks
  std::vector<uint8_t> Samples;
  int DCQuant = 1;
  int Predictor = 0;
  TDecoder DC, AC;
};

// DC values of 8-bit samples stay within 11 bits; damaged data that drives
// the running value far beyond is left to libjpeg.
constexpr int kMaxDC = 1 << 15;

// libjpeg's output of a block at an eighth: the dequantized DC over eight,
// rounded, around the middle grey.
inline uint8_t BlockMean(int ADC, int AQuant) {
  const int64_t value = ((static_cast<int64_t>(ADC) * AQuant + 4) >> 3) + 128;
  return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
}

// Decodes one block: its DC difference, then steps over the AC codes.
// False for bits that are no code, or codes that run past the block's end.
inline bool DecodeBlock(TBitReader& ABits, TPlane& APlane, uint8_t& VSample) {
  ABits.Fill();
  uint32_t e = APlane.DC.Lookup(ABits.Peek());
  if (LengthOf(e) == 0 && (e = APlane.DC.LongCode(ABits.Peek())) == 0) return false;
  ABits.Drop(LengthOf(e));
  APlane.Predictor += ABits.TakeValue(ExtraOf(e));
  if (APlane.Predictor > kMaxDC || APlane.Predictor < -kMaxDC) return false;
  VSample = BlockMean(APlane.Predictor, APlane.DCQuant);
  unsigned k = 1;
  for (;;) {
    ABits.Fill();
    // A code with its extra bits takes at most 31 bits: as many as fit in
    // what one fill buffered (three or four for a photo).
    do {
      // Several codes at a time while they stay inside the block.
      const uint32_t step = APlane.AC.Steps(ABits.Peek());
      if (step != 0 && k + StepAdvanceOf(step) < 64) {
        ABits.Drop(StepBitsOf(step));
        if (step & kEndOfBlock) return true;
        k += StepAdvanceOf(step);
        continue;
      }
      e = APlane.AC.Lookup(ABits.Peek());
      if (LengthOf(e) == 0 && (e = APlane.AC.LongCode(ABits.Peek())) == 0) return false;
      ABits.Drop(LengthOf(e) + ExtraOf(e));
      if (e & kEndOfBlock) return true;
      k += AdvanceOf(e);
      if (k >= 64) return k == 64;
    } while (ABits.Buffered() >= 31);
  }
}

// ---------------------------------------------------------------------------
// Colour
// ---------------------------------------------------------------------------

// JFIF's YCbCr to RGB in 16-bit fixed point.
struct TYCbCrTables {
  int CrToR[256], CbToB[256], CrToG[256], CbToG[256];
  TYCbCrTables() {
    constexpr int kOne = 1 << 16, kHalf = 1 << 15;
    for (int i = 0; i < 256; ++i) {
      const int c = i - 128;
      CrToR[i] = (static_cast<int>(1.40200 * kOne + 0.5) * c + kHalf) >> 16;
      CbToB[i] = (static_cast<int>(1.77200 * kOne + 0.5) * c + kHalf) >> 16;
      CrToG[i] = -static_cast<int>(0.71414 * kOne + 0.5) * c;
      CbToG[i] = -static_cast<int>(0.34414 * kOne + 0.5) * c + kHalf;
    }
  }
};

inline uint8_t Clamp(int AValue) { return static_cast<uint8_t>(std::clamp(AValue, 0, 255)); }

// A component's samples at the first component's resolution, a row at a
// time: planes of half resolution are brought up as libjpeg's "fancy"
// upsampling does, each output sample weighing its own block three times
// against its nearest neighbour, in both directions.
class TUpsampler {
public:
  TUpsampler(const TPlane& APlane, int AFactorX, int AFactorY, int AWidth)
      : plane_(APlane), fx_(AFactorX), fy_(AFactorY), row_(static_cast<size_t>(AWidth)) {}

  const uint8_t* Row(int Y) {
    const int width = static_cast<int>(row_.size());
    if (fx_ == 1 && fy_ == 1) return &plane_.Samples[static_cast<size_t>(Y) * plane_.Width];
    // The rows of the plane around output row Y, with their weights (in
    // quarters).
    int y0 = Y / fy_, y1 = y0, wy0 = 4, wy1 = 0;
    if (fy_ == 2) {
      y1 = (Y & 1) ? std::min(y0 + 1, plane_.Height - 1) : std::max(y0 - 1, 0);
      wy0 = 3, wy1 = 1;
    }
    const uint8_t* a = &plane_.Samples[static_cast<size_t>(y0) * plane_.Width];
    const uint8_t* b = &plane_.Samples[static_cast<size_t>(y1) * plane_.Width];
    for (int x = 0; x < width; ++x) {
      const int x0 = x / fx_;
      const int col0 = a[x0] * wy0 + b[x0] * wy1;  // quarters
      if (fx_ == 1) {
        row_[static_cast<size_t>(x)] = static_cast<uint8_t>((col0 + 2) >> 2);
        continue;
      }
      const int x1 = (x & 1) ? std::min(x0 + 1, plane_.Width - 1) : std::max(x0 - 1, 0);
      const int col1 = a[x1] * wy0 + b[x1] * wy1;
      row_[static_cast<size_t>(x)] = static_cast<uint8_t>((col0 * 3 + col1 + 8) >> 4);
    }
    return row_.data();
  }

private:
  const TPlane& plane_;
  int fx_, fy_;
  std::vector<uint8_t> row_;
};

}  // namespace

bool Decode(const TScan& AScan, TPixelBuffer& Out) {
  if (AScan.Components != 1 && AScan.Components != 3) return false;
  // A grey picture of an RGB file would be a mix of its three planes.
  if (AScan.Grayscale && AScan.Colour == TColour::RGB) return false;
  // A scan of one component has MCUs of one block, whatever the component's
  // sampling factors say.
  TComponent components[3];
  std::copy(AScan.Component, AScan.Component + AScan.Components, components);
  if (AScan.Components == 1) components[0].H = components[0].V = 1;
  const TComponent& first = components[0];
  int maxH = 1, maxV = 1;
  for (int c = 0; c < AScan.Components; ++c) {
    maxH = std::max(maxH, components[c].H);
    maxV = std::max(maxV, components[c].V);
  }
  // The first component carries the full resolution; the others a half or
  // the same in each direction.
  if (first.H != maxH || first.V != maxV) return false;
  const int mcuColumns = (AScan.Width + 8 * maxH - 1) / (8 * maxH);
  const int mcuRows = (AScan.Height + 8 * maxV - 1) / (8 * maxV);
  std::vector<TPlane> planes(static_cast<size_t>(AScan.Components));
  for (int c = 0; c < AScan.Components; ++c) {
    const TComponent& from = components[c];
    TPlane& plane = planes[static_cast<size_t>(c)];
    if (from.H < 1 || from.V < 1 || maxH % from.H || maxV % from.V || maxH / from.H > 2 || maxV / from.V > 2)
      return false;
    plane.H = from.H;
    plane.V = from.V;
    plane.Width = mcuColumns * from.H;
    plane.Height = mcuRows * from.V;
    plane.DCQuant = from.DCQuant;
    if (!plane.DC.Build(from.DC, false) || !plane.AC.Build(from.AC, true)) return false;
    plane.Samples.resize(static_cast<size_t>(plane.Width) * static_cast<size_t>(plane.Height));
  }

  TBitReader bits(AScan.Data, AScan.Size);
  const int64_t mcus = static_cast<int64_t>(mcuColumns) * mcuRows;
  unsigned restartNumber = 0;
  for (int64_t m = 0; m < mcus; ++m) {
    if (AScan.RestartInterval != 0 && m != 0 && m % AScan.RestartInterval == 0) {
      if (!bits.Clean() || !bits.Restart(restartNumber++)) return false;
      for (TPlane& plane : planes) plane.Predictor = 0;
    }
    const int mx = static_cast<int>(m % mcuColumns), my = static_cast<int>(m / mcuColumns);
    for (TPlane& plane : planes) {
      for (int by = 0; by < plane.V; ++by) {
        uint8_t* row = &plane.Samples[static_cast<size_t>(my * plane.V + by) * plane.Width + mx * plane.H];
        for (int bx = 0; bx < plane.H; ++bx)
          if (!DecodeBlock(bits, plane, row[bx])) return false;
      }
    }
  }
  if (!bits.Clean()) return false;

  // The output: the first component's blocks that cover the picture.
  const int width = (AScan.Width + 7) / 8, height = (AScan.Height + 7) / 8;
  TPixelBuffer pixels;
  pixels.Width = width;
  pixels.Height = height;
  pixels.Pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  const TPlane& luma = planes[0];
  if (AScan.Components == 1 || AScan.Grayscale) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = &luma.Samples[static_cast<size_t>(y) * luma.Width];
      uint8_t* out = &pixels.Pixels[static_cast<size_t>(y) * width * 3];
      for (int x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
    }
    Out = std::move(pixels);
    return true;
  }
  TUpsampler second(planes[1], maxH / planes[1].H, maxV / planes[1].V, width);
  TUpsampler third(planes[2], maxH / planes[2].H, maxV / planes[2].V, width);
  static const TYCbCrTables tables;
  for (int y = 0; y < height; ++y) {
    const uint8_t* c0 = &luma.Samples[static_cast<size_t>(y) * luma.Width];
    const uint8_t* c1 = second.Row(y);
    const uint8_t* c2 = third.Row(y);
    uint8_t* out = &pixels.Pixels[static_cast<size_t>(y) * width * 3];
    if (AScan.Colour == TColour::RGB) {
      for (int x = 0; x < width; ++x, out += 3) out[0] = c0[x], out[1] = c1[x], out[2] = c2[x];
      continue;
    }
    for (int x = 0; x < width; ++x, out += 3) {
      const int luminance = c0[x], cb = c1[x], cr = c2[x];
      out[0] = Clamp(luminance + tables.CrToR[cr]);
      out[1] = Clamp(luminance + ((tables.CbToG[cb] + tables.CrToG[cr]) >> 16));
      out[2] = Clamp(luminance + tables.CbToB[cb]);
    }
  }
  Out = std::move(pixels);
  return true;
}

}  // namespace jpeg_eighth
