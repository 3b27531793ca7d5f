#include "tools/PixgetOptions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <optional>
#include <string_view>

#include "core/IdResourceStrings.h"
#include "text/IdIPAddress.h"
#include "tools/PixgetErrors.h"

#ifndef PIXFETCH_VERSION
#define PIXFETCH_VERSION "0"
#endif

namespace {

constexpr int kMaxRedirectLimit = 10000;
constexpr int kMaxMilliseconds = std::numeric_limits<int32_t>::max();
// The port SOCKS servers and, by habit, proxies given without one use.
constexpr int kDefaultProxyPort = 1080;

[[noreturn]] void Refuse(TIdMsg AText, TFormatArgs AArguments) { throw EPixgetUsage(IdText(AText), AArguments); }

// The value of one to AMaxDigits decimal digits and nothing else: no sign,
// blank or hex prefix, which TryStrToInt64 would take. AMaxDigits stays
// below 19, so the value always fits.
std::optional<int64_t> PlainDecimal(std::string_view AText, size_t AMaxDigits) {
  if (AText.empty() || AText.size() > AMaxDigits) return std::nullopt;
  int64_t value = 0;
  for (const char c : AText) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A whole number in plain decimal digits from 0 to AMax.
int ParseCount(const std::string& AOption, const std::string& AText, int AMax) {
  const std::optional<int64_t> value = PlainDecimal(AText, 10);
  if (!value || *value > AMax) Refuse(TIdMsg::PixgetBadNumber, {AOption, AMax, AText});
  return static_cast<int>(*value);
}

// Seconds with up to three decimals ("2", "0.5"), as milliseconds. A dot
// needs at least one decimal after it: "5." is refused.
int32_t ParseSeconds(const std::string& AOption, const std::string& AText) {
  const std::string_view text = AText;
  const size_t dot = text.find('.');
  const std::optional<int64_t> whole = PlainDecimal(text.substr(0, dot), 7);
  std::optional<int64_t> thousandths = 0;
  if (dot != std::string_view::npos) {
    const std::string_view decimals = text.substr(dot + 1);
    thousandths = PlainDecimal(decimals, 3);
    if (thousandths)
      for (size_t i = decimals.size(); i < 3; ++i) *thousandths *= 10;
  }
  if (!whole || !thousandths || *whole * 1000 + *thousandths > kMaxMilliseconds)
    Refuse(TIdMsg::PixgetBadSeconds, {AOption, AText});
  return static_cast<int32_t>(*whole * 1000 + *thousandths);
}

// A number of bytes, with an optional K, M or G for powers of 1024.
int64_t ParseByteCount(const std::string& AOption, const std::string& AText) {
  constexpr int64_t kMaxBytes = int64_t{1} << 50;
  std::string digits = AText;
  int shift = 0;
  if (!digits.empty()) {
    const size_t unit =
        std::string_view("KMG").find(static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back()))));
    if (unit != std::string_view::npos) {
      shift = 10 * static_cast<int>(unit + 1);
      digits.pop_back();
    }
  }
  const std::optional<int64_t> count = PlainDecimal(digits, 16);
  if (!count || *count > (kMaxBytes >> shift)) Refuse(TIdMsg::PixgetBadByteCount, {AOption, AText});
  return *count << shift;
}

// A port from 1 to 65535 in plain decimal digits.
std::optional<int> ParsePort(std::string_view AText) {
  const std::optional<int64_t> port = PlainDecimal(AText, 5);
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return static_cast<int>(*port);
}

