#include "tools/CookieJar.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/IdResourceStrings.h"
#include "text/IdGlobal.h"
#include "tools/PixgetErrors.h"
#include "tools/PixgetOutput.h"

namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";
// The last second a date text can name (9999-12-31 23:59:59 UTC): later
// expiries are read, and written, as this one.
constexpr int64_t kLastExpiry = 253402300799;

struct TJarLine {
  bool HttpOnly = false;
  std::string Domain;
  bool Subdomains = false;
  std::string Path;
  bool Secure = false;
  int64_t Expiry = 0;
  std::string Name;
  std::string Value;
};

std::vector<std::string_view> SplitTabs(std::string_view ALine) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = ALine.find('\t', start);
    fields.push_back(ALine.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

bool ReadFlag(std::string_view AText, bool& VFlag) {
  if (SameText(AText, "TRUE"))
    VFlag = true;
  else if (SameText(AText, "FALSE"))
    VFlag = false;
  else
    return false;
  return true;
}

bool ReadSeconds(std::string_view AText, int64_t& VSeconds) {
  if (AText.empty() || AText.size() > 18) return false;
  VSeconds = 0;
  for (const char c : AText) {
    if (c < '0' || c > '9') return false;
    VSeconds = VSeconds * 10 + (c - '0');
  }
  return true;
}

// A cookie's name and value travel in a Cookie field: ";" or a line break in
// them could not go out as they are.
bool FitsCookieField(std::string_view AText) { return AText.find_first_of(";\r\n") == std::string_view::npos; }

// Blanks around a domain are no part of it; control characters are, so
// that the store sees (and refuses) them.
std::string_view WithoutBlanks(std::string_view AText) {
  const size_t first = AText.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return AText.substr(first, AText.find_last_not_of(' ') - first + 1);
}

bool ParseJarLine(std::string_view ALine, TJarLine& VLine) {
  if (!ALine.empty() && ALine.back() == '\r') ALine.remove_suffix(1);
  VLine.HttpOnly = ALine.starts_with(kHttpOnlyPrefix);
  if (VLine.HttpOnly)
    ALine.remove_prefix(kHttpOnlyPrefix.size());
  else if (ALine.empty() || ALine.front() == '#')
    return false;
  const std::vector<std::string_view> fields = SplitTabs(ALine);
  // The value may be empty, and a writer may leave its tab out then.
  if (fields.size() != 7 && fields.size() != 6) return false;
  VLine.Domain = WithoutBlanks(fields[0]);
  VLine.Path = fields[2];
  VLine.Name = fields[5];
  VLine.Value = fields.size() == 7 ? fields[6] : std::string_view();
  return !VLine.Domain.empty() && !VLine.Name.empty() && ReadFlag(fields[1], VLine.Subdomains) &&
         ReadFlag(fields[3], VLine.Secure) && ReadSeconds(fields[4], VLine.Expiry) && FitsCookieField(VLine.Name) &&
         FitsCookieField(VLine.Value) && FitsCookieField(VLine.Path) && FitsCookieField(VLine.Domain);
}

// "Sun, 06 Nov 1994 08:49:37 GMT" for a moment in seconds since 1970.
std::string CookieDate(int64_t ASeconds) {
  const TDateTime moment = UnixToDateTime(std::min(ASeconds, kLastExpiry));
  int year, month, day, hour, minute, second, msec;
  DecodeDate(moment, year, month, day);
  DecodeTime(moment, hour, minute, second, msec);
  return Format("%s, %0.2d %s %d %0.2d:%0.2d:%0.2d GMT",
                {ShortDayNames[DayOfWeek(moment)], day, ShortMonthNames[month], year, hour, minute, second});
}

// The server text the cookie would have come in, so that the cookie keeps
// the attributes the store has no field for (HttpOnly) in its received text.
std::string ServerTextOf(const TJarLine& ALine) {
  std::string text = ALine.Name + "=" + ALine.Value;
  if (!ALine.Path.empty()) text += "; path=" + ALine.Path;
  if (ALine.Expiry != 0) text += "; expires=" + CookieDate(ALine.Expiry);
  if (ALine.Secure) text += "; secure";
  if (ALine.HttpOnly) text += "; HttpOnly";
  return text;
}

// Whether the text the cookie came in carries the HttpOnly attribute.
bool CameHttpOnly(const TIdNetscapeCookie& ACookie) {
  std::string rest = ACookie.RawText();
  TakeToken(rest, ";");
  while (!rest.empty()) {
    const std::string attribute = Trim(TakeToken(rest, ";"));
    if (SameText(attribute, "HttpOnly")) return true;
  }
  return false;
}

// The store keeps local time; the file counts seconds from 1970 in UTC,
// up to the last one a date text can name.
int64_t UtcSeconds(TDateTime ALocal) {
  const TDateTime utc = ALocal - LocalUtcOffset();
  if (!(utc < UnixToDateTime(kLastExpiry))) return kLastExpiry;
  return DateTimeToUnix(utc);
}

int64_t ExpirySeconds(const TIdNetscapeCookie& ACookie) {
  if (!ACookie.HasExpiry()) return 0;
  // A cookie that would end at second 0 ends one second later, as 0 means
  // "session".
  return std::max<int64_t>(UtcSeconds(ACookie.ExpiryTime()), 1);
}

// The path exactly as the cookie is filed under it: an empty one stays
// empty, as "/" is another cookie.
std::string JarLineOf(const TIdNetscapeCookie& ACookie) {
  const std::string& domain = ACookie.DomainAttr;
  const bool subdomains = !domain.empty() && domain.front() == '.';
  std::string line = CameHttpOnly(ACookie) ? std::string(kHttpOnlyPrefix) : std::string();
  line += domain + "\t" + (subdomains ? "TRUE" : "FALSE") + "\t" + ACookie.Path() + "\t" +
          (ACookie.SecureFlag ? "TRUE" : "FALSE") + "\t" + IntToStr(ExpirySeconds(ACookie)) + "\t" +
          ACookie.CookieKey + "\t" + ACookie.CookieValue + "\n";
  return line;
}

}  // namespace

