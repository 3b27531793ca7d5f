#include "tools/PixgetOptions.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <string_view>

#include "core/IdResourceStrings.h"
#include "http/IdHTTPRecords.h"
#include "http/IdHTTPSyntax.h"
#include "http/IdProxyEnvironment.h"
#include "text/IdGlobal.h"
#include "text/IdIPAddress.h"
#include "tools/PixgetErrors.h"
#include "tools/PixgetOutput.h"

#ifndef PIXFETCH_VERSION
// Stands in when the build defines no version, so that PixgetVersionText still compiles.
#define PIXFETCH_VERSION "0"
#endif

namespace {

constexpr int kMaxRedirectLimit = 100000;
constexpr int kMaxRetries = 100000;
// The most transfers -Z runs at once, as curl caps it.
constexpr int kMaxParallel = 300;
constexpr int kMaxConfigDepth = 10;
constexpr int kMaxMilliseconds = std::numeric_limits<int32_t>::max();
// The time --speed-limit measures over when --speed-time is not given.
constexpr int32_t kDefaultSpeedTime = 30 * 1000;

// Callers rely on this not returning: they dereference an optional or a table pointer right after
// their check, and ParseMethod ends with this call instead of a return.
[[noreturn]] void Refuse(TIdMsg AText, TFormatArgs AArguments) { throw EPixgetUsage(IdText(AText), AArguments); }

// The value of one to AMaxDigits decimal digits and nothing else: no sign,
// blank or hex prefix. AMaxDigits stays below 19, so the value always fits.
std::optional<int64_t> PlainDecimal(std::string_view AText, size_t AMaxDigits) {
  // The length is checked before any arithmetic, which is what keeps the loop from overflowing.
  // Leading zeros count as digits, so a long run of them is refused too.
  if (AText.empty() || AText.size() > AMaxDigits) return std::nullopt;
  int64_t value = 0;
  for (const char c : AText) {
    if (c < '0' || c > '9') return std::nullopt;
    // "407" builds up as 4, 40, 407.
    value = value * 10 + (c - '0');
  }
  return value;
}

// A whole number in plain decimal digits from 0 to AMax.
int ParseCount(const std::string& AOption, const std::string& AText, int AMax) {
  // Ten digits are enough for the largest int. A text such as "9999999999" still fits int64_t here
  // and is then refused by the comparison with AMax.
  const std::optional<int64_t> value = PlainDecimal(AText, 10);
  if (!value || *value > AMax) Refuse(TIdMsg::PixgetBadNumber, {AOption, AMax, AText});
  return static_cast<int>(*value);
}

// Seconds with decimals ("2", "2.5", ".5"), as milliseconds; decimals past
// the third are dropped.
int32_t ParseSeconds(const std::string& AOption, const std::string& AText) {
  const std::string_view text = AText;
  const size_t dot = text.find('.');
  const std::string_view whole_text = text.substr(0, dot);
  const std::optional<int64_t> whole = whole_text.empty() && dot != std::string_view::npos ? 0 : PlainDecimal(whole_text, 7);
  int64_t thousandths = 0;
  bool valid = whole.has_value();
  if (dot != std::string_view::npos) {
    const std::string_view decimals = text.substr(dot + 1);
    const std::optional<int64_t> first = PlainDecimal(decimals.substr(0, 3), 3);
    valid = valid && first && (decimals.size() <= 3 || PlainDecimal(decimals.substr(3), 15));
    thousandths = first.value_or(0);
    for (size_t i = decimals.size(); i < 3; ++i) thousandths *= 10;
  }
  if (!valid || *whole * 1000 + thousandths > kMaxMilliseconds) Refuse(TIdMsg::PixgetBadSeconds, {AOption, AText});
  return static_cast<int32_t>(*whole * 1000 + thousandths);
}

// A number of bytes, with an optional K, M or G for powers of 1024.
int64_t ParseByteCount(const std::string& AOption, const std::string& AText) {
  constexpr int64_t kMaxBytes = int64_t{1} << 50;
  std::string digits = AText;
  int shift = 0;
  if (!digits.empty()) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF. The position found gives the shift: K is 0 and shifts by 10, M by 20, G by 30.
    const size_t unit =
        std::string_view("KMG").find(static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back()))));
    if (unit != std::string_view::npos) {
      shift = 10 * static_cast<int>(unit + 1);
      digits.pop_back();
    }
  }
  const std::optional<int64_t> count = PlainDecimal(digits, 16);
  // The limit is shifted down instead of the count up, since a 16-digit count shifted by 30 would
  // overflow. "1048576G" is exactly the limit and passes; "1048577G" does not. "K" alone has no
  // digits left and is refused.
  if (!count || *count > (kMaxBytes >> shift)) Refuse(TIdMsg::PixgetBadByteCount, {AOption, AText});
  return *count << shift;
}

