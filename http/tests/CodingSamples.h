// Compressed bodies for the decoding tests, made at run time with the
// libraries' encoders: gzip, deflate with and without the zlib wrapper,
// brotli and zstd, whole or as a stream that a peer feeds piece by piece
// (so a body of gigabytes when decoded never has to exist), and text to
// compress that looks like text.
#pragma once

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pixfetch_test {

enum class Coding { Gzip, Zlib, RawDeflate, Brotli, Zstd };

// One coded stream, fed piece by piece: each Push returns the coded bytes
// ready so far, Finish the rest with the stream's end.
class StreamEncoder {
public:
  explicit StreamEncoder(Coding ACoding, int ALevel = -1) : coding_(ACoding) {
    switch (coding_) {
      case Coding::Gzip:
      case Coding::Zlib:
      case Coding::RawDeflate: {
        const int bits = coding_ == Coding::Gzip ? 31 : coding_ == Coding::Zlib ? 15 : -15;
        if (deflateInit2(&z_, ALevel < 0 ? 6 : ALevel, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
          throw std::runtime_error("deflateInit2 failed");
        break;
      }
      case Coding::Brotli:
        br_ = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
        BrotliEncoderSetParameter(br_, BROTLI_PARAM_QUALITY, ALevel < 0 ? 5 : static_cast<uint32_t>(ALevel));
        break;
      case Coding::Zstd:
        zstd_ = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(zstd_, ZSTD_c_compressionLevel, ALevel < 0 ? 3 : ALevel);
        break;
    }
  }
  ~StreamEncoder() {
    if (br_ != nullptr) BrotliEncoderDestroyInstance(br_);
    if (zstd_ != nullptr) ZSTD_freeCCtx(zstd_);
    if (coding_ != Coding::Brotli && coding_ != Coding::Zstd) deflateEnd(&z_);
  }
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  std::string Push(std::string_view AData) { return Run(AData, Step::Continue); }
  // Pushes AData and hands out everything coded so far, ending on a byte
  // boundary: a peer that streams a body sends it now.
  std::string Flush(std::string_view AData) { return Run(AData, Step::Flush); }
  std::string Finish() { return Run({}, Step::End); }

private:
  enum class Step { Continue, Flush, End };

  std::string Run(std::string_view AData, Step AStep) {
    const bool end = AStep == Step::End;
    std::string out;
    char buffer[65536];
    switch (coding_) {
      case Coding::Brotli: {
        size_t in_left = AData.size();
        auto next_in = reinterpret_cast<const uint8_t*>(AData.data());
        do {
          size_t out_left = sizeof buffer;
          auto next_out = reinterpret_cast<uint8_t*>(buffer);
          const BrotliEncoderOperation op = end                    ? BROTLI_OPERATION_FINISH
                                            : AStep == Step::Flush ? BROTLI_OPERATION_FLUSH
                                                                   : BROTLI_OPERATION_PROCESS;
          if (!BrotliEncoderCompressStream(br_, op, &in_left, &next_in, &out_left, &next_out, nullptr))
            throw std::runtime_error("brotli encoding failed");
          out.append(buffer, sizeof buffer - out_left);
        } while (in_left > 0 || BrotliEncoderHasMoreOutput(br_) || (end && !BrotliEncoderIsFinished(br_)));
        return out;
      }
      case Coding::Zstd: {
        ZSTD_inBuffer in{AData.data(), AData.size(), 0};
        for (;;) {
          ZSTD_outBuffer o{buffer, sizeof buffer, 0};
          const ZSTD_EndDirective op = end ? ZSTD_e_end : AStep == Step::Flush ? ZSTD_e_flush : ZSTD_e_continue;
          const size_t left = ZSTD_compressStream2(zstd_, &o, &in, op);
          if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
          out.append(buffer, o.pos);
          if (op == ZSTD_e_continue ? in.pos == in.size && o.pos < o.size : left == 0) return out;
        }
      }
      default: {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
        z_.avail_in = static_cast<uInt>(AData.size());
        for (;;) {
          z_.next_out = reinterpret_cast<Bytef*>(buffer);
          z_.avail_out = sizeof buffer;
          const int rc = deflate(&z_, end ? Z_FINISH : AStep == Step::Flush ? Z_SYNC_FLUSH : Z_NO_FLUSH);
          if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
          out.append(buffer, sizeof buffer - z_.avail_out);
          if (end ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out > 0) return out;
        }
      }
    }
  }

  Coding coding_;
  z_stream z_{};
  BrotliEncoderState* br_ = nullptr;
  ZSTD_CCtx* zstd_ = nullptr;
};

inline std::string Encode(Coding ACoding, std::string_view AData, int ALevel = -1) {
  StreamEncoder encoder(ACoding, ALevel);
  std::string coded = encoder.Push(AData);
  return coded + encoder.Finish();
}

// Lines of words from a small vocabulary, in an order that does not repeat
// soon: compresses like prose or a log, by a factor of three or four.
inline std::string SampleText(size_t ASize, uint32_t ASeed = 1) {
  static const char* const kWords[] = {"picture", "viewer", "network", "stack", "request", "answer", "header",
                                       "body", "chunk", "proxy", "socket", "cookie", "the", "a", "of", "and",
                                       "to", "in", "is", "with", "frame", "window", "byte", "stream", "line"};
  std::string text;
  text.reserve(ASize + 32);
  uint32_t state = ASeed * 2654435761u + 1;
  while (text.size() < ASize) {
    state = state * 1664525u + 1013904223u;
    text += kWords[(state >> 16) % (sizeof kWords / sizeof kWords[0])];
    text += (state >> 8) % 11 == 0 ? '\n' : ' ';
    if ((state >> 4) % 29 == 0) text += std::to_string(state % 100000);
  }
  text.resize(ASize);
  return text;
}

}  // namespace pixfetch_test
