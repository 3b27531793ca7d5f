// Owns: nothing; reads proxy addresses, the process environment's proxy variables and no_proxy lists.
// May call: the client's proxy settings and its socket handler's SOCKS settings.
//
// Proxies as command-line HTTP clients take them: a proxy address
// ("http://user:pw@proxy:3128", "socks5h://host:1080", "host:3128"), the
// environment's proxy variables and a no_proxy list of hosts reached
// directly. A program that sets its client's proxy for each URL with
// UseProxyFromEnvironment behaves as those clients do in the same
// environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class TIdCustomHTTP;

enum TIdProxyKind { pkHttp, pkSocks4, pkSocks4A, pkSocks5, pkSocks5Hostname };

struct TIdProxyAddress {
  TIdProxyKind Kind = pkHttp;
  std::string Host;
  int Port = 1080;
  // Credentials given in the address, percent-decoded; empty when none.
  std::string Username;
  std::string Password;
};

// Reads "[scheme://][user[:password]@]host[:port][/]". The scheme is http
// (the default), socks4, socks4a, socks5 or socks5h; a missing port is
// 1080. Raises EIdURIException for another scheme, an empty host or a port
// that is not 1 to 65535.
TIdProxyAddress ParseProxyAddress(std::string_view AText);

// Whether a no_proxy list exempts AHost (a name, an IPv4 address or an
// IPv6 address with or without brackets). The list is separated by commas
// or blanks. "*" alone exempts every host. A name entry exempts that name
// and every name that ends in "." and the entry (a leading dot is
// optional: ".example.org" and "example.org" are the same entry); letter
// case and a trailing dot do not count. An address entry exempts that
// address, or with "/bits" every address of that network; it never
// matches a name.
bool NoProxyMatches(std::string_view AHost, std::string_view ANoProxy);

// Looks up one variable; null when it is not set.
using TIdEnvironmentLookup = std::function<const char*(const char* AName)>;
// The process's own environment.
const char* ProcessEnvironment(const char* AName);

// The proxy the environment names for a URL, empty for none: the
// variable "<scheme>_proxy" in lower case, for other schemes than http
// also in upper case (HTTP_PROXY is not read: a web server's programs get
// a client's "Proxy:" field under that name), then "all_proxy" and
// "ALL_PROXY"; none when "no_proxy" (or "NO_PROXY") exempts the URL's host.
// An empty variable counts as unset. ANoProxy, when given, is read instead
// of the no_proxy variables.
std::string ProxyFromEnvironment(const std::string& AURL, const TIdEnvironmentLookup& AEnvironment = ProcessEnvironment,
                                 const std::optional<std::string>& ANoProxy = std::nullopt);

// Sets AClient's route to the proxy: an HTTP proxy in its ProxyParams
// (with Basic credentials when the address has some), or SOCKS on its
// socket handler (one is made, owned by the client, when it has none);
// none clears both. Raises EIdIOHandlerPropInvalid for SOCKS on a client
// whose I/O handler is not a socket handler.
void ApplyProxy(TIdCustomHTTP& AClient, const std::optional<TIdProxyAddress>& AAddress);

// ProxyFromEnvironment for AURL, applied to AClient with ApplyProxy.
void UseProxyFromEnvironment(TIdCustomHTTP& AClient, const std::string& AURL,
                             const TIdEnvironmentLookup& AEnvironment = ProcessEnvironment);