// A port from 1 to 65535 in plain decimal digits.
std::optional<int> ParsePort(std::string_view AText) {
  const std::optional<int64_t> port = PlainDecimal(AText, 5);
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return static_cast<int>(*port);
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
  if (colon == 0 && AText.size() == 1) Refuse(TIdMsg::PixgetBadCredentials, {AOption});
  if (colon == std::string::npos) return {AText, std::nullopt};
  return {AText.substr(0, colon), AText.substr(colon + 1)};
}

TPixgetHeader ParseHeader(const std::string& AOption, const std::string& AText) {
  const size_t colon = AText.find(':');
  const std::string name = colon == std::string::npos ? std::string() : AText.substr(0, colon);
  // A field name is a token: no blanks, separators, control characters or
  // 8-bit bytes.
  if (!IdHTTPSyntax::IsToken(name)) Refuse(TIdMsg::PixgetBadHeader, {AOption, AText});
  return {name, Trim(AText.substr(colon + 1))};
}

// A proxy address as -x takes it; "" turns proxies off.
std::string CheckedProxy(const std::string& AOption, const std::string& AText) {
  if (AText.empty()) return AText;
  try {
    ParseProxyAddress(AText);
  } catch (const EIdURIException& e) {
    Refuse(TIdMsg::PixgetBadProxy, {AOption, e.Message()});
  }
  return AText;
}

// "name=value", "name=@file;type=t;filename=f", "name=<file"; a value in
// double quotes may hold ";".
TPixgetFormPart ParseFormPart(const std::string& AOption, const std::string& AText, bool AStringOnly) {
  const size_t equals = AText.find('=');
  if (equals == std::string::npos || equals == 0) Refuse(TIdMsg::PixgetBadForm, {AOption, AText});
  TPixgetFormPart part;
  part.Name = AText.substr(0, equals);
  std::string_view rest = std::string_view(AText).substr(equals + 1);
  if (AStringOnly) {
    part.Value = std::string(rest);
    return part;
  }
  if (rest.starts_with('@')) {
    part.FromFile = true;
    rest.remove_prefix(1);
  } else if (rest.starts_with('<')) {
    part.Inline = true;
    rest.remove_prefix(1);
  }
  if (rest.starts_with('"')) {
    size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      part.Value += rest[i];
    }
    if (i >= rest.size()) Refuse(TIdMsg::PixgetBadForm, {AOption, AText});
    rest.remove_prefix(i + 1);
  } else {
    const size_t semicolon = rest.find(';');
    part.Value = std::string(rest.substr(0, semicolon));
    rest.remove_prefix(semicolon == std::string_view::npos ? rest.size() : semicolon);
  }
  while (rest.starts_with(';')) {
    rest.remove_prefix(1);
    const size_t next = rest.find(';');
    const std::string_view parameter = rest.substr(0, next);
    rest.remove_prefix(next == std::string_view::npos ? rest.size() : next);
    if (parameter.starts_with("type="))
      part.Type = std::string(parameter.substr(5));
    else if (parameter.starts_with("filename="))
      part.FileName = std::string(parameter.substr(9));
    else if (!part.FromFile && !part.Inline)
      part.Value += ";" + std::string(parameter);
    else
      Refuse(TIdMsg::PixgetBadForm, {AOption, AText});
  }
  if ((part.FromFile || part.Inline) && part.Value.empty()) Refuse(TIdMsg::PixgetBadForm, {AOption, AText});
  return part;
}

std::string CheckedRange(const std::string& AOption, const std::string& AText) {
  const bool valid = !AText.empty() && AText.find('-') != std::string::npos &&
                     AText.find_first_not_of("0123456789-,") == std::string::npos;
  if (!valid) Refuse(TIdMsg::PixgetBadRange, {AOption, AText});
  return AText;
}

