// Owns: nothing; checks and texts the HTTP client's files share.
// May call: the message catalogue and a connection's I/O handler.
//
// What may not stand in a request line or header, an excerpt of peer text
// for an error message, and whether a connection's transport is open.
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

// A header line with a line break or NUL would split the head or end it
// early; such a request does not go out.
[[noreturn]] void RaiseInvalidHeaderLine(std::string_view ALine);

// Whether the connection's transport is open; asks nothing of the peer.
inline bool TransportOpen(const TIdTCPConnection& AConnection) {
  return AConnection.IOHandler() != nullptr && AConnection.IOHandler()->IsOpen();
}

}  // namespace IdHTTPSupport
