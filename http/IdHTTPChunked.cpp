#include "http/IdHTTPChunked.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/IdResourceStrings.h"
#include "http/IdHTTPRecords.h"
#include "http/IdHTTPSupport.h"

namespace {

// What a byte may be in a size line (RFC 9110 token and quoted-string
// characters), one table look-up per byte.
enum : uint8_t { kToken = 1, kBlank = 2, kQuotedText = 4, kQuotedPair = 8 };

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> classes{};
  constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  for (int c = 0; c < 256; ++c) {
    uint8_t kind = 0;
    const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alphanumeric || kTokenMarks.find(static_cast<char>(c)) != std::string_view::npos) kind |= kToken;
    if (c == ' ' || c == '\t') kind |= kBlank;
    // qdtext: blanks, visible characters but '"' and '\', and 8-bit bytes.
    if (c == ' ' || c == '\t' || (c >= 0x21 && c <= 0x7E && c != '"' && c != '\\') || c >= 0x80) kind |= kQuotedText;
    // What a backslash may quote: blanks, visible characters, 8-bit bytes.
    if (c == ' ' || c == '\t' || (c >= 0x21 && c <= 0x7E) || c >= 0x80) kind |= kQuotedPair;
    classes[static_cast<size_t>(c)] = kind;
  }
  return classes;
}

constexpr std::array<int8_t, 256> MakeHexDigits() {
  std::array<int8_t, 256> digits{};
  for (int c = 0; c < 256; ++c) {
    int8_t value = -1;
    if (c >= '0' && c <= '9') value = static_cast<int8_t>(c - '0');
    if (c >= 'a' && c <= 'f') value = static_cast<int8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') value = static_cast<int8_t>(c - 'A' + 10);
    digits[static_cast<size_t>(c)] = value;
  }
  return digits;
}

constexpr std::array<uint8_t, 256> kClasses = MakeClasses();
constexpr std::array<int8_t, 256> kHexDigits = MakeHexDigits();

// A size above this has no room for one more hex digit in 63 bits.
constexpr int64_t kMaxSizeBeforeDigit = std::numeric_limits<int64_t>::max() / 16;

// Bytes of a bad size line shown in its error.
constexpr size_t kExcerptBytes = 40;

}  // namespace

size_t TIdChunkedFraming::Read(const char* AData, size_t ALength) {
  const char* p = AData;
  const char* const end = AData + ALength;
  // Where this call's part of the current size line starts.
  const char* line = AData;
  if (const char* data = ReadPlainFraming(p, end)) return static_cast<size_t>(data - AData);
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    const uint8_t kind = kClasses[c];
    // Blanks may stand after the size, around ";" and "=", and after a
    // value.
    if ((kind & kBlank) && BlanksAllowed(state_)) {
      ++p;
      continue;
    }
    switch (state_) {
      case TState::Size: {
        const int digit = kHexDigits[c];
        if (digit >= 0) {
          if (size_ > kMaxSizeBeforeDigit) RaiseInvalidSize(line, p);
          size_ = size_ * 16 + digit;
          digits_ = true;
          ++p;
          continue;
        }
        if (!digits_) RaiseInvalidSize(line, p);
        state_ = TState::AfterSize;
        continue;
      }
      case TState::AfterSize:
        if (c != ';') break;
        state_ = TState::ExtensionStart;
        ++p;
        continue;
      case TState::ExtensionStart:
        if (!(kind & kToken)) RaiseInvalidSize(line, p);
        state_ = TState::ExtensionName;
        ++p;
        continue;
      case TState::ExtensionName:
      case TState::TokenValue:
        // A token runs to the first byte that is none of its characters.
        if (kind & kToken) {
          ++p;
          continue;
        }
        state_ = state_ == TState::ExtensionName ? TState::AfterName : TState::AfterSize;
        continue;
      case TState::AfterName:
        if (c != '=' && c != ';') break;
        state_ = c == '=' ? TState::ValueStart : TState::ExtensionStart;
        ++p;
        continue;
      case TState::ValueStart:
        if (c == '"')
          state_ = TState::QuotedValue;
        else if (kind & kToken)
          state_ = TState::TokenValue;
        else
          RaiseInvalidSize(line, p);
        ++p;
        continue;
      case TState::QuotedValue:
        if (c == '"')
          state_ = TState::AfterSize;
        else if (c == '\\')
          state_ = TState::QuotedPair;
        else if (!(kind & kQuotedText))
          RaiseInvalidSize(line, p);
        ++p;
        continue;
      case TState::QuotedPair:
        if (!(kind & kQuotedPair)) RaiseInvalidSize(line, p);
        state_ = TState::QuotedValue;
        ++p;
        continue;
      case TState::SizeLineCR:
        if (c != '\n') RaiseInvalidSize(line, p);
        break;
      case TState::Data:
      case TState::Complete:
        return static_cast<size_t>(p - AData);
      case TState::DataEnd:
        if (c == '\r') {
          state_ = TState::DataEndCR;
        } else {
          if (c != '\n') RaiseNoLineEnd();
          state_ = TState::Size;
          line = p + 1;
        }
        ++p;
        continue;
      case TState::DataEndCR:
        if (c != '\n') RaiseNoLineEnd();
        state_ = TState::Size;
        ++p;
        line = p;
        continue;
      case TState::TrailerLineStart:
      case TState::TrailerLineCR:
        if (c == '\n') {
          CountTrailer(1);
          state_ = TState::Complete;
          return static_cast<size_t>(p + 1 - AData);
        }
        // Only a CR at its start may stand before the LF of an empty line.
        if (c == '\r' && state_ == TState::TrailerLineStart) {
          CountTrailer(1);
          state_ = TState::TrailerLineCR;
          ++p;
          continue;
        }
        state_ = TState::TrailerLine;
        continue;
      case TState::TrailerLine: {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* next = lf == nullptr ? end : lf + 1;
        CountTrailer(next - p);
        p = next;
        if (lf != nullptr) {
          if (++trailer_lines_ > max_trailer_lines_)
            throw EIdHTTPMessageError(IdText(TIdMsg::HTTPHeaderTooLarge),
                                      {max_trailer_lines_, max_trailer_bytes_});
          state_ = TState::TrailerLineStart;
        }
        continue;
      }
    }
    // What follows the size or an extension: the line end, or a bad byte.
    if (c == '\r' && state_ != TState::SizeLineCR) {
      state_ = TState::SizeLineCR;
      ++p;
      continue;
    }
    if (c != '\n') RaiseInvalidSize(line, p);
    EndSizeLine(line, p);
    ++p;
    if (state_ == TState::Data) return static_cast<size_t>(p - AData);
  }
  if (state_ <= TState::SizeLineCR) HoldSizeLine(line, end);
  return ALength;
}

