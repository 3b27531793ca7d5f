/*
 * Keeps one address list per host and port in a vector searched from the front. Hosts are stored
 * and looked up without brackets, so "[::1]" and "::1" name the same entry.
 */
#include "connection/IdHostAddressTable.h"

#include <algorithm>
#include <string_view>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/SysUtils.h"
#include "text/IdIPAddress.h"

namespace {

// An address text as the stack writes it, with its family.
TIdAddress ReadAddress(const std::string& AText) {
  const std::string text(StripBrackets(AText));
  // Writing the parsed address back as text gives "::1" and "0:0:0:0:0:0:0:1" one spelling, so
  // Add's duplicate check sees them as equal.
  if (TIdIn6Addr address; TryTextToIn6Addr(text, address)) return {Id_PF_INET6, In6AddrToText(address)};
  if (IsNumericIPv4Address(text)) return {Id_PF_INET, text};
  throw EConvertError(IdText(TIdMsg::AddressNotNumeric), {AText});
}

}  // namespace

void TIdHostAddressTable::Add(const std::string& AHost, int32_t APort, const std::vector<std::string>& AAddresses) {
  TIdAddressList addresses;
  for (const std::string& text : AAddresses) {
    TIdAddress address = ReadAddress(text);
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(std::move(address));
  }
  // Removal waits until every text has parsed, so a throw above leaves the old entry in place.
  Remove(AHost, APort);
  if (!addresses.empty()) entries_.push_back({std::string(StripBrackets(AHost)), APort, std::move(addresses)});
}

void TIdHostAddressTable::Remove(const std::string& AHost, int32_t APort) {
  const std::string_view host = StripBrackets(AHost);
  std::erase_if(entries_, [&](const TEntry& e) { return e.Port == APort && SameText(e.Host, host); });
}

// The pointer refers into entries_, so a later Add, Remove or Clear can invalidate it.
const TIdAddressList* TIdHostAddressTable::Find(const std::string& AHost, int32_t APort) const {
  const std::string_view host = StripBrackets(AHost);
  for (const TEntry& e : entries_)
    if (e.Port == APort && SameText(e.Host, host)) return &e.Addresses;
  return nullptr;
}
