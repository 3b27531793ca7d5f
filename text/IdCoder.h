// The roots of the coder family: encoders turn bytes into text, decoders
// turn text back into bytes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/IdBaseComponent.h"
#include "platform/Streams.h"

class TIdEncoder : public TIdBaseComponent {
public:
  // The count that means "up to the end of the stream"; the only one that
  // need not be a multiple of the coder's group size.
  static constexpr int EncodeToEnd = 2147483647;

  // Creates an encoder of some concrete class (with the given owner).
  using TIdEncoderClass = std::function<std::unique_ptr<TIdEncoder>(TComponent* AOwner)>;

  explicit TIdEncoder(TComponent* AOwner) : TIdBaseComponent(AOwner) {}

  // Encodes up to ACount bytes from AStream's position (EncodeToEnd: all
  // that is left). ACount must not be negative.
  virtual std::string EncodeBytes(TStream& AStream, int ACount) = 0;

  // Encodes every byte of AText, read in place.
  std::string EncodeText(std::string_view AText);

  // Encodes AText with a temporary encoder made by AEncoderClass.
  static std::string EncodeWithClass(const TIdEncoderClass& AEncoderClass, std::string_view AText);
  template <class TEncoder>
  static std::string EncodeWithClass(std::string_view AText) {
    return EncodeWithClass([](TComponent* AOwner) { return std::unique_ptr<TIdEncoder>(new TEncoder(AOwner)); },
                           AText);
  }
};

class TIdDecoder : public TIdBaseComponent {
public:
  explicit TIdDecoder(TComponent* AOwner) : TIdBaseComponent(AOwner) {}

  // Decodes AText and writes the bytes at AStream's position.
  virtual void DecodeInto(std::string_view AText, TStream& AStream) = 0;
};