void ApplyResume(TPixgetOptions& VOptions, const std::string& AOption, const std::string& AText) {
  VOptions.ResumeAuto = AText == "-";
  VOptions.ResumeFrom.reset();
  if (VOptions.ResumeAuto) return;
  const std::optional<int64_t> offset = PlainDecimal(AText, 18);
  if (!offset) Refuse(TIdMsg::PixgetBadResume, {AOption, AText});
  VOptions.ResumeFrom = *offset;
}

void AddData(TPixgetOptions& VOptions, TPixgetDataKind AKind, const std::string& AValue) {
  VOptions.Data.push_back({AKind, AValue});
}

using TApply = void (*)(TPixgetOptions& VOptions, const std::string& AOption, const std::string& AValue);

struct TOptionEntry {
  char Short;  // 0: none
  std::string_view Long;
  bool TakesValue;
  TApply Apply;
};

#define PIXGET_FLAG(field) [](TPixgetOptions& o, const std::string&, const std::string&) { o.field = true; }
#define PIXGET_TEXT(field) [](TPixgetOptions& o, const std::string&, const std::string& v) { o.field = v; }
#define PIXGET_SECONDS(field) \
  [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.field = ParseSeconds(n, v); }
#define PIXGET_DATA(kind) [](TPixgetOptions& o, const std::string&, const std::string& v) { AddData(o, kind, v); }
#define PIXGET_SOCKS(scheme) \
  [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.Proxy = CheckedProxy(n, scheme "://" + v); }

