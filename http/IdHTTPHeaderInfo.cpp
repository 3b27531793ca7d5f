#include "http/IdHTTPHeaderInfo.h"

#include <limits>

#include "text/IdGlobal.h"

namespace {

const char* const DefaultContentType = "text/html";
const char* const DefaultAccept = "text/html, */*";
const char* const DefaultUserAgent = "Mozilla/3.0 (compatible; Pixfetch Library)";

// A whole number in decimal digits with an optional sign, nothing else
// (no hex forms, no blanks). False when it does not fit.
bool TryDecimal(std::string_view AText, int64_t& AValue) {
  constexpr uint64_t Limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  std::size_t i = 0;
  bool negative = false;
  if (i < AText.size() && (AText[i] == '-' || AText[i] == '+')) negative = AText[i++] == '-';
  if (i == AText.size()) return false;
  uint64_t magnitude = 0;
  for (; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Checked before the step: an unsigned product that wrapped would turn a
    // huge length into a small one.
    if (magnitude > (Limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  AValue = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// One member of a received "Content-Length": 1*DIGIT within 63 bits, with
// blanks (space, tab) around it allowed. No sign, no other base, nothing
// empty: anything else leaves the body's end unknown.
bool TryLengthMember(std::string_view AText, int64_t& AValue) {
  const std::size_t first = AText.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  AText = AText.substr(first, AText.find_last_not_of(" \t") - first + 1);
  // Digits only: a sign is refused before the decimal reading would take it.
  return AText.front() >= '0' && AText.front() <= '9' && TryDecimal(AText, AValue);
}

// Folds the members of one field value (a comma-separated list) into
// VLength, which is -1 while no member has been read. False when a member
// is not a length or differs from the ones before it; VDiffering is then
// the member that differs, or stays -1.
bool FoldLengthList(std::string_view AValue, int64_t& VLength, int64_t& VDiffering) {
  for (;;) {
    const std::size_t comma = AValue.find(',');
    int64_t member = 0;
    if (!TryLengthMember(AValue.substr(0, comma), member)) return false;
    if (VLength >= 0 && member != VLength) {
      VDiffering = member;
      return false;
    }
    VLength = member;
    if (comma == std::string_view::npos) return true;
    AValue.remove_prefix(comma + 1);
  }
}

// A byte position of a range: decimal digits within 63 bits, as lengths are.
bool TryRangeBound(std::string_view AText, uint64_t& AValue) {
  int64_t value = 0;
  if (!TryDecimal(AText, value) || value < 0) return false;
  AValue = static_cast<uint64_t>(value);
  return true;
}

uint64_t RangeBoundOrZero(std::string_view AText) {
  uint64_t value = 0;
  return TryRangeBound(AText, value) ? value : 0;
}

// A range bound that has to be a number; otherwise the platform's integer
// conversion error.
uint64_t RequiredRangeBound(const std::string& AText) {
  uint64_t value = 0;
  if (!TryRangeBound(AText, value)) throw EConvertError("'%s' is not a valid integer value", {AText});
  return value;
}

// A received date field in local time. An absent or unreadable one is 0,
// which the records read as "no date". The form servers send is read in
// place; the local zone's offset is the parse's, read once.
TDateTime ReceivedDate(TIdHeaderParse& AParse, std::string_view AText) {
  TDateTime value;
  if (TryParseFixDate(AText, value)) return value + AParse.LocalOffset();
  std::string work(AText);
  if (ParseInternetDate(work) == 0) return 0;
  return InternetDateToLocal(std::string(AText));
}

// AValue as the field's text, when it is the first of its name.
void TakeText(TIdHeaderParse& AParse, unsigned AField, std::string_view AValue, std::string& VTarget) {
  if (AParse.First(AField)) VTarget.assign(AValue);
}

bool Named(std::string_view AName, std::string_view AField) { return SameText(AName, AField); }

// How a record's field goes into a list being built: replacing a line of
// its name, or, while no line can have its name yet, simply at the end.
enum class TPut { Replace, Append };

void PutIfNotEmpty(TIdHeaderList& ALines, std::string_view AName, const std::string& AValue,
                   TPut AHow = TPut::Replace) {
  if (AValue.empty()) return;
  if (AHow == TPut::Append)
    ALines.AddField(AName, AValue);
  else
    ALines.SetFieldValues(AName, AValue);
}

void PutDateIfSet(TIdHeaderList& ALines, std::string_view AName, TDateTime AValue, TPut AHow = TPut::Replace) {
  if (AValue > 0) PutIfNotEmpty(ALines, AName, FormatInternetDate(AValue, false), AHow);
}

}  // namespace

// ---------------------------------------------------------------------------
// TIdEntityHeaderInfo
// ---------------------------------------------------------------------------

TIdEntityHeaderInfo::TIdEntityHeaderInfo() {
  HeaderLines.FoldWidth = 1024;
  // Every field is stored on one line, however long: a folded line is
  // obsolete in HTTP/1.1, and servers refuse a request that carries one (a
  // long Cookie field would otherwise be cut at the width above). Received
  // folded lines are still read back joined.
  HeaderLines.FoldOnStore = false;
  custom_headers_.FoldOnStore = false;
  ResetFields();
}

TIdEntityHeaderInfo::~TIdEntityHeaderInfo() = default;

void TIdEntityHeaderInfo::SetContentLength(int64_t AValue) {
  content_length_ = AValue;
  ContentLengthKnown = AValue >= 0;
}

void TIdEntityHeaderInfo::SetCustomHeaders(const TIdHeaderList& AValue) { custom_headers_.Assign(&AValue); }

void TIdEntityHeaderInfo::ResetFields() { ResetEntityFields(); }

void TIdEntityHeaderInfo::ResetEntityFields() {
  HeaderLines.Clear();
  Connection.clear();
  ContentEncoding.clear();
  ContentLanguage.clear();
  content_length_ = -1;
  ContentLengthInvalid = false;
  DifferingLengths = {-1, -1};
  ContentRangeEnd = 0;
  ContentRangeStart = 0;
  ContentType = DefaultContentType;
  ContentVersion.clear();
  Date = 0;
  Expires = 0;
  LastModified = 0;
}

void TIdEntityHeaderInfo::BuildHeaderLines() {
  HeaderLines.Clear();
  // Each name once, into an empty list.
  constexpr TPut kNew = TPut::Append;
  PutIfNotEmpty(HeaderLines, "Connection", Connection, kNew);
  PutIfNotEmpty(HeaderLines, "Content-Version", ContentVersion, kNew);
  PutIfNotEmpty(HeaderLines, "Content-Encoding", ContentEncoding, kNew);
  PutIfNotEmpty(HeaderLines, "Content-Language", ContentLanguage, kNew);
  PutIfNotEmpty(HeaderLines, "Content-Type", ContentType, kNew);
  if (content_length_ >= 0) PutIfNotEmpty(HeaderLines, "Content-Length", IntToStr(content_length_), kNew);
  PutIfNotEmpty(HeaderLines, "Cache-control", CacheControl, kNew);
  PutDateIfSet(HeaderLines, "Date", Date, kNew);
  PutDateIfSet(HeaderLines, "Expires", Expires, kNew);
  PutIfNotEmpty(HeaderLines, "Pragma", Pragma, kNew);
  // The application's own lines go after the record's, as they stand.
  HeaderLines.AddStrings(custom_headers_);
}

TDateTime TIdHeaderParse::LocalOffset() {
  if (!has_offset_) {
    offset_ = LocalUtcOffset();
    has_offset_ = true;
  }
  return offset_;
}

void TIdEntityHeaderInfo::ParseHeaderLines() {
  TIdHeaderParse parse;
  StartParse(parse);
  HeaderLines.ForEachField(
      [&](std::string_view AName, std::string_view AValue) { TakeField(parse, AName, AValue); });
  FinishParse(parse);
}

void TIdEntityHeaderInfo::StartParse(TIdHeaderParse&) {
  Connection.clear();
  ContentVersion.clear();
  ContentEncoding.clear();
  ContentLanguage.clear();
  ContentType.clear();
  Date = 0;
  LastModified = 0;
  Expires = 0;
  Pragma.clear();
}

bool TIdEntityHeaderInfo::TakeField(TIdHeaderParse& AParse, std::string_view AName, std::string_view AValue) {
  switch (AName.size()) {
    case 4:
      if (!Named(AName, "Date")) return false;
      if (AParse.First(hfDate)) Date = ReceivedDate(AParse, AValue);
      return true;
    case 6:
      if (!Named(AName, "Pragma")) return false;
      TakeText(AParse, hfPragma, AValue, Pragma);
      return true;
    case 7: {
      if (!Named(AName, "Expires")) return false;
      if (!AParse.First(hfExpires)) return true;
      // "Expires" may also be a number of seconds from now.
      int64_t seconds = 0;
      if (TryDecimal(AValue, seconds) && seconds != -1)
        Expires = Now() + static_cast<double>(seconds) / SecsPerDay;
      else
        Expires = ReceivedDate(AParse, AValue);
      return true;
    }
    case 10:
      if (!Named(AName, "Connection")) return false;
      TakeText(AParse, hfConnection, AValue, Connection);
      return true;
    case 12:
      if (!Named(AName, "Content-Type")) return false;
      TakeText(AParse, hfContentType, AValue, ContentType);
      return true;
    case 13:
      if (!Named(AName, "Last-Modified")) return false;
      if (AParse.First(hfLastModified)) LastModified = ReceivedDate(AParse, AValue);
      return true;
    case 14:
      if (!Named(AName, "Content-Length")) return false;
      // Every "Content-Length" field and every member of a list in one must
      // name the same length; a peer that sends two different ones could
      // make the reader take its next bytes as the answer to the next
      // request.
      if (!AParse.LengthInvalid && !FoldLengthList(AValue, AParse.Length, AParse.DifferingLength))
        AParse.LengthInvalid = true;
      return true;
    case 15:
      if (!Named(AName, "Content-Version")) return false;
      TakeText(AParse, hfContentVersion, AValue, ContentVersion);
      return true;
    case 16:
      if (Named(AName, "Content-Encoding")) {
        TakeText(AParse, hfContentEncoding, AValue, ContentEncoding);
        return true;
      }
      if (Named(AName, "Content-Language")) {
        TakeText(AParse, hfContentLanguage, AValue, ContentLanguage);
        return true;
      }
      return false;
    default:
      return false;
  }
}

void TIdEntityHeaderInfo::FinishParse(TIdHeaderParse& AParse) {
  ContentLengthInvalid = AParse.LengthInvalid;
  DifferingLengths = AParse.DifferingLength >= 0 ? std::pair(AParse.Length, AParse.DifferingLength)
                                                 : std::pair<int64_t, int64_t>(-1, -1);
  SetContentLength(AParse.LengthInvalid ? -1 : AParse.Length);
}

void TIdEntityHeaderInfo::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TIdEntityHeaderInfo*>(Dest);
  if (dest == nullptr) {
    TPersistent::AssignTo(Dest);
    return;
  }
  if (dest == this) return;
  dest->HeaderLines.Assign(&HeaderLines);
  dest->ContentEncoding = ContentEncoding;
  dest->ContentLanguage = ContentLanguage;
  // A plain copy: the destination's ContentLengthKnown stays as it was.
  dest->content_length_ = content_length_;
  dest->ContentRangeEnd = ContentRangeEnd;
  dest->ContentRangeStart = ContentRangeStart;
  dest->ContentType = ContentType;
  dest->ContentVersion = ContentVersion;
  dest->Date = Date;
  dest->Expires = Expires;
  dest->LastModified = LastModified;
}

// ---------------------------------------------------------------------------
// TIdRequestHeaderInfo
// ---------------------------------------------------------------------------

TIdRequestHeaderInfo::TIdRequestHeaderInfo() { ResetFields(); }

TIdRequestHeaderInfo::~TIdRequestHeaderInfo() = default;

void TIdRequestHeaderInfo::ResetFields() {
  ResetRequestFields();
  TIdEntityHeaderInfo::ResetFields();
}

void TIdRequestHeaderInfo::ResetRequestFields() {
  Accept = DefaultAccept;
  AcceptCharSet.clear();
  UserAgent = DefaultUserAgent;
  BasicAuthentication = false;
}

void TIdRequestHeaderInfo::BuildHeaderLines() {
  TIdEntityHeaderInfo::BuildHeaderLines();
  // Written after the custom lines, so a custom line of one of these names
  // is replaced in place when the record has a value for it.
  // Without custom lines no line can have one of these names yet.
  const TPut how = CustomHeaders().Count() == 0 ? TPut::Append : TPut::Replace;
  PutIfNotEmpty(HeaderLines, "Proxy-Connection", ProxyConnection, how);
  PutIfNotEmpty(HeaderLines, "Host", Host, how);
  PutIfNotEmpty(HeaderLines, "Accept", Accept, how);
  PutIfNotEmpty(HeaderLines, "Accept-Charset", AcceptCharSet, how);
  PutIfNotEmpty(HeaderLines, "Accept-Encoding", AcceptEncoding, how);
  PutIfNotEmpty(HeaderLines, "Accept-Language", AcceptLanguage, how);
  PutIfNotEmpty(HeaderLines, "From", From, how);
  PutIfNotEmpty(HeaderLines, "Referer", Referer, how);
  PutIfNotEmpty(HeaderLines, "User-Agent", UserAgent, how);
  PutDateIfSet(HeaderLines, "If-Modified-Since", LastModified, how);
  if (ContentRangeStart != 0 || ContentRangeEnd != 0) {
    std::string range = "bytes=" + UIntToStr(ContentRangeStart) + "-";
    if (ContentRangeEnd != 0) range += UIntToStr(ContentRangeEnd);
    HeaderLines.SetFieldValues("Range", range);
  }
  PutIfNotEmpty(HeaderLines, "Authorization", AuthorizationFieldValue());
}

// The handler's value; Basic credentials get a handler of their own on the
// first build, which then stays for later requests.
std::string TIdRequestHeaderInfo::AuthorizationFieldValue() {
  if (!AuthHandler) {
    if (!BasicAuthentication) return std::string();
    AuthHandler = std::make_unique<TIdBasicAuthentication>();
    AuthHandler->SetLoginName(Username);
    AuthHandler->SetLoginPassword(Password);
  }
  return AuthHandler->AuthorizationValue();
}

void TIdRequestHeaderInfo::StartParse(TIdHeaderParse& AParse) {
  Accept.clear();
  AcceptCharSet.clear();
  AcceptEncoding.clear();
  AcceptLanguage.clear();
  Host.clear();
  From.clear();
  Referer.clear();
  UserAgent.clear();
  TIdEntityHeaderInfo::StartParse(AParse);
}

bool TIdRequestHeaderInfo::TakeField(TIdHeaderParse& AParse, std::string_view AName, std::string_view AValue) {
  struct TText {
    std::string_view Name;
    TField Field;
    std::string TIdRequestHeaderInfo::*Target;
  };
  static const TText kTexts[] = {
      {"Accept", hfAccept, &TIdRequestHeaderInfo::Accept},
      {"Accept-Charset", hfAcceptCharSet, &TIdRequestHeaderInfo::AcceptCharSet},
      {"Accept-Encoding", hfAcceptEncoding, &TIdRequestHeaderInfo::AcceptEncoding},
      {"Accept-Language", hfAcceptLanguage, &TIdRequestHeaderInfo::AcceptLanguage},
      {"Host", hfHost, &TIdRequestHeaderInfo::Host},
      {"From", hfFrom, &TIdRequestHeaderInfo::From},
      {"Referer", hfReferer, &TIdRequestHeaderInfo::Referer},
      {"User-Agent", hfUserAgent, &TIdRequestHeaderInfo::UserAgent},
  };
  for (const TText& text : kTexts) {
    if (AName.size() != text.Name.size() || !Named(AName, text.Name)) continue;
    TakeText(AParse, text.Field, AValue, this->*text.Target);
    return true;
  }
  if (AName.size() == 5 && Named(AName, "Range")) {
    if (AParse.First(hfRange)) AParse.RangeText.assign(AValue);
    return true;
  }
  return TIdEntityHeaderInfo::TakeField(AParse, AName, AValue);
}

void TIdRequestHeaderInfo::FinishParse(TIdHeaderParse& AParse) {
  TIdEntityHeaderInfo::FinishParse(AParse);
  std::string range = std::move(AParse.RangeText);
  if (range.empty()) return;
  TakeToken(range, "=");
  ContentRangeStart = RangeBoundOrZero(TakeToken(range, "-"));
  ContentRangeEnd = RangeBoundOrZero(TakeToken(range, " "));
}

void TIdRequestHeaderInfo::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TIdRequestHeaderInfo*>(Dest);
  if (dest == nullptr) {
    TIdEntityHeaderInfo::AssignTo(Dest);
    return;
  }
  if (dest == this) return;
  dest->Accept = Accept;
  dest->AcceptCharSet = AcceptCharSet;
  dest->AcceptEncoding = AcceptEncoding;
  dest->AcceptLanguage = AcceptLanguage;
  dest->From = From;
  dest->Password = Password;
  dest->Referer = Referer;
  dest->UserAgent = UserAgent;
  dest->Username = Username;
  dest->BasicAuthentication = BasicAuthentication;
}

// ---------------------------------------------------------------------------
// TIdResponseHeaderInfo
// ---------------------------------------------------------------------------

TIdResponseHeaderInfo::TIdResponseHeaderInfo() { ResetFields(); }

TIdResponseHeaderInfo::~TIdResponseHeaderInfo() = default;

void TIdResponseHeaderInfo::SetProxyAuthenticate(const TIdHeaderList& AValue) { proxy_authenticate_.Assign(&AValue); }

void TIdResponseHeaderInfo::SetWWWAuthenticate(const TIdHeaderList& AValue) { www_authenticate_.Assign(&AValue); }

void TIdResponseHeaderInfo::ResetFields() {
  TIdEntityHeaderInfo::ResetFields();
  ResetResponseFields();
}

void TIdResponseHeaderInfo::ResetResponseFields() {
  Location.clear();
  Server.clear();
  proxy_authenticate_.Clear();
  www_authenticate_.Clear();
}

void TIdResponseHeaderInfo::StartParse(TIdHeaderParse& AParse) {
  Location.clear();
  Server.clear();
  ProxyConnection.clear();
  www_authenticate_.Clear();
  proxy_authenticate_.Clear();
  TIdEntityHeaderInfo::StartParse(AParse);
}

bool TIdResponseHeaderInfo::TakeField(TIdHeaderParse& AParse, std::string_view AName, std::string_view AValue) {
  switch (AName.size()) {
    case 6:
      if (!Named(AName, "Server")) break;
      TakeText(AParse, hfServer, AValue, Server);
      return true;
    case 8:
      if (!Named(AName, "Location")) break;
      TakeText(AParse, hfLocation, AValue, Location);
      return true;
    case 13:
      if (!Named(AName, "Content-Range")) break;
      if (AParse.First(hfContentRange)) AParse.RangeText.assign(AValue);
      return true;
    case 16:
      if (Named(AName, "Proxy-Connection")) {
        TakeText(AParse, hfProxyConnection, AValue, ProxyConnection);
        return true;
      }
      // Each challenge keeps its own entry, in the order received.
      if (Named(AName, "WWW-Authenticate")) {
        www_authenticate_.Add(std::string(AValue));
        return true;
      }
      break;
    case 18:
      if (!Named(AName, "Proxy-Authenticate")) break;
      proxy_authenticate_.Add(std::string(AValue));
      return true;
    default:
      break;
  }
  return TIdEntityHeaderInfo::TakeField(AParse, AName, AValue);
}

// "bytes 100-199/1000": the unit and the total length are dropped.
void TIdResponseHeaderInfo::FinishParse(TIdHeaderParse& AParse) {
  TIdEntityHeaderInfo::FinishParse(AParse);
  std::string range = std::move(AParse.RangeText);
  if (range.empty()) {
    ContentRangeStart = 0;
    ContentRangeEnd = 0;
    return;
  }
  TakeToken(range, " ");
  // "bytes */1000" (with a 416) names no range, only the length.
  if (range.starts_with("*")) {
    ContentRangeStart = 0;
    ContentRangeEnd = 0;
    return;
  }
  ContentRangeStart = RequiredRangeBound(TakeToken(range, "-"));
  ContentRangeEnd = RequiredRangeBound(TakeToken(range, "/"));
}

// ---------------------------------------------------------------------------
// TIdProxyConnectionInfo
// ---------------------------------------------------------------------------

TIdProxyConnectionInfo::TIdProxyConnectionInfo() { ResetFields(); }

TIdProxyConnectionInfo::~TIdProxyConnectionInfo() = default;

void TIdProxyConnectionInfo::ResetFields() {
  ProxyPassword.clear();
  proxy_port_ = 0;
  proxy_server_.clear();
  ProxyUsername.clear();
}

void TIdProxyConnectionInfo::SetProxyPort(int AValue) {
  if (AValue != proxy_port_) AuthHandler.reset();
  proxy_port_ = AValue;
}

void TIdProxyConnectionInfo::SetProxyServer(const std::string& AValue) {
  if (!SameText(AValue, proxy_server_)) AuthHandler.reset();
  proxy_server_ = AValue;
}

void TIdProxyConnectionInfo::AddProxyHeaders(TIdHeaderList& AList) {
  if (!AuthHandler) {
    if (!BasicAuthentication) return;
    AuthHandler = std::make_unique<TIdBasicAuthentication>();
    AuthHandler->SetLoginName(ProxyUsername);
    AuthHandler->SetLoginPassword(ProxyPassword);
  }
  PutIfNotEmpty(AList, "Proxy-Authorization", AuthHandler->AuthorizationValue());
}

void TIdProxyConnectionInfo::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TIdProxyConnectionInfo*>(Dest);
  if (dest == nullptr) {
    TPersistent::AssignTo(Dest);
    return;
  }
  if (dest == this) return;
  // Plain copies: the destination keeps its handler.
  dest->ProxyPassword = ProxyPassword;
  dest->proxy_port_ = proxy_port_;
  dest->proxy_server_ = proxy_server_;
  dest->ProxyUsername = ProxyUsername;
  dest->BasicAuthentication = BasicAuthentication;
}
