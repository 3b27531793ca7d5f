// Owns: nothing; the names of the content codings this build decodes and the reading of a Content-Encoding list.
// May call: the string helpers.
//
// Content codings by name: which ones the client decodes, the
// Accept-Encoding value that offers them, the bounds of decoding, and the
// reading of an answer's Content-Encoding fields into the list of codings
// to undo.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Classes.h"

enum TIdContentCoding : uint8_t { ccGzip, ccDeflate, ccBrotli, ccZstd };

// The Accept-Encoding value a decoding client offers: every coding it
// decodes, in the order servers are to prefer them when they weigh none.
inline constexpr const char* DecodedCodingsOffer = "gzip, deflate, br, zstd";

// Codings stacked on one body beyond this many are not decoded: each layer
// costs a decoder and its buffers, and no server needs more.
inline constexpr size_t MaxStackedCodings = 5;

// Decoded bytes that any body may grow to before the client's ratio bound
// (TIdCustomHTTP::MaxDecodingRatio) applies: small bodies may decode to
// many times their size (a page of blanks).
inline constexpr int64_t DecodedBytesBeforeRatio = 1 << 20;

// The codings of one body in the order they were applied ("identity" left
// out), as its Content-Encoding fields list them; a fixed array, so an
// answer's head needs no allocation for it.
struct TIdContentCodings {
  std::array<TIdContentCoding, MaxStackedCodings> Items{};
  size_t Count = 0;
};

// The coding's name as a Content-Encoding field writes it.
const char* ContentCodingName(TIdContentCoding ACoding);

// Reads the values of every Content-Encoding field of a head, in order,
// into VCodings. Members are separated by commas, with blanks around them;
// names are compared without regard to case; "x-gzip" is gzip; "identity"
// and empty members are skipped. False, with VCodings empty, when a member
// names a coding this build does not decode or there are more than
// MaxStackedCodings.
bool ReadContentCodings(const TStringList& AValues, TIdContentCodings& VCodings);

// The members of the fields' values as one list ("gzip, br"), as received,
// without "identity" and empty members: the codings a body carries when
// the client leaves it as sent.
std::string ContentCodingList(const TStringList& AValues);
