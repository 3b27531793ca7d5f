// The peer-input rules the hostile-input loops and the fuzz targets check
// against, written out on their own (not through the code under test), so a
// fault in that code cannot hide itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/Classes.h"
#include "proxy/IdSocks.h"

namespace hardening {

// The byte at AIndex of a reply, 0 past its end.
inline uint8_t ReplyByte(const std::string& AReply, size_t AIndex) {
  return AIndex < AReply.size() ? static_cast<uint8_t>(AReply[AIndex]) : 0;
}

// The length of the reply at the front of AReply when it is a reply of the
// version (a SOCKS 4 reply starts with 0 or 4) and every code in it grants
// the exchange, or 0 when the exchange must not succeed.
inline size_t GrantedSocksReplyLength(const std::string& AReply, TSocksVersion AVersion, bool ACredentials) {
  if (AVersion != svSocks5) {
    const bool socks4Reply = ReplyByte(AReply, 0) == 0 || ReplyByte(AReply, 0) == 4;
    return AReply.size() >= 8 && socks4Reply && ReplyByte(AReply, 1) == 90 ? 8 : 0;
  }
  size_t at = 2;
  if (ReplyByte(AReply, 1) != (ACredentials ? 2 : 0)) return 0;
  if (ACredentials) {
    if (AReply.size() < at + 2 || ReplyByte(AReply, at + 1) != 0) return 0;
    at += 2;
  }
  if (AReply.size() < at + 5 || ReplyByte(AReply, at + 1) != 0) return 0;
  size_t address;
  switch (ReplyByte(AReply, at + 3)) {
    case 1: address = 4; break;
    case 3: address = 1 + ReplyByte(AReply, at + 4); break;
    case 4: address = 16; break;
    default: return 0;
  }
  const size_t length = at + 4 + address + 2;
  return AReply.size() >= length ? length : 0;
}

// The length every Content-Length value and list member names when they all
// are 1*DIGIT (blanks around each allowed) within 63 bits and equal; -1 when
// there is none; -2 when the values break the framing.
inline int64_t ExpectedContentLength(const TStringList& AValues) {
  if (AValues.Count() == 0) return -1;
  int64_t length = -1;
  for (int i = 0; i < AValues.Count(); ++i) {
    std::string rest = AValues[i] + ",";
    for (size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1)) {
      std::string member = rest.substr(0, comma);
      member.erase(0, member.find_first_not_of(" \t"));
      member.erase(member.find_last_not_of(" \t") + 1);
      if (member.empty() || member.find_first_not_of("0123456789") != std::string::npos) return -2;
      member.erase(0, std::min(member.find_first_not_of('0'), member.size() - 1));
      // 9223372036854775807 is the largest 63-bit number.
      if (member.size() > 19 || (member.size() == 19 && member > "9223372036854775807")) return -2;
      const int64_t value = std::stoll(member);
      if (length >= 0 && value != length) return -2;
      length = value;
    }
  }
  return length;
}

}  // namespace hardening
