// gzip and deflate over zlib.
#include <zlib.h>

#include <algorithm>
#include <limits>

#include "http/IdContentDecoder.h"
#include "platform/Streams.h"

namespace {

// zlib's window bits: 15 for the largest window, +16 for the gzip wrapper,
// negative for raw deflate data.
constexpr int kWindowBits = 15;

class TIdZlibDecoder final : public TIdContentDecoder {
public:
  explicit TIdZlibDecoder(bool AGzip) : gzip_(AGzip) {}
  ~TIdZlibDecoder() override {
    if (started_) inflateEnd(&z_);
  }
  TIdZlibDecoder(const TIdZlibDecoder&) = delete;
  TIdZlibDecoder& operator=(const TIdZlibDecoder&) = delete;

  TIdDecodeStep Decode(const uint8_t* AIn, size_t AInSize, uint8_t* AOut, size_t AOutSize) override {
    TIdDecodeStep step;
    if (!started_) {
      if (AInSize == 0) return step;
      Start(AIn[0]);
    }
    if (at_end_) {
      if (AInSize == 0) {
        step.State = dsAtEnd;
        return step;
      }
      // Another gzip member may follow one; deflate data has one end.
      if (!gzip_) return Corrupt(step, "data after the end of the coded data");
      inflateReset(&z_);
      at_end_ = false;
    }
    const auto in_size = static_cast<uInt>(std::min<size_t>(AInSize, std::numeric_limits<uInt>::max()));
    const auto out_size = static_cast<uInt>(std::min<size_t>(AOutSize, std::numeric_limits<uInt>::max()));
    z_.next_in = const_cast<Bytef*>(AIn);
    z_.avail_in = in_size;
    z_.next_out = AOut;
    z_.avail_out = out_size;
    const int rc = inflate(&z_, Z_NO_FLUSH);
    step.Consumed = in_size - z_.avail_in;
    step.Produced = out_size - z_.avail_out;
    switch (rc) {
      case Z_OK:
      case Z_BUF_ERROR:
        return step;
      case Z_STREAM_END:
        at_end_ = true;
        step.State = dsAtEnd;
        return step;
      case Z_NEED_DICT:
        return Corrupt(step, "the data needs a preset dictionary");
      case Z_MEM_ERROR:
        throw EOutOfMemory("Out of memory while decoding a compressed body");
      default:
        return Corrupt(step, z_.msg != nullptr ? z_.msg : "invalid data");
    }
  }

private:
  // Deflate data with the zlib wrapper begins with its method byte: method
  // 8 in the low bits, a window of at most 32 KiB above them. Raw deflate
  // data never begins so from a real encoder: a first block with those low
  // bits is a stored block whose padding bits would have to be set.
  static bool HasZlibWrapper(uint8_t AFirst) { return (AFirst & 0x0F) == 8 && (AFirst >> 4) <= 7; }

  void Start(uint8_t AFirst) {
    const int bits = gzip_ ? kWindowBits + 16 : HasZlibWrapper(AFirst) ? kWindowBits : -kWindowBits;
    if (inflateInit2(&z_, bits) != Z_OK) throw EOutOfMemory("Out of memory while setting up a zlib decoder");
    started_ = true;
  }

  static TIdDecodeStep& Corrupt(TIdDecodeStep& VStep, const char* AProblem) {
    VStep.State = dsCorrupt;
    VStep.Problem = AProblem;
    return VStep;
  }

  const bool gzip_;
  bool started_ = false;
  bool at_end_ = false;
  z_stream z_{};
};

}  // namespace

std::unique_ptr<TIdContentDecoder> NewGzipDecoder() { return std::make_unique<TIdZlibDecoder>(true); }
std::unique_ptr<TIdContentDecoder> NewDeflateDecoder() { return std::make_unique<TIdZlibDecoder>(false); }