// HOST:PORT, or HOST alone for the usual proxy port. An IPv6 address goes
// in brackets ("[::1]:1080"), as in a URL.
TPixgetEndpoint ParseEndpoint(const std::string& AOption, const std::string& AText) {
  const std::string_view text = AText;
  // The host is up to the closing bracket, or up to the last ":".
  const size_t host_end = text.starts_with('[') ? text.find(']') + 1 : std::min(text.rfind(':'), text.size());
  std::string_view host = text.substr(0, host_end);
  const std::string_view rest = text.substr(std::min(host_end, text.size()));
  TPixgetEndpoint endpoint;
  endpoint.Port = kDefaultProxyPort;
  std::optional<int> port = kDefaultProxyPort;
  if (!rest.empty()) port = rest.starts_with(':') ? ParsePort(rest.substr(1)) : std::nullopt;
  const bool bracketed = host.starts_with('[');
  if (bracketed) host = IsIPv6Address(StripBrackets(host)) ? StripBrackets(host) : std::string_view();
  if (!port || host.empty() || host.find_first_of("/ \t\r\n[]") != std::string_view::npos ||
      (!bracketed && host.find(':') != std::string_view::npos))
    Refuse(TIdMsg::PixgetBadHostPort, {AOption, AText});
  endpoint.Host.assign(host);
  endpoint.Port = *port;
  return endpoint;
}

// --resolve HOST:PORT:ADDRESS[,ADDRESS...], curl's form: HOST a name or an
// address in brackets, each ADDRESS an IPv4 or IPv6 address (brackets
// allowed).
TPixgetResolve ParseResolve(const std::string& AOption, const std::string& AText) {
  auto refuse = [&] { Refuse(TIdMsg::PixgetBadResolve, {AOption, AText}); };
  const std::string_view text = AText;
  const size_t host_end = text.starts_with('[') ? text.find(']') + 1 : text.find(':');
  if (host_end == 0 || host_end == std::string_view::npos || host_end >= text.size() || text[host_end] != ':')
    refuse();
  const size_t port_end = text.find(':', host_end + 1);
  if (port_end == std::string_view::npos) refuse();
  TPixgetResolve entry;
  entry.Host.assign(StripBrackets(text.substr(0, host_end)));
  const std::optional<int> port = ParsePort(text.substr(host_end + 1, port_end - host_end - 1));
  if (entry.Host.empty() || !port) refuse();
  entry.Port = *port;
  for (std::string_view rest = text.substr(port_end + 1);;) {
    const size_t comma = rest.find(',');
    const std::string_view address = StripBrackets(rest.substr(0, comma));
    if (!IsNumericIPv4Address(address) && !IsIPv6Address(address)) refuse();
    entry.Addresses.emplace_back(address);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return entry;
}

TPixgetLogin ParseLogin(const std::string& AOption, const std::string& AText) {
  const size_t colon = AText.find(':');
  if (colon == std::string::npos || colon == 0) Refuse(TIdMsg::PixgetBadCredentials, {AOption});
  return {AText.substr(0, colon), AText.substr(colon + 1)};
}

// A byte of a token (RFC 9110): an ASCII letter or digit, or one of
// !#$%&'*+-.^_`|~.
bool IsTokenChar(char AChar) {
  return (AChar >= 'a' && AChar <= 'z') || (AChar >= 'A' && AChar <= 'Z') || (AChar >= '0' && AChar <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(AChar) != std::string_view::npos;
}

TPixgetHeader ParseHeader(const std::string& AOption, const std::string& AText) {
  const size_t colon = AText.find(':');
  const std::string name = colon == std::string::npos ? std::string() : AText.substr(0, colon);
  // A field name is a token: no blanks, separators, control characters or
  // 8-bit bytes.
  const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), IsTokenChar);
  if (!valid) Refuse(TIdMsg::PixgetBadHeader, {AOption, AText});
  return {name, Trim(AText.substr(colon + 1))};
}

TIdHTTPMethod ParseMethod(const std::string& AText) {
  struct TNamed {
    std::string_view Name;
    TIdHTTPMethod Method;
  };
  static constexpr std::array<TNamed, 6> kMethods{
      {{"GET", rmGet}, {"HEAD", rmHead}, {"POST", rmPost}, {"PUT", rmPut}, {"OPTIONS", rmOptions}, {"TRACE", rmTrace}}};
  for (const TNamed& m : kMethods)
    if (SameText(m.Name, AText)) return m.Method;
  Refuse(TIdMsg::PixgetBadMethod, {AText});
}

