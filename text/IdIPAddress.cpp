#include "text/IdIPAddress.h"

#include "core/IdException.h"
#include "core/IdResourceStrings.h"

namespace {

constexpr int kGroups = 8;
constexpr size_t kMaxGroupDigits = 4;

int HexDigitValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Four decimal numbers 0 to 255 joined by ".", each without leading zeros,
// and nothing else: the dotted quad that may end an IPv6 address.
bool TryStrictDottedQuad(std::string_view AText, uint8_t (&VBytes)[4]) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= AText.size() || AText[i] != '.') return false;
      ++i;
    }
    const size_t start = i;
    int value = 0;
    while (i < AText.size() && AText[i] >= '0' && AText[i] <= '9' && i - start < 3) value = value * 10 + (AText[i++] - '0');
    const size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && AText[start] == '0')) return false;
    VBytes[part] = static_cast<uint8_t>(value);
  }
  return i == AText.size();
}

// The groups before and after a "::", as they are read.
struct TGroupRun {
  uint16_t Groups[kGroups] = {};
  int Count = 0;

  bool Add(uint16_t AGroup) {
    if (Count == kGroups) return false;
    Groups[Count++] = AGroup;
    return true;
  }
};

void AppendHex(std::string& VText, uint16_t AGroup) {
  static const char kHex[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const int digit = (AGroup >> shift) & 0xF;
    if (digit == 0 && !started && shift > 0) continue;
    started = true;
    VText += kHex[digit];
  }
}

void AppendDecimal(std::string& VText, uint8_t AByte) {
  if (AByte >= 100) VText += static_cast<char>('0' + AByte / 100);
  if (AByte >= 10) VText += static_cast<char>('0' + AByte / 10 % 10);
  VText += static_cast<char>('0' + AByte % 10);
}

}  // namespace

bool TryTextToIn6Addr(std::string_view AText, TIdIn6Addr& VAddress) {
  TGroupRun head, tail;
  bool gap = false;
  size_t i = 0;
  const size_t n = AText.size();
  if (AText.starts_with("::")) {
    gap = true;
    i = 2;
  } else if (AText.starts_with(":")) {
    return false;
  }
  while (i < n) {
    TGroupRun& run = gap ? tail : head;
    const size_t start = i;
    uint32_t group = 0;
    while (i < n && HexDigitValue(AText[i]) >= 0 && i - start <= kMaxGroupDigits)
      group = (group << 4) | static_cast<uint32_t>(HexDigitValue(AText[i++]));
    if (i < n && AText[i] == '.') {
      // A dotted quad stands for the last two groups.
      uint8_t quad[4];
      if (!TryStrictDottedQuad(AText.substr(start), quad)) return false;
      if (!run.Add(static_cast<uint16_t>(quad[0] << 8 | quad[1])) || !run.Add(static_cast<uint16_t>(quad[2] << 8 | quad[3])))
        return false;
      i = n;
      break;
    }
    const size_t digits = i - start;
    if (digits == 0 || digits > kMaxGroupDigits || !run.Add(static_cast<uint16_t>(group))) return false;
    if (i == n) break;
    if (AText[i] != ':') return false;
    if (++i == n) return false;  // a single ":" at the end
    if (AText[i] == ':') {
      if (gap) return false;  // a second "::"
      gap = true;
      ++i;
    }
  }
  const int groups = head.Count + tail.Count;
  // "::" stands for at least one group; without it there are exactly eight.
  if (gap ? groups > kGroups - 1 : groups != kGroups) return false;
  TIdIn6Addr address{};
  auto store = [&address](int AIndex, uint16_t AGroup) {
    address[2 * AIndex] = static_cast<uint8_t>(AGroup >> 8);
    address[2 * AIndex + 1] = static_cast<uint8_t>(AGroup & 0xFF);
  };
  for (int g = 0; g < head.Count; ++g) store(g, head.Groups[g]);
  for (int g = 0; g < tail.Count; ++g) store(kGroups - tail.Count + g, tail.Groups[g]);
  VAddress = address;
  return true;
}

bool IsIPv6Address(std::string_view AText) {
  TIdIn6Addr ignored;
  return TryTextToIn6Addr(AText, ignored);
}

std::string In6AddrToText(const TIdIn6Addr& AAddress) {
  uint16_t groups[kGroups];
  for (int g = 0; g < kGroups; ++g) groups[g] = static_cast<uint16_t>(AAddress[2 * g] << 8 | AAddress[2 * g + 1]);
  // Short texts ("::1") stay in the string's own buffer: no reserve.
  std::string text;

  // ::ffff:a.b.c.d, the one kind RFC 5952 writes with a dotted quad.
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
                      groups[5] == 0xFFFF;
  if (mapped) {
    text = "::ffff:";
    for (int b = 12; b < 16; ++b) {
      if (b > 12) text += '.';
      AppendDecimal(text, AAddress[b]);
    }
    return text;
  }

  // The longest run of zero groups, the first of equal ones; a single zero
  // group is written as "0".
  int best_start = -1, best_length = 1;
  for (int g = 0; g < kGroups;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    int end = g;
    while (end < kGroups && groups[end] == 0) ++end;
    if (end - g > best_length) {
      best_start = g;
      best_length = end - g;
    }
    g = end;
  }
  for (int g = 0; g < kGroups; ++g) {
    if (g == best_start) {
      text += "::";
      g += best_length - 1;
      continue;
    }
    if (g > 0 && g != best_start + best_length) text += ':';
    AppendHex(text, groups[g]);
  }
  return text;
}

std::string_view StripBrackets(std::string_view AHost) {
  if (AHost.size() >= 2 && AHost.front() == '[' && AHost.back() == ']') return AHost.substr(1, AHost.size() - 2);
  return AHost;
}

std::string HostInAuthority(std::string_view AHost) {
  if (AHost.find(':') == std::string_view::npos || AHost.starts_with('[')) return std::string(AHost);
  std::string text;
  text.reserve(AHost.size() + 2);
  text += '[';
  text += AHost;
  text += ']';
  return text;
}

std::string HostAndPort(std::string_view AHost, std::string_view APort) {
  std::string text = HostInAuthority(AHost);
  text += ':';
  text += APort;
  return text;
}

void SplitHostAndPort(std::string_view AText, std::string& VHost, std::string& VPort) {
  if (AText.starts_with('[')) {
    const size_t close = AText.find(']');
    if (close != std::string_view::npos) {
      const std::string_view inner = AText.substr(1, close - 1);
      const std::string_view after = AText.substr(close + 1);
      if (after.empty() || after.starts_with(':')) {
        VHost.assign(IsIPv6Address(inner) ? inner : AText.substr(0, close + 1));
        VPort.assign(after.empty() ? after : after.substr(1));
        return;
      }
    }
    VHost.assign(AText);
    VPort.clear();
    return;
  }
  const size_t colon = AText.find(':');
  VHost.assign(AText.substr(0, colon));
  VPort.assign(colon == std::string_view::npos ? std::string_view() : AText.substr(colon + 1));
}

void CheckBracketedHost(std::string_view AHost) {
  if (!AHost.starts_with('[')) return;
  const std::string host(AHost);
  if (AHost.find('%') != std::string_view::npos) throw EIdURIException(IdText(TIdMsg::URIZoneIdentifier), {host});
  throw EIdURIException(IdText(TIdMsg::URIBadIPv6Address), {host});
}
