// zstd over libzstd. Frames may follow one another; each may ask for a
// window of at most 8 MiB, the most the coding lets an HTTP sender use, so a
// peer cannot make the client set aside more memory than that.
#include <zstd.h>

#include "http/IdContentDecoder.h"
#include "platform/Streams.h"

namespace {

constexpr int kMaxWindowLog = 23;

class TIdZstdDecoder final : public TIdContentDecoder {
public:
  TIdZstdDecoder() : stream_(ZSTD_createDStream()) {
    if (stream_ == nullptr || ZSTD_isError(ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, kMaxWindowLog))) {
      ZSTD_freeDStream(stream_);
      throw EOutOfMemory("Out of memory while setting up a zstd decoder");
    }
  }
  ~TIdZstdDecoder() override { ZSTD_freeDStream(stream_); }
  TIdZstdDecoder(const TIdZstdDecoder&) = delete;
  TIdZstdDecoder& operator=(const TIdZstdDecoder&) = delete;

  TIdDecodeStep Decode(const uint8_t* AIn, size_t AInSize, uint8_t* AOut, size_t AOutSize) override {
    TIdDecodeStep step;
    // Between frames, with nothing new, the stream stays at its end.
    if (at_end_ && AInSize == 0) {
      step.State = dsAtEnd;
      return step;
    }
    ZSTD_inBuffer in{AIn, AInSize, 0};
    ZSTD_outBuffer out{AOut, AOutSize, 0};
    const size_t hint = ZSTD_decompressStream(stream_, &out, &in);
    step.Consumed = in.pos;
    step.Produced = out.pos;
    if (ZSTD_isError(hint)) {
      step.State = dsCorrupt;
      step.Problem = ZSTD_getErrorName(hint);
      return step;
    }
    // 0: a frame is decoded and all of it handed out.
    at_end_ = hint == 0;
    step.State = at_end_ ? dsAtEnd : dsInside;
    return step;
  }

private:
  ZSTD_DStream* const stream_;
  bool at_end_ = false;
};

}  // namespace

std::unique_ptr<TIdContentDecoder> NewZstdDecoder() { return std::make_unique<TIdZstdDecoder>(); }
