#include "http/IdCookieManager.h"

#include <libpsl.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "text/IdGlobal.h"

namespace {

// The public suffix list: the names under which anyone may register a site
// ("co.uk", "github.io"). It is the data file of the distribution's
// publicsuffix package when that is installed, which the distribution keeps
// current and which is the same list whatever its age on disk; otherwise the
// list built into libpsl. Loaded once and only read afterwards, so any
// thread may ask.
class TPublicSuffixList {
public:
  TPublicSuffixList() {
    const char* installed = psl_dist_filename();
    if (installed != nullptr && *installed != '\0') loaded_.reset(psl_load_file(installed));
    list_ = loaded_ ? loaded_.get() : psl_builtin();
  }

  // ALowerDomain in lower case, without a leading ".". Without any list,
  // nothing counts as a public suffix and the other domain rules stand alone.
  bool Contains(const std::string& ALowerDomain) const {
    return list_ != nullptr && psl_is_public_suffix2(list_, ALowerDomain.c_str(), PSL_TYPE_ANY) == 1;
  }

private:
  struct TFree {
    void operator()(psl_ctx_t* AList) const { psl_free(AList); }
  };
  std::unique_ptr<psl_ctx_t, TFree> loaded_;
  const psl_ctx_t* list_ = nullptr;
};

const TPublicSuffixList& PublicSuffixes() {
  static const TPublicSuffixList list;
  return list;
}

// Whether a cookie for ADomain, sent by AHost, would go to every site under
// a public suffix (".co.uk" from "example.co.uk"). A cookie of the suffix's
// own host (no domain attribute, or one naming exactly that host) stays
// with that host and is allowed.
bool ClaimsPublicSuffix(const std::string& ADomain, const std::string& AHost) {
  if (SameText(ADomain, AHost)) return false;
  const std::string_view bare = std::string_view(ADomain).substr(ADomain.starts_with('.') ? 1 : 0);
  // A NUL would end the text the list sees early.
  if (bare.find('\0') != std::string_view::npos) return true;
  return PublicSuffixes().Contains(LowerCase(bare));
}

// A domain attribute has to name more than a top-level domain: it needs a
// dot that is neither its first nor its last character (".site.lan" does,
// ".lan", "lan" and "lan." do not).
bool HasEmbeddedDot(const std::string& ADomain) {
  const std::size_t dot = ADomain.find('.', 1);
  return dot != std::string::npos && dot + 1 < ADomain.size();
}

// Whether a cookie of path APath goes with a request for ARequestPath: the
// paths are equal, or APath is a byte-exact leading part of the request path
// that ends with "/" or is followed by "/" there ("/foo" takes "/foo/bar" but
// not "/foobar"). An empty path matches nothing.
bool PathMatches(std::string_view APath, std::string_view ARequestPath) {
  if (APath.empty() || !ARequestPath.starts_with(APath)) return false;
  return ARequestPath.size() == APath.size() || APath.back() == '/' || ARequestPath[APath.size()] == '/';
}

// A cookie chosen for a request, with where it was found.
struct TPickedCookie {
  const TIdNetscapeCookie* Cookie;
  uint64_t DomainOrder;  // its domain's place in the table
  int Line;              // its line in the domain's list
};

// The order of a Cookie field: paths from greatest to smallest, comparing
// ignoring case, so "/a/b/" comes before "/a/", which comes before "/";
// among equal paths, the domains in table order and within a domain the
// later lines first (the newer cookies, as replacing keeps a line).
bool GoesFirst(const TPickedCookie& A, const TPickedCookie& B) {
  const int byPath = CompareText(A.Cookie->Path(), B.Cookie->Path());
  if (byPath != 0) return byPath > 0;
  if (A.DomainOrder != B.DomainOrder) return A.DomainOrder < B.DomainOrder;
  return A.Line > B.Line;
}

// The path of a request for AURI, "/" when it has none.
std::string RequestPath(const TIdURI& AURI) {
  if (AURI.Directory.empty() && AURI.Resource.empty()) return "/";
  return AURI.Directory + AURI.Resource;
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

void TIdCookieManager::AddSetCookie(const std::string& AText, const TIdURI& AURI) {
  AdoptCookie(std::unique_ptr<TIdCookieRFC2109>(CookieStore->NewRFC2109Cookie()), AText, AURI.HostName,
              RequestPath(AURI));
}

void TIdCookieManager::AddSetCookie(const std::string& AText, const std::string& AHost) {
  AdoptCookie(std::unique_ptr<TIdCookieRFC2109>(CookieStore->NewRFC2109Cookie()), AText, AHost, "/");
}

void TIdCookieManager::AddSetCookie2(const std::string& AText, const TIdURI& AURI) {
  AdoptCookie(std::unique_ptr<TIdCookieRFC2109>(CookieStore->NewRFC2965Cookie()), AText, AURI.HostName,
              RequestPath(AURI));
}

void TIdCookieManager::AddSetCookie2(const std::string& AText, const std::string& AHost) {
  AdoptCookie(std::unique_ptr<TIdCookieRFC2109>(CookieStore->NewRFC2965Cookie()), AText, AHost, "/");
}

// The cookie is freed on every way out unless the store takes it, so a
// cookie that is refused or fails to parse never stays behind half-built.
void TIdCookieManager::AdoptCookie(std::unique_ptr<TIdCookieRFC2109> ACookie, const std::string& AText,
                                   const std::string& AHost, std::string_view ARequestPath) {
  if (AHost.empty()) return;
  // The store would refuse it after parsing; a hostile value of many
  // attributes is not worth parsing first.
  if (AText.size() > TIdCookies::MaxCookieSize) return;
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
  if (ClaimsPublicSuffix(ACookie->DomainAttr, AHost)) return;
  ACookie->DefaultPath = DefaultCookiePath(ARequestPath);
  if (!TIdCookies::IsStorable(*ACookie)) return;
  if (!AcceptNewCookie(ACookie.get())) return;
  CookieStore->StoreCookie(ACookie.release());
}

void TIdCookieManager::PurgeExpired() { CookieStore->PurgeExpired(); }

std::string TIdCookieManager::CookieHeaderFor(const TIdURI& AURI, bool ASecureChannel) {
  PurgeExpired();
  const std::string requestPath = RequestPath(AURI);
  std::vector<TPickedCookie> picked;
  TIdCookieTableLock lock(*CookieStore, laRead);
  CookieStore->ForEachDomainOf(AURI.HostName, [&](const TIdCookieList& ACookies, uint64_t ADomainOrder) {
    for (int i = ACookies.Count() - 1; i >= 0; --i) {
      const TIdCookieRFC2109* cookie = ACookies.FiledAt(i);
      if (!PathMatches(cookie->Path(), requestPath)) continue;
      if (cookie->SecureFlag && !ASecureChannel) continue;
      picked.push_back({cookie, ADomainOrder, i});
    }
  });
  std::sort(picked.begin(), picked.end(), GoesFirst);

  std::size_t size = 0;
  for (const TPickedCookie& p : picked) size += p.Cookie->CookieKey.size() + p.Cookie->CookieValue.size() + 3;
  std::string result;
  result.reserve(size);
  for (const TPickedCookie& p : picked) {
    if (!result.empty()) result += "; ";
    result += p.Cookie->CookieKey;
    result += '=';
    result += p.Cookie->CookieValue;
  }
  return result;
}
