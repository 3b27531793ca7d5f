// Standard base64 (RFC 2045 alphabet, "=" as fill).
#pragma once

#include <string_view>

#include "text/IdCoder3to4.h"

// The order is the coding: "A" stands for 0 and "/" for 63.
inline constexpr std::string_view Base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Derived from the alphabet at compile time, so the two cannot disagree; "=" stays NotInAlphabet.
inline constexpr TIdReverseTable Base64ReverseTable = [] {
  TIdReverseTable table{};
  TIdDecoder4to3::BuildReverseTable(Base64Alphabet, table);
  return table;
}();

class TIdEncoderMIME : public TIdEncoder3to4 {
public:
  explicit TIdEncoderMIME(TComponent* AOwner);
};

class TIdDecoderMIME : public TIdDecoder4to3 {
public:
  explicit TIdDecoderMIME(TComponent* AOwner);
};
