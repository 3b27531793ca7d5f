#include "http/IdDecodingStream.h"

#include "core/IdResourceStrings.h"
#include "http/IdHTTPRecords.h"

namespace {

// Decoded bytes each coding hands on at a time.
constexpr size_t kOutSize = 64 * 1024;

}  // namespace

TIdDecodingStream::TIdDecodingStream(TStream& ATarget, const TIdContentCodings& ACodings, int64_t AMaxRatio)
    : target_(ATarget), max_ratio_(AMaxRatio) {
  layers_.reserve(ACodings.Count);
  for (size_t i = ACodings.Count; i-- > 0;) {
    const TIdContentCoding coding = ACodings.Items[i];
    layers_.push_back(TLayer{coding, NewContentDecoder(coding), std::make_unique_for_overwrite<uint8_t[]>(kOutSize)});
  }
}

TIdDecodingStream::~TIdDecodingStream() = default;

int64_t TIdDecodingStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  Feed(0, static_cast<const uint8_t*>(ABuffer), static_cast<size_t>(ACount));
  return ACount;
}

int64_t TIdDecodingStream::Read(void*, int64_t) { return 0; }

void TIdDecodingStream::Feed(size_t ALayer, const uint8_t* AData, size_t ASize) {
  TLayer& layer = layers_[ALayer];
  layer.Received += static_cast<int64_t>(ASize);
  for (;;) {
    const TIdDecodeStep step = layer.Decoder->Decode(AData, ASize, layer.Out.get(), kOutSize);
    AData += step.Consumed;
    ASize -= step.Consumed;
    if (ALayer == 0) coded_ += static_cast<int64_t>(step.Consumed);
    if (step.State != dsCorrupt) layer.AtEnd = step.State == dsAtEnd;
    if (step.Produced > 0) {
      layer.Produced += static_cast<int64_t>(step.Produced);
      CheckGrowth(layer);
      Pass(ALayer + 1, layer.Out.get(), step.Produced);
    }
    if (step.State == dsCorrupt)
      throw EIdHTTPDecodingError(IdText(TIdMsg::HTTPDecodingCorrupt), {ContentCodingName(layer.Coding), step.Problem});
    // A full buffer may leave output behind in the decoder.
    if (step.Produced == kOutSize) continue;
    if (ASize == 0) return;
    // Input left that the decoder neither took nor turned into output: it
    // can go no further with it.
    if (step.Consumed == 0 && step.Produced == 0)
      throw EIdHTTPDecodingError(IdText(TIdMsg::HTTPDecodingCorrupt),
                                 {ContentCodingName(layer.Coding), "the decoder stopped inside the data"});
  }
}

void TIdDecodingStream::Pass(size_t ALayer, const uint8_t* AData, size_t ASize) {
  if (ALayer < layers_.size())
    Feed(ALayer, AData, ASize);
  else
    target_.WriteBuffer(AData, static_cast<int64_t>(ASize));
}

void TIdDecodingStream::CheckGrowth(const TLayer& ALayer) const {
  if (max_ratio_ <= 0 || ALayer.Produced <= DecodedBytesBeforeRatio) return;
  // Produced > max_ratio_ * coded_, without a product that could overflow.
  if ((ALayer.Produced - 1) / max_ratio_ >= coded_)
    throw EIdHTTPDecodingError(IdText(TIdMsg::HTTPDecodingRatio), {max_ratio_, coded_});
}

void TIdDecodingStream::Finish() {
  for (const TLayer& layer : layers_)
    if (layer.Received > 0 && !layer.AtEnd)
      throw EIdHTTPDecodingError(IdText(TIdMsg::HTTPDecodingTruncated), {ContentCodingName(layer.Coding)});
}
