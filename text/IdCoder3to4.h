// Coders that map three bytes to four characters of a 64-character
// alphabet and back, with a fill character padding the last group.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/IdCoder.h"

// Character k of CodingTable stands for the 6-bit value k; FillChar pads a
// last group of one or two bytes. A plain instance has an empty table and
// character 0 as fill; the table must hold 64 characters before encoding.
class TIdEncoder3to4 : public TIdEncoder {
public:
  using TIdEncoder::TIdEncoder;

  std::string CodingTable;
  char FillChar = '\0';

  // Raises EIdException "Uneven size in Encode." for a count that is not a
  // multiple of three (other than EncodeToEnd) or negative. A stream shorter
  // than its position plus the count is encoded up to its end.
  std::string EncodeBytes(TStream& AStream, int ACount) override;
};

// The 6-bit value of each character code; codes outside the alphabet hold
// NotInAlphabet.
using TIdReverseTable = std::array<uint8_t, 256>;

class TIdDecoder4to3 : public TIdDecoder {
public:
  static constexpr uint8_t NotInAlphabet = 255;

  explicit TIdDecoder4to3(TComponent* AOwner) : TIdDecoder(AOwner) { ReverseTable.fill(NotInAlphabet); }

  TIdReverseTable ReverseTable;
  char FillChar = '\0';

  // Raises EIdException "Uneven size in DecodeToStream." when the length of
  // AText is not a multiple of four. Characters are not checked: one outside
  // the alphabet decodes to wrong bytes without an error, and line breaks
  // count as characters.
  void DecodeInto(std::string_view AText, TStream& AStream) override;

  // Fills ATable for AAlphabet; a character that occurs twice keeps its last
  // position.
  static constexpr void BuildReverseTable(std::string_view AAlphabet, TIdReverseTable& ATable) {
    ATable.fill(NotInAlphabet);
    for (size_t i = 0; i < AAlphabet.size(); ++i)
      ATable[static_cast<unsigned char>(AAlphabet[i])] = static_cast<uint8_t>(i);
  }
};