// One row per option, in the order of the manual's sections. -K is read by
// the argument reader itself.
const TOptionEntry kOptions[] = {
    // Output
    {'o', "output", true,
     [](TPixgetOptions& o, const std::string&, const std::string& v) { o.Outputs.push_back({false, v}); }},
    {'O', "remote-name", false,
     [](TPixgetOptions& o, const std::string&, const std::string&) { o.Outputs.push_back({true, {}}); }},
    {0, "remote-name-all", false, PIXGET_FLAG(RemoteNameAll)},
    {0, "create-dirs", false, PIXGET_FLAG(CreateDirs)},
    {'i', "include", false, PIXGET_FLAG(Include)},
    {'I', "head", false, PIXGET_FLAG(Head)},
    {0, "url", true, [](TPixgetOptions& o, const std::string&, const std::string& v) { o.Urls.push_back(v); }},
    {'C', "continue-at", true, ApplyResume},
    {'r', "range", true, [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.Range = CheckedRange(n, v); }},
    {'w', "write-out", true, PIXGET_TEXT(WriteOut)},
    // Redirects and credentials
    {'L', "location", false, PIXGET_FLAG(FollowRedirects)},
    {0, "max-redirs", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) {
       o.MaxRedirects = v == "-1" ? -1 : ParseCount(n, v, kMaxRedirectLimit);
     }},
    {'u', "user", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.ServerLogin = ParseLogin(n, v); }},
    // The last of --basic, --digest and --anyauth holds.
    {0, "basic", false, [](TPixgetOptions& o, const std::string&, const std::string&) { o.ServerAuth = auBasic; }},
    {0, "digest", false, [](TPixgetOptions& o, const std::string&, const std::string&) { o.ServerAuth = auDigest; }},
    {0, "anyauth", false, [](TPixgetOptions& o, const std::string&, const std::string&) { o.ServerAuth = auAny; }},
    {'n', "netrc", false, PIXGET_FLAG(Netrc)},
    {0, "netrc-optional", false, PIXGET_FLAG(Netrc)},
    {0, "netrc-file", true,
     [](TPixgetOptions& o, const std::string&, const std::string& v) {
       o.Netrc = true;
       o.NetrcFile = v;
     }},
    // Proxies
    {'x', "proxy", true, [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.Proxy = CheckedProxy(n, v); }},
    {'U', "proxy-user", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.ProxyLogin = ParseLogin(n, v); }},
    {0, "proxy-basic", false, [](TPixgetOptions& o, const std::string&, const std::string&) { o.ProxyAuth = auBasic; }},
    {0, "proxy-digest", false, [](TPixgetOptions& o, const std::string&, const std::string&) { o.ProxyAuth = auDigest; }},
    {0, "proxy-anyauth", false, [](TPixgetOptions& o, const std::string&, const std::string&) { o.ProxyAuth = auAny; }},
    {0, "noproxy", true, [](TPixgetOptions& o, const std::string&, const std::string& v) { o.NoProxy = v; }},
    {0, "socks4", true, PIXGET_SOCKS("socks4")},
    {0, "socks4a", true, PIXGET_SOCKS("socks4a")},
    {0, "socks5", true, PIXGET_SOCKS("socks5")},
    {0, "socks5-hostname", true, PIXGET_SOCKS("socks5h")},
    {0, "socks-user", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.ProxyLogin = ParseLogin(n, v); }},
    // Names and addresses
    {'4', "ipv4", false, [](TPixgetOptions& o, const std::string&, const std::string&) { o.IPVersion = ivIPv4; }},
    {'6', "ipv6", false, [](TPixgetOptions& o, const std::string&, const std::string&) { o.IPVersion = ivIPv6; }},
    {0, "resolve", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.Resolve.push_back(ParseResolve(n, v)); }},
    // Protocol and limits
    {'0', "http1.0", false, PIXGET_FLAG(Http10)},
    {0, "http1.1", false, [](TPixgetOptions& o, const std::string&, const std::string&) { o.Http10 = false; }},
    {0, "connect-timeout", true, PIXGET_SECONDS(ConnectTimeout)},
    {0, "read-timeout", true, PIXGET_SECONDS(ReadTimeout)},
    {'m', "max-time", true, PIXGET_SECONDS(MaxTime)},
    {0, "max-filesize", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.MaxFileSize = ParseByteCount(n, v); }},
    {0, "compressed", false, PIXGET_FLAG(Compressed)},
    {0, "limit-rate", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.LimitRate = ParseByteCount(n, v); }},
    {'Y', "speed-limit", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.SpeedLimit = ParseByteCount(n, v); }},
    {'y', "speed-time", true, PIXGET_SECONDS(SpeedTime)},
    {0, "retry", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.Retries = ParseCount(n, v, kMaxRetries); }},
    {0, "retry-delay", true, PIXGET_SECONDS(RetryDelay)},
    {0, "retry-max-time", true, PIXGET_SECONDS(RetryMaxTime)},
    {0, "retry-connrefused", false, PIXGET_FLAG(RetryConnectionRefused)},
    {'Z', "parallel", false, PIXGET_FLAG(Parallel)},
    {0, "parallel-max", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) {
       o.ParallelMax = std::max(1, ParseCount(n, v, kMaxParallel));
     }},
    {'g', "globoff", false, PIXGET_FLAG(Globoff)},
    // The request
    {'X', "request", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) {
       if (!IdHTTPSyntax::IsToken(v)) Refuse(TIdMsg::PixgetBadMethod, {n, v});
       o.CustomMethod = v;
     }},
    {'G', "get", false, PIXGET_FLAG(Get)},
    {'d', "data", true, PIXGET_DATA(dkAscii)},
    {0, "data-ascii", true, PIXGET_DATA(dkAscii)},
    {0, "data-binary", true, PIXGET_DATA(dkBinary)},
    {0, "data-raw", true, PIXGET_DATA(dkRaw)},
    {0, "data-urlencode", true, PIXGET_DATA(dkUrlEncode)},
    {'F', "form", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.Form.push_back(ParseFormPart(n, v, false)); }},
    {0, "form-string", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.Form.push_back(ParseFormPart(n, v, true)); }},
    {'H', "header", true,
     [](TPixgetOptions& o, const std::string& n, const std::string& v) { o.Headers.push_back(ParseHeader(n, v)); }},
    {'A', "user-agent", true, [](TPixgetOptions& o, const std::string&, const std::string& v) { o.UserAgent = v; }},
    {'e', "referer", true, [](TPixgetOptions& o, const std::string&, const std::string& v) { o.Referer = v; }},
    {'b', "cookie", true,
     [](TPixgetOptions& o, const std::string&, const std::string& v) {
       (v.find('=') != std::string::npos ? o.CookieTexts : o.CookieFiles).push_back(v);
     }},
    {'c', "cookie-jar", true, PIXGET_TEXT(CookieJar)},
    // Secure connections
    {0, "cacert", true, PIXGET_TEXT(CAFile)},
    {0, "capath", true, PIXGET_TEXT(CAPath)},
    {'k', "insecure", false, PIXGET_FLAG(Insecure)},
    {'E', "cert", true, PIXGET_TEXT(CertFile)},
    {0, "key", true, PIXGET_TEXT(KeyFile)},
    // Messages
    {'v', "verbose", false, PIXGET_FLAG(Verbose)},
    {'#', "progress-bar", false, [](TPixgetOptions& o, const std::string&, const std::string&) { o.Progress = pbAlways; }},
    {'s', "silent", false,
     [](TPixgetOptions& o, const std::string&, const std::string&) {
       o.Silent = true;
       o.Progress = pbNever;
     }},
    {'S', "show-error", false, PIXGET_FLAG(ShowError)},
    {'f', "fail", false, PIXGET_FLAG(Fail)},
    {0, "fail-with-body", false, PIXGET_FLAG(FailWithBody)},
    {0, "fail-early", false, PIXGET_FLAG(FailEarly)},
    {'K', "config", true, nullptr},
    {'h', "help", false, [](TPixgetOptions& o, const std::string&, const std::string&) { o.Action = paHelp; }},
    {'V', "version", false,
     [](TPixgetOptions& o, const std::string&, const std::string&) {
       if (o.Action == paFetch) o.Action = paVersion;
     }},
};

