#include "http/IdHTTPSyntax.h"

#include <array>

namespace IdHTTPSyntax {

namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }
bool IsAlpha(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }

}  // namespace

bool IsTokenChar(char C) {
  if (IsAlpha(C) || IsDigit(C)) return true;
  switch (C) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view AText) {
  for (const char c : AText)
    if (!IsTokenChar(c)) return false;
  return !AText.empty();
}

namespace {

bool IsHex(char C) { return IsDigit(C) || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F'); }

// Blanks and control bytes: what a lenient parser may skip in a name.
bool IsBlankOrControl(char C) {
  const auto b = static_cast<unsigned char>(C);
  return b <= 0x20 || b == 0x7F;
}

char Lower(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

bool SameTextAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (Lower(A[i]) != Lower(B[i])) return false;
  return true;
}

constexpr std::string_view kFramingFields[] = {"content-length", "transfer-encoding"};

// Whether ALine, read with every blank and control byte left out, starts
// with the name of a framing field, whatever follows it.
bool MayReadAsFramingField(std::string_view ALine) {
  for (const std::string_view name : kFramingFields) {
    size_t matched = 0;
    for (size_t i = 0; i < ALine.size() && matched < name.size(); ++i) {
      if (IsBlankOrControl(ALine[i])) continue;
      if (Lower(ALine[i]) != name[matched]) break;
      ++matched;
    }
    if (matched == name.size()) return true;
  }
  return false;
}

// A value byte a framing field may carry: visible ASCII, space or tab.
bool IsPlainValueByte(char C) {
  const auto b = static_cast<unsigned char>(C);
  return (b >= 0x20 && b < 0x7F) || b == '\t';
}

bool IsPlainValue(std::string_view AValue) {
  for (const char c : AValue)
    if (!IsPlainValueByte(c)) return false;
  return true;
}

// NUL and CR (a CR that ends the line is gone already) become spaces.
void BlankOutNulAndCr(std::string& VLine, size_t AFrom) {
  for (size_t i = AFrom; i < VLine.size(); ++i)
    if (VLine[i] == '\0' || VLine[i] == '\r') VLine[i] = ' ';
}

// ASCII letters and digits, and the bytes of AOthers.
constexpr std::array<bool, 256> ByteSet(std::string_view AOthers) {
  std::array<bool, 256> bytes{};
  for (int c = 'a'; c <= 'z'; ++c) bytes[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) bytes[c] = true;
  for (int c = '0'; c <= '9'; ++c) bytes[c] = true;
  for (const char c : AOthers) bytes[static_cast<unsigned char>(c)] = true;
  return bytes;
}

// What a request target may carry as it is: the unreserved bytes, the
// sub-delims and the delimiters of a path, a query and an absolute URI
// (":", "@", "/", "?", and "[", "]" of an IP literal, which clients leave
// as they are in a path too). A target never has a fragment, so a "#" in
// it is data; everything else is escaped.
constexpr std::array<bool, 256> kTargetBytes = ByteSet("-._~!$&'()*+,;=:@/?[]");
// The bytes of a host: a registered name, an IP literal or an escape.
constexpr std::array<bool, 256> kHostBytes = ByteSet("-._~!$&'()*+,;=%:[]");

}  // namespace

bool ParseStatusLine(std::string_view ALine, int& VCode, int& VMinor) {
  // "HTTP/1.1 200" is the shortest line: 12 bytes.
  if (ALine.size() < 12 || !ALine.starts_with("HTTP/1.") || !IsDigit(ALine[7]) || ALine[8] != ' ') return false;
  const std::string_view code = ALine.substr(9, 3);
  if (!IsDigit(code[0]) || !IsDigit(code[1]) || !IsDigit(code[2])) return false;
  if (ALine.size() > 12 && ALine[12] != ' ') return false;
  const int value = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  if (value < 100 || value > 599) return false;
  VCode = value;
  VMinor = ALine[7] - '0';
  return true;
}

bool IsFramingField(std::string_view AName) {
  for (const std::string_view name : kFramingFields)
    if (SameTextAscii(AName, name)) return true;
  return false;
}

TIdFieldLineCheck::TVerdict TIdFieldLineCheck::Judge(std::string& VLine) {
  if (!VLine.empty() && (VLine[0] == ' ' || VLine[0] == '\t')) return JudgeContinuation(VLine);
  const size_t colon = VLine.find(':');
  if (colon == std::string::npos || colon == 0) return JudgeMalformed(VLine);
  const std::string_view name = std::string_view(VLine).substr(0, colon);
  for (const char c : name)
    if (!IsTokenChar(c)) return JudgeMalformed(VLine);
  if (IsFramingField(name)) {
    above_ = abFramingField;
    return IsPlainValue(std::string_view(VLine).substr(colon + 1)) ? fvKeep : fvRefuse;
  }
  above_ = abField;
  BlankOutNulAndCr(VLine, colon + 1);
  return fvKeep;
}

TIdFieldLineCheck::TVerdict TIdFieldLineCheck::JudgeContinuation(std::string& VLine) {
  // A parser that strips the blank reads such a line as a field of its own.
  if (MayReadAsFramingField(VLine)) return fvRefuse;
  switch (above_) {
    case abField:
      BlankOutNulAndCr(VLine, 0);
      return fvKeep;
    case abFramingField:
      return fvRefuse;
    case abNothing:
      // Blanks before the first field: nothing to continue.
      above_ = abDropped;
      return fvDrop;
    case abDropped:
      return fvDrop;
  }
  return fvDrop;
}

TIdFieldLineCheck::TVerdict TIdFieldLineCheck::JudgeMalformed(std::string_view ALine) {
  above_ = abDropped;
  return MayReadAsFramingField(ALine) ? fvRefuse : fvDrop;
}

std::string EncodeTarget(std::string_view ATarget) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(ATarget.size());
  for (size_t i = 0; i < ATarget.size(); ++i) {
    const char c = ATarget[i];
    const auto b = static_cast<unsigned char>(c);
    const bool escape = c == '%' && i + 2 < ATarget.size() && IsHex(ATarget[i + 1]) && IsHex(ATarget[i + 2]);
    if (kTargetBytes[b] || escape) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

bool IsHostText(std::string_view AHost) {
  for (const char c : AHost)
    if (!kHostBytes[static_cast<unsigned char>(c)]) return false;
  return true;
}

}  // namespace IdHTTPSyntax
