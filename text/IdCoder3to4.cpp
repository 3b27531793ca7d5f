#include "text/IdCoder3to4.h"

#include <algorithm>
#include <vector>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"

namespace {

constexpr size_t kAlphabetSize = 64;

// Internal consistency of the encoder's output sizing. It cannot fail while
// the group loop is right; should it ever, the text says where. The text is
// built only then, keeping the group loop free of string work.
[[noreturn]] void EncoderFault(const std::string& AMessage) { throw EIdException(AMessage + " (IdCoder3to4)"); }

}  // namespace

std::string TIdEncoder3to4::EncodeBytes(TStream& AStream, int ACount) {
  // EncodeToEnd needs its own exemption, since 2147483647 leaves 1 when divided by 3.
  if (ACount < 0 || (ACount != EncodeToEnd && ACount % 3 != 0))
    throw EIdException(IdText(TIdMsg::UnevenSizeInEncodeStream));

  const int64_t left = AStream.Size() - AStream.Position();
  // A position past the end makes the rest negative, which counts as nothing to encode.
  const int64_t n = std::min<int64_t>(ACount, std::max<int64_t>(left, 0));
  // Returning before the table check lets empty input succeed even with an empty table.
  if (n == 0) return std::string();
  if (CodingTable.size() < kAlphabetSize)
    throw EIdException(IdText(TIdMsg::CoderTableSize), {CodingTable.size()});

  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  const int64_t expected = (n + 2) / 3 * 4;
  std::string result(static_cast<size_t>(expected), '\0');
  std::vector<unsigned char> in(static_cast<size_t>(n));
  AStream.ReadBuffer(in.data(), n);

  const char* table = CodingTable.data();
  int64_t j = 0;
  for (int64_t i = 0; i < n; i += 3) {
    const int64_t groupSize = std::min<int64_t>(3, n - i);
    if (j + 4 > expected)
      EncoderFault("TIdEncoder3to4.Encode: Calculated length exceeded (expected " + std::to_string(expected) +
                   ", about to go " + std::to_string(j + 4) + " at offset " + std::to_string(i + groupSize) + " of " +
                   std::to_string(n));
    const unsigned b1 = in[static_cast<size_t>(i)];
    const unsigned b2 = groupSize > 1 ? in[static_cast<size_t>(i) + 1] : 0;
    const unsigned b3 = groupSize > 2 ? in[static_cast<size_t>(i) + 2] : 0;
    char* out = result.data() + j;
    // Bytes 77, 97 and 110 split into the values 19, 22, 5 and 46.
    out[0] = table[b1 >> 2];
    out[1] = table[((b1 << 4) | (b2 >> 4)) & 63];
    out[2] = groupSize > 1 ? table[((b2 << 2) | (b3 >> 6)) & 63] : FillChar;
    out[3] = groupSize > 2 ? table[b3 & 63] : FillChar;
    j += 4;
  }
  if (j != expected)
    EncoderFault("TIdEncoder3to4.Encode: Calculated length not met (expected " + std::to_string(expected) +
                 ", finished at " + std::to_string(j + 4) + ", Bufsize = " + std::to_string(n));
  return result;
}

void TIdDecoder4to3::DecodeInto(std::string_view AText, TStream& AStream) {
  if (AText.size() % 4 != 0) throw EIdException(IdText(TIdMsg::UnevenSizeInDecodeStream));

  // Sized for full groups; fill characters only shorten it.
  std::string bytes(AText.size() / 4 * 3, '\0');
  size_t k = 0;
  const TIdReverseTable& r = ReverseTable;
  for (size_t i = 0; i < AText.size(); i += 4) {
    const unsigned char c1 = static_cast<unsigned char>(AText[i]);
    const unsigned char c2 = static_cast<unsigned char>(AText[i + 1]);
    const unsigned char c3 = static_cast<unsigned char>(AText[i + 2]);
    const unsigned char c4 = static_cast<unsigned char>(AText[i + 3]);
    // A fill character that maps to 255 exceeds six bits but does no harm: as c4 it reaches bits 0
    // to 7, as c3 bits 6 to 13, below the bytes kept.
    const uint32_t v = (uint32_t{r[c1]} << 18) | (uint32_t{r[c2]} << 12) | (uint32_t{r[c3]} << 6) | r[c4];
    bytes[k++] = static_cast<char>((v >> 16) & 0xFF);
    if (AText[i + 2] == FillChar) continue;
    bytes[k++] = static_cast<char>((v >> 8) & 0xFF);
    if (AText[i + 3] == FillChar) continue;
    bytes[k++] = static_cast<char>(v & 0xFF);
  }
  bytes.resize(k);
  if (!bytes.empty()) AStream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}