#undef PIXGET_FLAG
#undef PIXGET_TEXT
#undef PIXGET_SECONDS
#undef PIXGET_DATA
#undef PIXGET_SOCKS

const TOptionEntry* FindLong(std::string_view AName) {
  for (const TOptionEntry& option : kOptions)
    if (option.Long == AName) return &option;
  return nullptr;
}

// Case matters: 'o' and 'O' are different options. Rows with Short 0 are skipped.
const TOptionEntry* FindShort(char AName) {
  for (const TOptionEntry& option : kOptions)
    if (option.Short != 0 && option.Short == AName) return &option;
  return nullptr;
}

// A config file that cannot be read is a file to read that failed, curl's
// 26, not a mistake in the command line.
std::string ReadConfigFile(const std::string& AName) {
  try {
    if (AName == "-") return ReadAllFrom(0, "standard input");
    return ReadWholeFile(AName);
  } catch (const EPixgetFileError& e) {
    throw EPixgetReadError(IdText(TIdMsg::PixgetConfigUnreadable), {AName, e.Message()});
  }
}

// Walks the arguments: "--name", "--name=value", "--name value", clusters
// of short options ("-sL", "-ofile", "-o file"), "--" before URLs that start
// with "-"; everything else is a URL. A config file's arguments are read
// where it is named.
class TArgumentReader {
public:
  explicit TArgumentReader(TPixgetOptions& VOptions) : options_(VOptions) {}

  void Read(const std::vector<std::string>& AArguments, int ADepth) {
    bool only_urls = false;
    for (size_t next = 0; next < AArguments.size();) {
      const std::string& arg = AArguments[next++];
      auto take_next = [&](const std::string& AShown) -> std::string {
        if (next >= AArguments.size()) Refuse(TIdMsg::PixgetMissingValue, {AShown});
        return AArguments[next++];
      };
      if (only_urls || arg.size() < 2 || arg[0] != '-')
        options_.Urls.push_back(arg);
      else if (arg == "--")
        only_urls = true;
      else if (arg[1] == '-')
        ReadLong(arg, take_next, ADepth);
      else
        ReadShortCluster(arg, take_next, ADepth);
    }
  }

private:
  template <class TakeFn>
  void ReadLong(const std::string& AArg, TakeFn&& ATakeNext, int ADepth) {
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
      value = ATakeNext(shown);
    }
    Apply(*option, shown, value, ADepth);
  }

  template <class TakeFn>
  void ReadShortCluster(const std::string& AArg, TakeFn&& ATakeNext, int ADepth) {
    for (size_t i = 1; i < AArg.size(); ++i) {
      const std::string shown = std::string("-") + AArg[i];
      const TOptionEntry* option = FindShort(AArg[i]);
      if (option == nullptr) Refuse(TIdMsg::PixgetUnknownOption, {shown});
      if (!option->TakesValue) {
        Apply(*option, shown, std::string(), ADepth);
        continue;
      }
      // The rest of the cluster is the value, or else the next argument.
      const std::string value = i + 1 < AArg.size() ? AArg.substr(i + 1) : ATakeNext(shown);
      Apply(*option, shown, value, ADepth);
      return;
    }
  }

  void Apply(const TOptionEntry& AOption, const std::string& AShown, const std::string& AValue, int ADepth) {
    if (AOption.Apply != nullptr) {
      AOption.Apply(options_, AShown, AValue);
      return;
    }
    // -K FILE
    if (ADepth >= kMaxConfigDepth) Refuse(TIdMsg::PixgetConfigTooDeep, {kMaxConfigDepth, AValue});
    Read(ConfigFileArguments(ReadConfigFile(AValue), AValue), ADepth + 1);
  }

  TPixgetOptions& options_;
};