const char* TIdChunkedFraming::ReadPlainFraming(const char* AFrom, const char* AEnd) {
  const char* p = AFrom;
  if (state_ == TState::DataEnd) {
    if (AEnd - p < 2 || p[0] != '\r' || p[1] != '\n') return nullptr;
    p += 2;
  } else if (state_ != TState::Size || digits_ || size_line_bytes_ != 0) {
    return nullptr;
  }
  // Up to 15 hex digits fit 63 bits without a check.
  const char* const digits_end = p + std::min<std::ptrdiff_t>(AEnd - p, 15);
  int64_t size = 0;
  const char* q = p;
  for (int digit; q < digits_end && (digit = kHexDigits[static_cast<unsigned char>(*q)]) >= 0; ++q)
    size = size * 16 + digit;
  if (q == p || size == 0 || AEnd - q < 2 || q[0] != '\r' || q[1] != '\n') return nullptr;
  data_left_ = size;
  state_ = TState::Data;
  return q + 2;
}

void TIdChunkedFraming::TakeData(int64_t ACount) {
  data_left_ -= ACount;
  if (data_left_ <= 0) {
    data_left_ = 0;
    state_ = TState::DataEnd;
  }
}

void TIdChunkedFraming::EndSizeLine(const char* ALineStart, const char* AAt) {
  CountSizeLine(ALineStart, AAt);
  if (size_ > 0) {
    data_left_ = size_;
    state_ = TState::Data;
  } else {
    state_ = TState::TrailerLineStart;
  }
  size_ = 0;
  digits_ = false;
  size_line_bytes_ = 0;
  held_.clear();
}

void TIdChunkedFraming::CountSizeLine(const char* ALineStart, const char* AAt) {
  size_line_bytes_ += AAt - ALineStart;
  // The CR of the line end is no part of the line.
  const int64_t line_end = state_ == TState::SizeLineCR ? 1 : 0;
  if (size_line_bytes_ - line_end > MaxSizeLineBytes) RaiseSizeLine(ALineStart, AAt);
}

void TIdChunkedFraming::HoldSizeLine(const char* ALineStart, const char* AEnd) {
  CountSizeLine(ALineStart, AEnd);
  const size_t room = kExcerptBytes - std::min(held_.size(), kExcerptBytes);
  held_.append(ALineStart, std::min(room, static_cast<size_t>(AEnd - ALineStart)));
}

void TIdChunkedFraming::RaiseInvalidSize(const char* ALineStart, const char* AAt) const {
  // The line up to the byte that cannot stand there (a line end not
  // shown), the same whatever pieces the bytes came in.
  RaiseSizeLine(ALineStart, *AAt == '\r' || *AAt == '\n' ? AAt : AAt + 1);
}

void TIdChunkedFraming::RaiseSizeLine(const char* AFrom, const char* ATo) const {
  std::string text = held_;
  text.append(AFrom, std::min(static_cast<size_t>(ATo - AFrom), kExcerptBytes));
  throw EIdHTTPMessageError(IdText(TIdMsg::HTTPInvalidChunkSize), {IdHTTPSupport::Excerpt(text)});
}

void TIdChunkedFraming::RaiseNoLineEnd() { throw EIdHTTPMessageError(IdText(TIdMsg::HTTPChunkLineEnd)); }

void TIdChunkedFraming::CountTrailer(int64_t ABytes) {
  trailer_bytes_ += ABytes;
  if (trailer_bytes_ > max_trailer_bytes_)
    throw EIdHTTPMessageError(IdText(TIdMsg::HTTPHeaderTooLarge), {max_trailer_lines_, max_trailer_bytes_});
}