// -x takes what users type for it: HOST:PORT, an http:// proxy URL, or a
// socks4://, socks4a:// or socks5:// URL, which selects that SOCKS version.
void ApplyProxy(TPixgetOptions& VOptions, const std::string& AOption, const std::string& AText) {
  struct TScheme {
    std::string_view Prefix;
    TSocksVersion Socks;
  };
  static constexpr std::array<TScheme, 4> kSchemes{
      {{"http://", svNoSocks}, {"socks4://", svSocks4}, {"socks4a://", svSocks4A}, {"socks5://", svSocks5}}};
  std::string rest = AText;
  TSocksVersion socks = svNoSocks;
  for (const TScheme& s : kSchemes) {
    if (StartsText(s.Prefix, rest)) {
      rest.erase(0, s.Prefix.size());
      socks = s.Socks;
      break;
    }
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  const TPixgetEndpoint endpoint = ParseEndpoint(AOption, rest);
  if (socks == svNoSocks) {
    VOptions.HttpProxy = endpoint;
    return;
  }
  VOptions.Socks = socks;
  VOptions.SocksServer = endpoint;
}

// --socks4, --socks4a and --socks5 HOST:PORT: the SOCKS server and version.
template <TSocksVersion AVersion>
void ApplySocks(TPixgetOptions& VOptions, const std::string& AOption, const std::string& AText) {
  VOptions.Socks = AVersion;
  VOptions.SocksServer = ParseEndpoint(AOption, AText);
}

using TApply = void (*)(TPixgetOptions& VOptions, const std::string& AOption, const std::string& AValue);

struct TOptionEntry {
  char Short;  // 0: none
  std::string_view Long;
  bool TakesValue;
  TApply Apply;
};

#define PIXGET_FLAG(field) [](TPixgetOptions& o, const std::string&, const std::string&) { o.field = true; }

const TOptionEntry kOptions[] = {
    {'o', "output", true, [](TPixgetOptions& o, const std::string&, const std::string& v) { o.OutputFile = v; }},
    {'O', "remote-name", false, PIXGET_FLAG(RemoteName)},
    {'L', "location", false, PIXGET_FLAG(FollowRedirects)},
    {0, "max-redirs", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) {
       o.MaxRedirects = ParseCount(n, v, kMaxRedirectLimit);
     }},
    {'u', "user", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.ServerLogin = ParseLogin(n, v); }},
    {0, "basic", false, PIXGET_FLAG(BasicAtOnce)},
    // The last of --basic, --digest and --anyauth holds: the two that wait
    // for the challenge end --basic's sending at once.
    {0, "digest", false,
     [](TPixgetOptions& o, const std::string&, const std::string&) {
       o.ServerAuth = auDigest;
       o.BasicAtOnce = false;
     }},
    {0, "anyauth", false,
     [](TPixgetOptions& o, const std::string&, const std::string&) {
       o.ServerAuth = auAny;
       o.BasicAtOnce = false;
     }},
    {0, "proxy-digest", false,
     [](TPixgetOptions& o, const std::string&, const std::string&) { o.ProxyAuth = auDigest; }},
    {0, "proxy-anyauth", false,
     [](TPixgetOptions& o, const std::string&, const std::string&) { o.ProxyAuth = auAny; }},
    {'x', "proxy", true, ApplyProxy},
    {'U', "proxy-user", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.ProxyLogin = ParseLogin(n, v); }},
    {0, "socks4", true, ApplySocks<svSocks4>},
    {0, "socks4a", true, ApplySocks<svSocks4A>},
    {0, "socks5", true, ApplySocks<svSocks5>},
    {0, "socks-user", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.SocksLogin = ParseLogin(n, v); }},
    {'4', "ipv4", false,
     [](TPixgetOptions& o, const std::string&, const std::string&) { o.IPVersion = ivIPv4; }},
    {'6', "ipv6", false,
     [](TPixgetOptions& o, const std::string&, const std::string&) { o.IPVersion = ivIPv6; }},
    {0, "resolve", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.Resolve.push_back(ParseResolve(n, v)); }},
    {'0', "http1.0", false, PIXGET_FLAG(Http10)},
    {0, "read-timeout", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) {
       o.ReadTimeout = ParseCount(n, v, kMaxMilliseconds);
     }},
    {0, "connect-timeout", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) {
       o.ConnectTimeout = ParseCount(n, v, kMaxMilliseconds);
     }},
    {'X', "request", true,
     [](TPixgetOptions& o, const std::string&, const std::string& v) {
       o.Method = ParseMethod(v);
       o.MethodGiven = true;
     }},
    {'I', "head", false, PIXGET_FLAG(Head)},
    {'d', "data", true,
     [](TPixgetOptions& o, const std::string&, const std::string& v) {
       o.DataText.reset();
       o.DataFile.reset();
       if (!v.empty() && v.front() == '@')
         o.DataFile = v.substr(1);
       else
         o.DataText = v;
     }},
    {'H', "header", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.Headers.push_back(ParseHeader(n, v)); }},
    {'b', "cookie-jar", true,
     [](TPixgetOptions& o, const std::string&, const std::string& v) { o.CookieJar = v; }},
    {'i', "include", false, PIXGET_FLAG(Include)},
    {'v', "verbose", false, PIXGET_FLAG(Verbose)},
    {'#', "progress", false,
     [](TPixgetOptions& o, const std::string&, const std::string&) { o.Progress = pbAlways; }},
    {'s', "silent", false,
     [](TPixgetOptions& o, const std::string&, const std::string&) { o.Progress = pbNever; }},
    {'f', "fail", false, PIXGET_FLAG(Fail)},
    {'h', "help", false, [](TPixgetOptions& o, const std::string&, const std::string&) { o.Action = paHelp; }},
    {0, "version", false,
     [](TPixgetOptions& o, const std::string&, const std::string&) {
       if (o.Action == paFetch) o.Action = paVersion;
     }},
    {'m', "max-time", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.MaxTime = ParseSeconds(n, v); }},
    {0, "max-filesize", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.MaxFileSize = ParseByteCount(n, v); }},
    {0, "compressed", false, PIXGET_FLAG(Compressed)},
    {0, "cacert", true, [](TPixgetOptions& o, const std::string&, const std::string& v) { o.CAFile = v; }},
    {0, "capath", true, [](TPixgetOptions& o, const std::string&, const std::string& v) { o.CAPath = v; }},
    {'k', "insecure", false, PIXGET_FLAG(Insecure)},
    {0, "cert", true, [](TPixgetOptions& o, const std::string&, const std::string& v) { o.CertFile = v; }},
    {0, "key", true, [](TPixgetOptions& o, const std::string&, const std::string& v) { o.KeyFile = v; }},
};

