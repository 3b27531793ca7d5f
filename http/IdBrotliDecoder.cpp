// br over libbrotli. Its window is at most 16 MiB, as the coding allows.
#include <brotli/decode.h>

#include "http/IdContentDecoder.h"
#include "platform/Streams.h"

namespace {

class TIdBrotliDecoder final : public TIdContentDecoder {
public:
  TIdBrotliDecoder() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (state_ == nullptr) throw EOutOfMemory("Out of memory while setting up a brotli decoder");
  }
  ~TIdBrotliDecoder() override { BrotliDecoderDestroyInstance(state_); }
  TIdBrotliDecoder(const TIdBrotliDecoder&) = delete;
  TIdBrotliDecoder& operator=(const TIdBrotliDecoder&) = delete;

  TIdDecodeStep Decode(const uint8_t* AIn, size_t AInSize, uint8_t* AOut, size_t AOutSize) override {
    TIdDecodeStep step;
    // A brotli stream has no further member, so after its end an empty input repeats dsAtEnd while
    // even one more byte gives dsCorrupt. Problem is filled in either way but has meaning only
    // with dsCorrupt.
    if (at_end_) {
      step.State = AInSize == 0 ? dsAtEnd : dsCorrupt;
      step.Problem = "data after the end of the coded data";
      return step;
    }
    size_t in_left = AInSize;
    const uint8_t* next_in = AIn;
    size_t out_left = AOutSize;
    uint8_t* next_out = AOut;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state_, &in_left, &next_in, &out_left, &next_out, nullptr);
    // The library lowers both counters to what is left: 100 bytes offered with 30 left over means
    // 70 consumed.
    step.Consumed = AInSize - in_left;
    step.Produced = AOutSize - out_left;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes behind the end in this same input stay unconsumed; when they are offered again,
        // the check above refuses them.
        at_end_ = true;
        step.State = dsAtEnd;
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        step.State = dsCorrupt;
        step.Problem = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_));
        break;
      default:
        // Wanting more input and wanting more room for output both keep the default dsInside.
        break;
    }
    return step;
  }

private:
  BrotliDecoderState* const state_;
  bool at_end_ = false;
};

}  // namespace

std::unique_ptr<TIdContentDecoder> NewBrotliDecoder() { return std::make_unique<TIdBrotliDecoder>(); }
