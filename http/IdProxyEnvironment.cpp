/*
 * Turns proxy settings written as text into the settings of an HTTP client. The environment lookup
 * picks the variable for a URL's scheme and drops it when the no_proxy list covers the host; the
 * text left over is parsed into an address and then written either to the client's HTTP proxy
 * fields or to its socket handler's SOCKS fields. Parsing finishes before the client is touched,
 * so a malformed address raises with the old route intact. Nothing is kept between calls.
 */
#include "http/IdProxyEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <cstdint>

#include "connection/IdIOHandlerSocket.h"
#include "core/IdResourceStrings.h"
#include "http/IdHTTP.h"
#include "proxy/IdSocks.h"
#include "text/IdGlobal.h"
#include "text/IdIPAddress.h"
#include "text/IdURI.h"

namespace {

[[noreturn]] void RaiseInvalid(std::string_view AText) {
  throw EIdURIException(IdText(TIdMsg::HTTPProxyURLInvalid), {std::string(AText)});
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it is copied as it stands: "p%40ss" gives "p@ss", while "50%"
// and "%4z" stay unchanged.
std::string PercentDecoded(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const int high = AText[i] == '%' && i + 2 < AText.size() ? HexValue(AText[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(AText[i + 2]) : -1;
    if (low < 0) {
      out += AText[i];
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// An address of either family as bytes.
struct TAddressBytes {
  // 4 or 6 once parsed. An IPv4 address fills the first four bytes and leaves the rest zero, so a
  // prefix comparison starts at byte 0 for both families.
  int Family = 0;
  TIdIn6Addr Bytes{};
};

// An IPv4 address (four decimal numbers 0 to 255, no leading zeros, as the
// address reader takes the last part of an IPv6 address) or an IPv6
// address, in brackets or not; false for a name.
bool ParseAddress(std::string_view AText, TAddressBytes& VAddress) {
  const std::string_view text = StripBrackets(AText);
  if (text.find(':') == std::string_view::npos) {
    TIdIn6Addr mapped{};
    if (text.find('.') == std::string_view::npos || !TryTextToIn6Addr("::ffff:" + std::string(text), mapped))
      return false;
    VAddress.Family = 4;
    VAddress.Bytes = {};
    std::copy(mapped.begin() + 12, mapped.end(), VAddress.Bytes.begin());
    return true;
  }
  if (!TryTextToIn6Addr(text, VAddress.Bytes)) return false;
  VAddress.Family = 6;
  return true;
}

// Whether AHost lies in the network AEntry ("address" or "address/bits").
bool AddressMatches(const TAddressBytes& AHost, std::string_view AEntry) {
  const size_t slash = AEntry.find('/');
  TAddressBytes network;
  if (!ParseAddress(AEntry.substr(0, slash), network) || network.Family != AHost.Family) return false;
  const int width = AHost.Family == 4 ? 32 : 128;
  int bits = width;
  if (slash != std::string_view::npos) {
    const std::string digits(AEntry.substr(slash + 1));
    // Three digits at most keep the conversion in range. A malformed or too long prefix makes the
    // entry match nothing instead of raising.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    bits = std::atoi(digits.c_str());
    if (bits > width) return false;
  }
  for (int i = 0; i < bits; ++i) {
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (i % 8));
    if ((AHost.Bytes[i / 8] & mask) != (network.Bytes[i / 8] & mask)) return false;
  }
  return true;
}

bool NameMatches(std::string_view AHost, std::string_view AEntry) {
  if (AEntry.starts_with('.')) AEntry.remove_prefix(1);
  if (AEntry.ends_with('.')) AEntry.remove_suffix(1);
  if (AEntry.empty()) return false;
  if (AHost.size() == AEntry.size()) return SameText(AHost, AEntry);
  return AHost.size() > AEntry.size() && AHost[AHost.size() - AEntry.size() - 1] == '.' &&
         SameText(AHost.substr(AHost.size() - AEntry.size()), AEntry);
}

// Returns the lookup's own pointer, not a copy. An empty value does not stop the search, so the
// next name still gets its turn.
const char* FirstSet(const TIdEnvironmentLookup& AEnvironment, std::initializer_list<std::string> ANames) {
  for (const std::string& name : ANames) {
    const char* value = AEnvironment(name.c_str());
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

}  // namespace

TIdProxyAddress ParseProxyAddress(std::string_view AText) {
  struct TScheme {
    std::string_view Name;
    TIdProxyKind Kind;
  };
  static constexpr TScheme kSchemes[] = {{"http", pkHttp},         {"socks4", pkSocks4}, {"socks4a", pkSocks4A},
                                         {"socks5", pkSocks5},     {"socks5h", pkSocks5Hostname}};
  TIdProxyAddress address;
  std::string_view rest = AText;
  if (const size_t separator = rest.find("://"); separator != std::string_view::npos) {
    const std::string_view scheme = rest.substr(0, separator);
    bool known = false;
    for (const TScheme& s : kSchemes) {
      if (SameText(s.Name, scheme)) {
        address.Kind = s.Kind;
        known = true;
      }
    }
    if (!known) RaiseInvalid(AText);
    rest.remove_prefix(separator + 3);
  }
  // The path is cut off before the login is looked for, so a "/", "?" or "#" in a password has to
  // be percent-encoded.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the login, so "me:p@ss@proxy:3128" gives the password "p@ss". The first ":"
  // splits it, and decoding comes after the split, so an encoded colon stays part of the user
  // name.
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view login = rest.substr(0, at);
    const size_t colon = login.find(':');
    address.Username = PercentDecoded(login.substr(0, colon));
    if (colon != std::string_view::npos) address.Password = PercentDecoded(login.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  // "[v6]:port", "host:port", "host". An IPv6 address goes in brackets, as
  // in a URL; a ":" outside them is the port's.
  size_t colon = std::string_view::npos;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos || !IsIPv6Address(rest.substr(1, close - 1))) RaiseInvalid(AText);
    address.Host = std::string(rest.substr(1, close - 1));
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') RaiseInvalid(AText);
      colon = close + 1;
    }
  } else {
    // An IPv6 address without brackets fails further down: "::1" leaves an empty host, and
    // "fe80::1" leaves the port text ":1".
    colon = rest.find(':');
    address.Host = std::string(rest.substr(0, colon));
    if (address.Host.find_first_of("[]") != std::string::npos) RaiseInvalid(AText);
  }
  if (colon != std::string_view::npos) {
    const std::string_view port = rest.substr(colon + 1);
    int value = 0;
    // Five digits cap the value at 99999, so the sum cannot overflow before the range check. A
    // colon with nothing after it is refused and does not fall back to the default port.
    if (port.empty() || port.size() > 5) RaiseInvalid(AText);
    for (const char c : port) {
      if (c < '0' || c > '9') RaiseInvalid(AText);
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) RaiseInvalid(AText);
    address.Port = value;
  }
  if (address.Host.empty() || address.Host.find_first_of(" \t\r\n") != std::string::npos) RaiseInvalid(AText);
  return address;
}

bool NoProxyMatches(std::string_view AHost, std::string_view ANoProxy) {
  const size_t first = ANoProxy.find_first_not_of(" \t");
  const size_t last = ANoProxy.find_last_not_of(" \t");
  if (first == std::string_view::npos) return false;
  // Only a list that is nothing but "*" exempts everything; within a longer list it is compared as
  // an ordinary name.
  if (ANoProxy.substr(first, last - first + 1) == "*") return true;
  if (AHost.ends_with('.')) AHost.remove_suffix(1);
  TAddressBytes host_address;
  const bool is_address = ParseAddress(AHost, host_address);
  std::string_view rest = ANoProxy;
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(", \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = rest.find_first_of(", \t");
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // Host names are not resolved here: a name is tested only against name entries and an address
    // only against address entries.
    if (is_address ? AddressMatches(host_address, entry) : NameMatches(AHost, entry)) return true;
  }
  return false;
}

const char* ProcessEnvironment(const char* AName) { return std::getenv(AName); }

std::string ProxyFromEnvironment(const std::string& AURL, const TIdEnvironmentLookup& AEnvironment,
                                 const std::optional<std::string>& ANoProxy) {
  const TIdURI uri(AURL);
  const std::string scheme = LowerCase(uri.Scheme.empty() ? std::string("http") : uri.Scheme);
  const std::string variable = scheme + "_proxy";
  const char* proxy = scheme == "http" ? FirstSet(AEnvironment, {variable})
                                       : FirstSet(AEnvironment, {variable, UpperCase(variable)});
  if (proxy == nullptr) proxy = FirstSet(AEnvironment, {"all_proxy", "ALL_PROXY"});
  if (proxy == nullptr) return {};
  // A given list replaces the variables even when it is empty, which then exempts no host.
  const char* no_proxy = ANoProxy ? ANoProxy->c_str() : FirstSet(AEnvironment, {"no_proxy", "NO_PROXY"});
  if (no_proxy != nullptr && NoProxyMatches(uri.HostName, no_proxy)) return {};
  return proxy;
}

void ApplyProxy(TIdCustomHTTP& AClient, const std::optional<TIdProxyAddress>& AAddress) {
  TIdProxyConnectionInfo& http_proxy = AClient.ProxyParams();
  const bool http = AAddress && AAddress->Kind == pkHttp;
  // Each field is written in both cases, so a client that had an HTTP proxy before keeps none of
  // its host or credentials.
  http_proxy.SetProxyServer(http ? AAddress->Host : std::string());
  http_proxy.SetProxyPort(http ? AAddress->Port : 0);
  http_proxy.ProxyUsername = http ? AAddress->Username : std::string();
  http_proxy.ProxyPassword = http ? AAddress->Password : std::string();
  http_proxy.BasicAuthentication = http && !AAddress->Username.empty();

  const bool socks = AAddress && !http;
  // Without a handler there are no SOCKS settings to clear, so none is created just for that.
  if (!socks && AClient.IOHandler() == nullptr) return;
  if (AClient.IOHandler() == nullptr) {
    AClient.SetIOHandler(new TIdIOHandlerSocket(&AClient));
    AClient.OwnsIOHandler = true;
  }
  TIdIOHandlerSocket* handler = AClient.SocketIOHandler();
  if (handler == nullptr) {
    if (!socks) return;
    throw EIdIOHandlerPropInvalid(IdText(TIdMsg::IOHandlerPropInvalid));
  }
  TIdSocksInfo& info = *handler->SocksInfo();
  // Cleared before the new values go in, so a switch from SOCKS5 with a login to SOCKS4 or to no
  // proxy leaves no credentials behind.
  info.Version = svNoSocks;
  info.Authentication = saNoAuthentication;
  info.Username.clear();
  info.Password.clear();
  if (!socks) return;
  // Indexed by TIdProxyKind, so its order must follow that enum. The first slot is not reached, as
  // HTTP has returned by now; both SOCKS5 kinds give the same version.
  static constexpr TSocksVersion kVersions[] = {svNoSocks, svSocks4, svSocks4A, svSocks5, svSocks5};
  info.Version = kVersions[AAddress->Kind];
  info.Host = AAddress->Host;
  info.Port = AAddress->Port;
  info.Username = AAddress->Username;
  info.Password = AAddress->Password;
  if (!AAddress->Username.empty() && info.Version == svSocks5) info.Authentication = saUsernamePassword;
}

void UseProxyFromEnvironment(TIdCustomHTTP& AClient, const std::string& AURL, const TIdEnvironmentLookup& AEnvironment) {
  const std::string proxy = ProxyFromEnvironment(AURL, AEnvironment);
  // An empty result is applied as no proxy, which clears the route a previous URL may have set on
  // the same client.
  ApplyProxy(AClient, proxy.empty() ? std::nullopt : std::optional<TIdProxyAddress>(ParseProxyAddress(proxy)));
}