// A value in double quotes, with its escapes; AText starts after the
// opening quote. False when the quote is not closed.
bool ReadQuoted(std::string_view& VText, std::string& VValue) {
  for (size_t i = 0; i < VText.size(); ++i) {
    char c = VText[i];
    if (c == '"') {
      VText.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\' && i + 1 < VText.size()) {
      c = VText[++i];
      switch (c) {
        case 't': c = '\t'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 'v': c = '\v'; break;
        default: break;
      }
    }
    VValue += c;
  }
  return false;
}

void CheckCombination(TPixgetOptions& VOptions) {
  if (VOptions.Urls.empty()) Refuse(TIdMsg::PixgetNoURL, {});
  const bool data = !VOptions.Data.empty();
  const bool form = !VOptions.Form.empty();
  if (VOptions.Head && data && !VOptions.Get) Refuse(TIdMsg::PixgetConflict, {"--head", "--data"});
  if (VOptions.Head && form) Refuse(TIdMsg::PixgetConflict, {"--head", "--form"});
  if (data && form) Refuse(TIdMsg::PixgetConflict, {"--data", "--form"});
  if (VOptions.Get && form) Refuse(TIdMsg::PixgetConflict, {"--get", "--form"});
  if (VOptions.ResumeFrom && !VOptions.Range.empty()) Refuse(TIdMsg::PixgetConflict, {"--continue-at", "--range"});
  if (VOptions.Head) VOptions.Include = true;
  if (VOptions.SpeedLimit > 0 && VOptions.SpeedTime == 0) VOptions.SpeedTime = kDefaultSpeedTime;
  if (VOptions.FailWithBody) VOptions.Fail = true;
}

}  // namespace

std::vector<std::string> ConfigFileArguments(const std::string& AText, const std::string& AName) {
  std::vector<std::string> arguments;
  std::string_view rest = AText;
  for (int number = 1; !rest.empty(); ++number) {
    const size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') continue;
    line.remove_prefix(start);
    const size_t name_end = line.find_first_of(" \t=:");
    std::string name(line.substr(0, name_end));
    line.remove_prefix(name_end == std::string_view::npos ? line.size() : name_end);
    const size_t value_start = line.find_first_not_of(" \t=:");
    line.remove_prefix(value_start == std::string_view::npos ? line.size() : value_start);
    if (!name.starts_with("-")) name = "--" + name;
    std::string value;
    const bool has_value = !line.empty();
    if (line.starts_with('"')) {
      line.remove_prefix(1);
      if (!ReadQuoted(line, value)) throw EPixgetUsage(IdText(TIdMsg::PixgetConfigBadLine), {AName, number});
    } else {
      value = std::string(line.substr(0, line.find_first_of(" \t")));
    }
    arguments.push_back(name);
    if (has_value) arguments.push_back(value);
  }
  return arguments;
}

TPixgetOptions ParsePixgetArguments(const std::vector<std::string>& AArguments) {
  TPixgetOptions options;
  TArgumentReader(options).Read(AArguments, 0);
  if (options.Action == paFetch) CheckCombination(options);
  return options;
}

std::vector<std::string> PixgetLongOptionNames() {
  std::vector<std::string> names;
  for (const TOptionEntry& option : kOptions) names.push_back("--" + std::string(option.Long));
  return names;
}

// The first literal is made a std::string because two literals cannot be joined with +.
std::string PixgetVersionText() { return std::string("pixget ") + PIXFETCH_VERSION + " (Pixfetch network library)"; }
