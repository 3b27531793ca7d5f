#include "http/IdCookieManager.h"

#include "text/IdGlobal.h"

namespace {

// A domain attribute has to name more than a top-level domain: it needs a
// dot that is neither its first nor its last character (".site.lan" does,
// ".lan", "lan" and "lan." do not).
bool HasEmbeddedDot(const std::string& ADomain) {
  const std::size_t dot = ADomain.find('.', 1);
  return dot != std::string::npos && dot + 1 < ADomain.size();
}

// Whether a cookie filed under ADomain may go to AHost: the host is the
// domain, or the domain starts with "." and the host ends with it. A numeric
// host gets only the cookies filed under exactly itself.
bool DomainMatches(const std::string& AHost, const std::string& ADomain, bool ANumericHost) {
  if (SameText(AHost, ADomain)) return true;
  if (ANumericHost || ADomain.empty() || ADomain.front() != '.') return false;
  return AHost.size() > ADomain.size() && SameText(std::string_view(AHost).substr(AHost.size() - ADomain.size()), ADomain);
}

// A cookie's path is a byte-exact prefix of the request directory; an empty
// path matches nothing.
bool PathMatches(const std::string& APath, const std::string& ADirectory) {
  return !APath.empty() && ADirectory.compare(0, APath.size(), APath) == 0;
}

}  // namespace

TIdCookieManager::TIdCookieManager(TComponent* AOwner) : TIdCookieManager(AOwner, nullptr) {}

TIdCookieManager::TIdCookieManager(TComponent* AOwner, TOnManagerEvent AOnCreate)
    : TIdBaseComponent(AOwner), OnCreate(std::move(AOnCreate)), CookieStore(std::make_unique<TIdCookies>(this)) {
  NotifyCreate();
}

TIdCookieManager::~TIdCookieManager() {
  PurgeExpired();
  // A destructor cannot pass an error on; a failing handler must not stop
  // the store from being freed.
  try {
    NotifyDestroy();
  } catch (...) {
  }
}

void TIdCookieManager::NotifyCreate() {
  if (OnCreate) OnCreate(this, CookieStore.get());
}

void TIdCookieManager::NotifyDestroy() {
  if (OnDestroy) OnDestroy(this, CookieStore.get());
}

bool TIdCookieManager::AcceptNewCookie(TIdCookieRFC2109* ACookie) {
  if (!OnNewCookie) return true;
  bool accept = true;
  OnNewCookie(this, ACookie, accept);
  return accept;
}

void TIdCookieManager::AddSetCookie(const std::string& AText, const std::string& AHost) {
  AdoptCookie(std::unique_ptr<TIdCookieRFC2109>(CookieStore->NewRFC2109Cookie()), AText, AHost);
}

void TIdCookieManager::AddSetCookie2(const std::string& AText, const std::string& AHost) {
  AdoptCookie(std::unique_ptr<TIdCookieRFC2109>(CookieStore->NewRFC2965Cookie()), AText, AHost);
}

// The cookie is freed on every way out unless the store takes it, so a
// cookie that is refused or fails to parse never stays behind half-built.
void TIdCookieManager::AdoptCookie(std::unique_ptr<TIdCookieRFC2109> ACookie, const std::string& AText,
                                   const std::string& AHost) {
  if (AHost.empty()) return;
  try {
    ACookie->ParseText(AText);
  } catch (const EConvertError&) {
    // A malformed attribute (a Port list item that is no number) spoils this
    // cookie only, not the response that carried it.
    return;
  }
  if (ACookie->DomainAttr.empty())
    ACookie->DomainAttr = AHost;
  else if (!HasEmbeddedDot(ACookie->DomainAttr))
    return;
  if (!ACookie->MatchesHost(AHost)) return;
  if (!TIdCookies::IsStorable(*ACookie)) return;
  if (!AcceptNewCookie(ACookie.get())) return;
  CookieStore->StoreCookie(ACookie.release());
}

void TIdCookieManager::PurgeExpired() { CookieStore->PurgeExpired(); }

std::string TIdCookieManager::CookieHeaderFor(const TIdURI& AURI, bool ASecureChannel) {
  PurgeExpired();
  TIdCookieTableLock lock(*CookieStore, laRead);
  const TIdCookieList& table = lock.Table();
  if (table.Count() == 0) return std::string();

  // Sorted by path, ignoring case; an entry goes before the entries equal to
  // it, so walking the list backwards gives the longest paths first and
  // equal paths in the order they were picked.
  TStringList picked;
  picked.SetDuplicates(TDuplicates::dupAccept);
  picked.SetSorted(true);

  const std::string& host = AURI.HostName;
  const bool numericHost = IsDottedQuad(host);
  for (int d = 0; d < table.Count(); ++d) {
    if (!DomainMatches(host, table[d], numericHost)) continue;
    const TIdCookieList& cookies = *table.ListAt(d);
    for (int i = cookies.Count() - 1; i >= 0; --i) {
      TIdCookieRFC2109* cookie = cookies.CookieAt(i);
      if (!PathMatches(cookie->PathAttr, AURI.Directory)) continue;
      if (cookie->SecureFlag && !ASecureChannel) continue;
      if (cookie->CookieValue.empty()) continue;
      picked.AddObject(cookie->PathAttr, cookie);
    }
  }

  std::string result;
  for (int i = picked.Count() - 1; i >= 0; --i) {
    const auto* cookie = static_cast<const TIdCookieRFC2109*>(picked.Objects(i));
    if (!result.empty()) result += "; ";
    result += cookie->CookieKey;
    result += '=';
    result += cookie->CookieValue;
  }
  return result;
}
