// Reading a Digest Authorization value back, as a server does, for the
// tests of the Digest scheme and of the client that sends it.
#pragma once

#include <map>
#include <string>

namespace pixfetch_test {

// The parameters of "Digest name=value, name=\"quoted\", ..." by name, the
// quotes and escapes of quoted values undone; an empty map for a value of
// another scheme.
inline std::map<std::string, std::string> DigestParams(const std::string& AValue) {
  std::map<std::string, std::string> params;
  if (AValue.rfind("Digest ", 0) != 0) return params;
  size_t at = 7;
  while (at < AValue.size()) {
    at = AValue.find_first_not_of(", ", at);
    if (at == std::string::npos) break;
    const size_t eq = AValue.find('=', at);
    if (eq == std::string::npos) break;
    const std::string name = AValue.substr(at, eq - at);
    std::string value;
    at = eq + 1;
    if (at < AValue.size() && AValue[at] == '"') {
      for (++at; at < AValue.size() && AValue[at] != '"'; ++at) {
        if (AValue[at] == '\\' && at + 1 < AValue.size()) ++at;
        value += AValue[at];
      }
      ++at;
    } else {
      while (at < AValue.size() && AValue[at] != ',') value += AValue[at++];
    }
    params.emplace(name, value);
  }
  return params;
}

}  // namespace pixfetch_test
