// Owns: nothing; checks, texts and list reading the HTTP client's files share.
// May call: the message catalogue and a connection's I/O handler.
//
// What may not stand in a request line or header, an excerpt of peer text
// for an error message, the members of a field's list, and whether a
// connection's transport is open.
#pragma once

#include <string>
#include <string_view>

#include "connection/IdTCPConnection.h"
#include "http/IdHTTPRecords.h"

namespace IdHTTPSupport {

inline bool HasBody(TIdHTTPMethod AMethod) { return AMethod == rmPost || AMethod == rmPut; }

// One pass over the bytes: a set search would look each byte up in the set.
inline bool HasLineBreakOrNul(std::string_view AText) {
  for (const char c : AText)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

// A printable excerpt of peer text for an error message.
inline std::string Excerpt(std::string_view AText) {
  std::string out;
  for (char c : AText.substr(0, 40)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return out;
}

// Calls AVisit with every member of the comma-separated lists that the
// values of a field's lines form together, in order, trimmed of spaces and
// tabs; empty members are skipped.
template <class Visit>
void ForEachListMember(const TStringList& AValues, Visit&& AVisit) {
  for (int i = 0; i < AValues.Count(); ++i) {
    std::string_view rest = AValues[i];
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      std::string_view member = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      const size_t first = member.find_first_not_of(" \t");
      if (first == std::string_view::npos) continue;
      member = member.substr(first, member.find_last_not_of(" \t") - first + 1);
      AVisit(member);
    }
  }
}

// A header line with a line break or NUL would split the head or end it
// early; such a request does not go out.
[[noreturn]] void RaiseInvalidHeaderLine(std::string_view ALine);

// Whether the connection's transport is open; asks nothing of the peer.
inline bool TransportOpen(const TIdTCPConnection& AConnection) {
  return AConnection.IOHandler() != nullptr && AConnection.IOHandler()->IsOpen();
}

}  // namespace IdHTTPSupport