#undef PIXGET_FLAG

const TOptionEntry* FindLong(std::string_view AName) {
  for (const TOptionEntry& option : kOptions)
    if (!option.Long.empty() && option.Long == AName) return &option;
  return nullptr;
}

const TOptionEntry* FindShort(char AName) {
  for (const TOptionEntry& option : kOptions)
    if (option.Short != 0 && option.Short == AName) return &option;
  return nullptr;
}

// Walks the arguments: "--name", "--name=value", "--name value", clusters
// of short options ("-sL", "-ofile", "-o file"), "--" before URLs that start
// with "-"; everything else is a URL.
class TArgumentReader {
public:
  explicit TArgumentReader(const std::vector<std::string>& AArguments) : args_(AArguments) {}

  TPixgetOptions Read() {
    TPixgetOptions options;
    bool only_urls = false;
    for (next_ = 0; next_ < args_.size();) {
      const std::string& arg = args_[next_++];
      if (only_urls || arg.size() < 2 || arg[0] != '-')
        options.Urls.push_back(arg);
      else if (arg == "--")
        only_urls = true;
      else if (arg[1] == '-')
        ReadLong(options, arg);
      else
        ReadShortCluster(options, arg);
    }
    return options;
  }

private:
  std::string TakeNext(const std::string& AShownName) {
    if (next_ >= args_.size()) Refuse(TIdMsg::PixgetMissingValue, {AShownName});
    return args_[next_++];
  }

