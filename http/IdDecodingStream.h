// Owns: the decoders of one body's content codings and their output buffers.
// May call: the content decoders and the stream it writes into; nothing on the wire.
//
// A body's content codings undone while it arrives: a stream layer between
// the framing readers, which write the coded bytes into it as they come,
// and the caller's stream, which gets the decoded bytes. Nothing of the body
// is kept beyond one buffer per coding, whatever its size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "http/IdContentCoding.h"
#include "http/IdContentDecoder.h"
#include "platform/Streams.h"

class TIdDecodingStream : public TStream {
public:
  // Decodes ACodings (in the order they were applied, so the last is undone
  // first) into ATarget. With AMaxRatio > 0, no coding's output may grow
  // past AMaxRatio times the coded bytes read so far once it is larger than
  // DecodedBytesBeforeRatio: the bound that stops a small body that would
  // decode to gigabytes, stacked codings included.
  TIdDecodingStream(TStream& ATarget, const TIdContentCodings& ACodings, int64_t AMaxRatio);
  ~TIdDecodingStream() override;
  TIdDecodingStream(const TIdDecodingStream&) = delete;
  TIdDecodingStream& operator=(const TIdDecodingStream&) = delete;

  // Decodes ACount coded bytes, writing what they decode to into the
  // target before it returns. Corrupt data raises EIdHTTPDecodingError
  // once the bytes decoded before it are written; so does a body that
  // outgrows the ratio bound, with nothing written beyond the bound.
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  // The coded body is complete: raises EIdHTTPDecodingError when one of
  // its codings' data has not reached its end. A coding that received no
  // byte at all (an empty body) has nothing to decode.
  void Finish();

  // The coded bytes written so far.
  int64_t Coded() const { return coded_; }

  // A write-only layer: reading reads nothing; position and size are the
  // target's, so a reader that asks where the body stands sees the decoded
  // body. Room is not reserved ahead, as the decoded size is unknown.
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return target_.Seek(AOffset, AOrigin); }
  int64_t Size() override { return target_.Size(); }
  void SetSize(int64_t ANewSize) override { target_.SetSize(ANewSize); }

private:
  struct TLayer {
    TIdContentCoding Coding;
    std::unique_ptr<TIdContentDecoder> Decoder;
    std::unique_ptr<uint8_t[]> Out;
    int64_t Received = 0;
    int64_t Produced = 0;
    bool AtEnd = false;
  };

  // Decodes ASize bytes through layer ALayer and the ones after it.
  void Feed(size_t ALayer, const uint8_t* AData, size_t ASize);
  void Pass(size_t ALayer, const uint8_t* AData, size_t ASize);
  void CheckGrowth(const TLayer& ALayer) const;

  TStream& target_;
  // In the order they undo the codings: the first gets the coded bytes.
  std::vector<TLayer> layers_;
  const int64_t max_ratio_;
  int64_t coded_ = 0;
};
