/*
 * Wraps a text as a memory stream for EncodeBytes; EncodeWithClass does so through an encoder
 * without owner, freed on return.
 */
#include "text/IdCoder.h"

#include "text/IdGlobal.h"

std::string TIdEncoder::EncodeText(std::string_view AText) {
  TIdReadMemoryStream stream(AText.data(), static_cast<int64_t>(AText.size()));
  return EncodeBytes(stream, EncodeToEnd);
}

std::string TIdEncoder::EncodeWithClass(const TIdEncoderClass& AEncoderClass, std::string_view AText) {
  const std::unique_ptr<TIdEncoder> encoder = AEncoderClass(nullptr);
  return encoder->EncodeText(AText);
}