int ReadCookieJarText(std::string_view AText, TIdCookies& AStore) {
  const int64_t now = UtcSeconds(AStore.CurrentTime());
  int filed = 0;
  while (!AText.empty()) {
    const size_t eol = AText.find('\n');
    const std::string_view text = AText.substr(0, eol);
    AText.remove_prefix(eol == std::string_view::npos ? AText.size() : eol + 1);
    TJarLine line;
    if (!ParseJarLine(text, line)) continue;
    if (line.Expiry != 0 && line.Expiry <= now) continue;
    std::unique_ptr<TIdCookieRFC2109> cookie(AStore.NewRFC2109Cookie());
    cookie->ParseText(ServerTextOf(line));
    // The fields exactly as the file has them; the text only carries the
    // attributes.
    cookie->CookieKey = line.Name;
    cookie->CookieValue = line.Value;
    cookie->PathAttr = line.Path;
    cookie->DomainAttr = line.Subdomains ? (line.Domain.front() == '.' ? line.Domain : "." + line.Domain)
                                         : (line.Domain.front() == '.' ? line.Domain.substr(1) : line.Domain);
    // The store refuses what it could not give back as it is.
    if (AStore.StoreCookie(cookie.release())) ++filed;
  }
  return filed;
}

std::string CookieJarText(TIdCookies& AStore) {
  std::string text =
      "# Netscape HTTP Cookie File\n# Written by pixget. Each line: domain, include-subdomains, path, "
      "secure, expiry (seconds since 1970, 0 for the session), name, value.\n\n";
  AStore.PurgeExpired();
  TIdCookieTableLock lock(AStore, laRead);
  const TIdCookieList& table = lock.Table();
  for (int d = 0; d < table.Count(); ++d) {
    const TIdCookieList& cookies = *table.ListAt(d);
    for (int i = 0; i < cookies.Count(); ++i) text += JarLineOf(*cookies.CookieAt(i));
  }
  return text;
}

void LoadCookieJar(const std::string& AFileName, TIdCookies& AStore) {
  TPixgetFd fd(::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    // Read once, before anything else can set it.
    const int code = errno;
    if (code == ENOENT) return;
    throw EPixgetFileError(IdText(TIdMsg::PixgetCannotRead), {AFileName, SysErrorMessage(code)});
  }
  ReadCookieJarText(ReadAllFrom(fd.Get(), AFileName), AStore);
}

void SaveCookieJar(const std::string& AFileName, TIdCookies& AStore) {
  const std::string text = CookieJarText(AStore);
  TPixgetOutputFile file(AFileName);
  file.Stream().WriteString(text);
  file.Commit();
}