  void ReadLong(TPixgetOptions& VOptions, const std::string& AArg) {
    const size_t equals = AArg.find('=');
    const std::string name = AArg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const std::string shown = "--" + name;
    const TOptionEntry* option = FindLong(name);
    if (option == nullptr) Refuse(TIdMsg::PixgetUnknownOption, {shown});
    std::string value;
    if (equals != std::string::npos) {
      if (!option->TakesValue) Refuse(TIdMsg::PixgetUnexpectedValue, {shown});
      value = AArg.substr(equals + 1);
    } else if (option->TakesValue) {
      value = TakeNext(shown);
    }
    option->Apply(VOptions, shown, value);
  }

  void ReadShortCluster(TPixgetOptions& VOptions, const std::string& AArg) {
    for (size_t i = 1; i < AArg.size(); ++i) {
      const std::string shown = std::string("-") + AArg[i];
      const TOptionEntry* option = FindShort(AArg[i]);
      if (option == nullptr) Refuse(TIdMsg::PixgetUnknownOption, {shown});
      if (!option->TakesValue) {
        option->Apply(VOptions, shown, std::string());
        continue;
      }
      // The rest of the cluster is the value, or else the next argument.
      const std::string value = i + 1 < AArg.size() ? AArg.substr(i + 1) : TakeNext(shown);
      option->Apply(VOptions, shown, value);
      return;
    }
  }

  const std::vector<std::string>& args_;
  size_t next_ = 0;
};

// "host/x" is read as "http://host/x"; other schemes than http and https
// are refused here rather than by the client after a connection.
std::string NormaliseUrl(const std::string& AUrl) {
  const size_t separator = AUrl.find("://");
  if (separator == std::string::npos) return "http://" + AUrl;
  const std::string scheme = AUrl.substr(0, separator);
  if (!SameText(scheme, "http") && !SameText(scheme, "https")) Refuse(TIdMsg::PixgetBadScheme, {AUrl});
  return AUrl;
}

void CheckCombination(TPixgetOptions& VOptions) {
  if (VOptions.Urls.empty()) Refuse(TIdMsg::PixgetNoURL, {});
  if (VOptions.Head) {
    if (VOptions.MethodGiven && VOptions.Method != rmHead) Refuse(TIdMsg::PixgetConflict, {"--head", "--request"});
    VOptions.Method = rmHead;
    VOptions.MethodGiven = true;
    VOptions.Include = true;
  }
  for (std::string& url : VOptions.Urls) url = NormaliseUrl(url);
  const bool to_named_file = !VOptions.OutputFile.empty() && VOptions.OutputFile != "-";
  if (to_named_file && VOptions.RemoteName) Refuse(TIdMsg::PixgetConflict, {"--output", "--remote-name"});
  if (VOptions.DataText || VOptions.DataFile) {
    if (!VOptions.MethodGiven) VOptions.Method = rmPost;
    if (VOptions.Method != rmPost && VOptions.Method != rmPut)
      Refuse(TIdMsg::PixgetDataNeedsBody, {PixgetMethodName(VOptions.Method)});
  }
  const bool needs_11 = VOptions.Method == rmPut || VOptions.Method == rmOptions || VOptions.Method == rmTrace;
  if (VOptions.Http10 && needs_11) Refuse(TIdMsg::PixgetMethodNeedsVersion, {PixgetMethodName(VOptions.Method)});
}

}  // namespace

TPixgetOptions ParsePixgetArguments(const std::vector<std::string>& AArguments) {
  TPixgetOptions options = TArgumentReader(AArguments).Read();
  if (options.Action == paFetch) CheckCombination(options);
  return options;
}

const char* PixgetMethodName(TIdHTTPMethod AMethod) {
  switch (AMethod) {
    case rmHead:
      return "HEAD";
    case rmGet:
      return "GET";
    case rmPost:
      return "POST";
    case rmOptions:
      return "OPTIONS";
    case rmTrace:
      return "TRACE";
    case rmPut:
      return "PUT";
    case rmConnect:
      return "CONNECT";
    case rmReserved:
      break;
  }
  return "";
}

std::string PixgetVersionText() { return std::string("pixget ") + PIXFETCH_VERSION + " (Pixfetch network library)"; }
