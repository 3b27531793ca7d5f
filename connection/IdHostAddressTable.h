// Addresses a caller gives for a host and port, used instead of looking the
// host up (what curl's --resolve does): a test setup, or a name the system's
// resolver does not know yet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stack/IdStack.h"

class TIdHostAddressTable {
public:
  // Gives AHost (a name, compared without regard to case, or an address in
  // brackets or without) at APort the addresses AAddresses, tried in that
  // order, replacing what it had. Each must be an IPv4 or IPv6 address,
  // brackets allowed; anything else raises EConvertError and changes
  // nothing. An empty list removes the entry.
  void Add(const std::string& AHost, int32_t APort, const std::vector<std::string>& AAddresses);
  void Remove(const std::string& AHost, int32_t APort);
  void Clear() { entries_.clear(); }
  bool Empty() const { return entries_.empty(); }

  // The addresses given for AHost:APort, or null.
  const TIdAddressList* Find(const std::string& AHost, int32_t APort) const;

private:
  struct TEntry {
    std::string Host;
    int32_t Port = 0;
    TIdAddressList Addresses;
  };
  std::vector<TEntry> entries_;
};
