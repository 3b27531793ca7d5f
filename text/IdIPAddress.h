// IP address texts: IPv6 addresses read as RFC 4291 writes them and written
// in the one form RFC 5952 recommends, and hosts as they stand in a URI's
// authority, where an IPv6 address goes in brackets.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// An IPv6 address, bytes in network order.
using TIdIn6Addr = std::array<uint8_t, 16>;

// Reads an IPv6 address text: eight groups of one to four hex digits
// separated by ":", at most one "::" standing for one or more groups of
// zeros, and optionally a dotted quad (four decimal numbers 0 to 255
// without leading zeros) for the last two groups. No brackets, no zone
// identifier ("%eth0"), no blanks. False, with VAddress untouched, for
// anything else.
bool TryTextToIn6Addr(std::string_view AText, TIdIn6Addr& VAddress);
bool IsIPv6Address(std::string_view AText);

// The address as RFC 5952 writes it: lower-case hex without leading zeros,
// the longest run of two or more zero groups (the first of equal runs) as
// "::", and an IPv4-mapped address as "::ffff:" and a dotted quad.
std::string In6AddrToText(const TIdIn6Addr& AAddress);

// A host text without the brackets an authority puts around an IPv6
// address ("[::1]" gives "::1"); any other text as it is.
std::string_view StripBrackets(std::string_view AHost);

// A host as it stands in an authority or a Host field: an IPv6 address in
// brackets ("[::1]"), anything else as it is.
std::string HostInAuthority(std::string_view AHost);
// HostInAuthority(AHost), ":" and APort.
std::string HostAndPort(std::string_view AHost, std::string_view APort);

// Splits what follows the user information of an authority into the host
// and the port text after its ":" (empty when there is none). A bracketed
// IPv6 address comes out without its brackets ("[::1]:81": "::1", "81").
// A bracketed part that is no IPv6 address (a zone identifier, a malformed
// address, a missing "]") keeps its brackets and takes the whole text as
// the host, so that nothing later mistakes it for a name: see
// CheckBracketedHost.
void SplitHostAndPort(std::string_view AText, std::string& VHost, std::string& VPort);

// Raises EIdURIException for a host that SplitHostAndPort left bracketed:
// a zone identifier ("[fe80::1%25eth0]", RFC 6874) is refused as such,
// anything else as a malformed IPv6 address. Any other host passes.
void CheckBracketedHost(std::string_view AHost);
