#include "http/IdCookie.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "text/IdGlobal.h"
#include "text/IdIPAddress.h"

std::string AppendCookieAttr(const std::string& AName, const std::string& AValue, const std::string& AText) {
  if (AValue.empty()) return AText;
  std::string result = AText;
  if (!result.empty()) result += "; ";
  result += AName;
  result += '=';
  result += AValue;
  return result;
}

std::string AppendCookieFlag(const std::string& AFlag, const std::string& AText) {
  std::string result = AText;
  if (!result.empty()) result += "; ";
  result += AFlag;
  return result;
}

std::string DefaultCookiePath(std::string_view ARequestPath) {
  if (ARequestPath.empty() || ARequestPath.front() != '/') return "/";
  const std::size_t lastSlash = ARequestPath.rfind('/');
  if (lastSlash == 0) return "/";
  return std::string(ARequestPath.substr(0, lastSlash));
}

namespace {

// Blanks and tabs around a name or value are no part of it ("a = 1" is the
// cookie "a" with the value "1").
std::string_view TrimBlanks(std::string_view AText) {
  const std::size_t first = AText.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = AText.find_last_not_of(" \t");
  return AText.substr(first, last - first + 1);
}

// Splits a Set-Cookie value at ";" into trimmed pieces: the name=value pair
// first, then the attributes.
void SplitCookieText(const std::string& AText, TStringList& APieces) {
  std::string rest = AText;
  while (BytePos(";", rest) > 0) {
    APieces.Add(Trim(TakeToken(rest, ";")));
    if (BytePos(";", rest) == 0 && !rest.empty()) APieces.Add(Trim(rest));
  }
  if (APieces.Count() == 0) APieces.SetText(AText);
}

// The name and the value of a name=value piece, each without the blanks and
// tabs around it; a piece without "=" has neither.
void SplitPair(std::string_view APiece, std::string& VName, std::string& VValue) {
  const std::size_t eq = APiece.find('=');
  if (eq == std::string_view::npos) {
    VName.clear();
    VValue.clear();
    return;
  }
  VName = TrimBlanks(APiece.substr(0, eq));
  VValue = TrimBlanks(APiece.substr(eq + 1));
}

// Rewrites every attribute line as its upper-case name, "=" and its value,
// both trimmed of blanks and tabs (a flag becomes its upper-case name); a
// repeated attribute takes the value of its first occurrence.
void NormaliseAttributes(TStringList& AAttributes) {
  for (int i = 0; i < AAttributes.Count(); ++i) {
    const std::string& line = AAttributes[i];
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      AAttributes.Put(i, UpperCase(TrimBlanks(line)));
      continue;
    }
    std::string name;
    std::string value;
    SplitPair(line, name, value);
    AAttributes.Put(i, UpperCase(name) + "=" + value);
  }
  // Every name is in its final form now, so a lookup finds the first one.
  for (int i = 0; i < AAttributes.Count(); ++i) {
    const std::string& line = AAttributes[i];
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    if (AAttributes.IndexOfName(name) < i) AAttributes.Put(i, name + "=" + AAttributes.Values(name));
  }
}

// Whether the attribute list carries AFlag, bare or with any value: a server
// that writes "Secure=yes" still means the flag.
bool HasFlag(const TStringList& AAttributes, std::string_view AFlag) {
  return AAttributes.IndexOf(AFlag) >= 0 || AAttributes.IndexOfName(AFlag) >= 0;
}

// RFC 6265 allows no control character in a cookie: CR or LF would end a
// Cookie line or a line of a cookie file early, a tab would split a cookie
// file's line, NUL cuts C strings.
bool IsControl(char AChar) {
  const auto byte = static_cast<unsigned char>(AChar);
  return byte < 0x20 || byte == 0x7F;
}

bool HoldsControl(std::string_view AText) { return std::any_of(AText.begin(), AText.end(), IsControl); }

// ASCII letters in lower case, as the table compares domain names.
char FoldCase(char AChar) { return AChar >= 'A' && AChar <= 'Z' ? static_cast<char>(AChar - 'A' + 'a') : AChar; }

// Whether a domain text names something a request host can be: not empty
// once a leading "." is set aside, and without blanks or a leading "#",
// which a cookie file reads as a comment.
bool NamesADomain(std::string_view ADomain) {
  const std::string_view name = ADomain.substr(ADomain.starts_with('.') ? 1 : 0);
  return !name.empty() && !ADomain.starts_with('#') && ADomain.find(' ') == std::string_view::npos;
}

std::string Unquoted(std::string AText) {
  if (!AText.empty() && AText.front() == '"') AText.erase(0, 1);
  if (!AText.empty() && AText.back() == '"') AText.pop_back();
  return AText;
}

}  // namespace

// ---------------------------------------------------------------------------
// TIdNetscapeCookie
// ---------------------------------------------------------------------------

TIdNetscapeCookie::TIdNetscapeCookie(TCollection* ACollection) : TCollectionItem(ACollection) {}

TIdNetscapeCookie::~TIdNetscapeCookie() {
  // Only this very object leaves the table, and it leaves the collection
  // under the same lock, so a cookie that is thrown away can never take a
  // filed one with it.
  if (auto* store = dynamic_cast<TIdCookies*>(Collection())) {
    TWriteGuard lock(store->guard_);
    store->Unfile(*this);
    SetCollection(nullptr);
  }
}

void TIdNetscapeCookie::CopyFields(const TIdNetscapeCookie& ASource) {
  raw_text_ = ASource.raw_text_;
  expires_attr_ = ASource.expires_attr_;
  has_expiry_ = ASource.has_expiry_;
  expiry_ = ASource.expiry_;
  ExpiryChanged();
  DomainAttr = ASource.DomainAttr;
  CookieKey = ASource.CookieKey;
  PathAttr = ASource.PathAttr;
  DefaultPath = ASource.DefaultPath;
  SecureFlag = ASource.SecureFlag;
  CookieValue = ASource.CookieValue;
  Flavor = ASource.Flavor;
}

void TIdNetscapeCookie::Assign(const TPersistent* Source) {
  auto* source = dynamic_cast<const TIdCookieRFC2109*>(Source);
  if (source == nullptr || source == this) return;
  CopyFields(*source);
}

void TIdNetscapeCookie::ParseText(const std::string& AText) {
  if (AText == raw_text_) return;
  raw_text_ = AText;

  TStringList pieces;
  SplitCookieText(AText, pieces);
  CookieKey.clear();
  CookieValue.clear();
  if (pieces.Count() > 0) {
    SplitPair(pieces[0], CookieKey, CookieValue);
    pieces.Delete(0);
  }
  NormaliseAttributes(pieces);
  ApplyAttributes(pieces);
}

void TIdNetscapeCookie::ApplyAttributes(TStringList& AList) {
  PathAttr = Unquoted(AList.Values("PATH"));
  SetExpiresAttr(AList.Values("EXPIRES"));
  DomainAttr = AList.Values("DOMAIN");
  SecureFlag = HasFlag(AList, "SECURE");
}

void TIdNetscapeCookie::SetExpiresAttr(const std::string& AText) {
  expires_attr_.clear();
  ClearExpiry();
  if (AText.empty()) return;
  std::string work = AText;
  // A text that is no date says nothing about the cookie's end; it is
  // dropped rather than read as a moment long past. The first moment of the
  // calendar (30 Dec 1899, 0:00) is a date like any other.
  TDateTime parsed;
  if (!TryParseInternetDate(work, parsed)) return;
  SetExpiry(InternetDateToLocal(AText));
  expires_attr_ = AText;
}

void TIdNetscapeCookie::SetExpiry(TDateTime AMoment) {
  expiry_ = AMoment;
  has_expiry_ = true;
  ExpiryChanged();
}

void TIdNetscapeCookie::ClearExpiry() {
  if (!has_expiry_) return;
  has_expiry_ = false;
  ExpiryChanged();
}

void TIdNetscapeCookie::ExpiryChanged() {
  if (filed_in_ == nullptr) return;
  if (auto* store = dynamic_cast<TIdCookies*>(Collection())) {
    TWriteGuard lock(store->guard_);
    store->ScheduleExpiry(*this);
  }
}

bool TIdNetscapeCookie::HasControlCharacter() const {
  // Tabs may stand between the parts of the received text, as blanks.
  const bool rawControl =
      std::any_of(raw_text_.begin(), raw_text_.end(), [](char AChar) { return AChar != '\t' && IsControl(AChar); });
  return rawControl || HoldsControl(CookieKey) || HoldsControl(CookieValue) || HoldsControl(DomainAttr) ||
         HoldsControl(PathAttr) || HoldsControl(DefaultPath) || HoldsControl(expires_attr_);
}

std::string TIdNetscapeCookie::BuildServerText() const {
  std::string text = AppendCookieAttr(CookieKey, CookieValue, "");
  text = AppendCookieAttr("path", PathAttr, text);
  if (Flavor == cfNetscape) text = AppendCookieAttr("expires", expires_attr_, text);
  text = AppendCookieAttr("domain", DomainAttr, text);
  if (SecureFlag) text = AppendCookieFlag("secure", text);
  return text;
}

std::string TIdNetscapeCookie::ClientText() const { return CookieKey + "=" + CookieValue; }

// Host names ignore case, so every comparison here does too.
bool TIdNetscapeCookie::MatchesHost(const std::string& AHost) const {
  // An address is its own domain: a cookie from it goes back to it alone.
  if (IsDottedQuad(AHost) || IsIPv6Address(AHost)) return SameText(AHost, DomainAttr);
  if (IsPlainHostName(AHost) && IsPlainHostName(DomainAttr)) return SameText(DomainAttr, AHost);
  return SameText(DomainAttr, DomainPart(AHost));
}

TDateTime TIdNetscapeCookie::CurrentTime() const {
  if (auto* store = dynamic_cast<const TIdCookies*>(Collection())) return store->CurrentTime();
  return Now();
}

// ---------------------------------------------------------------------------
// TIdCookieRFC2109
// ---------------------------------------------------------------------------

TIdCookieRFC2109::TIdCookieRFC2109(TCollection* ACollection) : TIdNetscapeCookie(ACollection) {
  Flavor = cfRFC2109;
}

void TIdCookieRFC2109::Assign(const TPersistent* Source) {
  TIdNetscapeCookie::Assign(Source);
  auto* source = dynamic_cast<const TIdCookieRFC2109*>(Source);
  if (source == nullptr || source == this) return;
  MaxAgeSeconds = source->MaxAgeSeconds;
  VersionAttr = source->VersionAttr;
  CommentAttr = source->CommentAttr;
}

void TIdCookieRFC2109::SetExpiresAttr(const std::string& AText) {
  TIdNetscapeCookie::SetExpiresAttr(AText);
  if (!HasExpiry()) return;
  // Whole milliseconds first: the day fraction of a date carries rounding
  // noise that would otherwise turn 60 seconds into 59.
  const double msecs = std::round((ExpiryTime() - CurrentTime()) * MSecsPerDay);
  if (std::fabs(msecs) < 9.2e18) MaxAgeSeconds = static_cast<int64_t>(msecs) / 1000;
}

void TIdCookieRFC2109::ApplyAttributes(TStringList& AList) {
  TIdNetscapeCookie::ApplyAttributes(AList);
  int64_t maxAge = -1;
  const std::string maxAgeText = AList.Values("MAX-AGE");
  const bool maxAgeGiven = !maxAgeText.empty() && TryStrToInt64(maxAgeText, maxAge);
  MaxAgeSeconds = maxAgeGiven ? maxAge : -1;
  VersionAttr = AList.Values("VERSION");
  CommentAttr = AList.Values("COMMENT");
  const TDateTime now = CurrentTime();
  if (ExpiresAttr().empty()) {
    Flavor = cfNetscape;
    if (MaxAgeSeconds >= 0) SetExpiresAttr(FormatInternetDate(now + MaxAgeSeconds / SecsPerDay, false));
  }
  // Max-age decides the end when the server gave one, to the second and also
  // when it is 0 or below: that is how a server deletes a cookie.
  if (maxAgeGiven) SetExpiry(now + maxAge / SecsPerDay);
}

bool TIdCookieRFC2109::HasControlCharacter() const {
  return TIdNetscapeCookie::HasControlCharacter() || HoldsControl(VersionAttr) || HoldsControl(CommentAttr);
}

std::string TIdCookieRFC2109::BuildServerText() const {
  std::string text = TIdNetscapeCookie::BuildServerText();
  if (MaxAgeSeconds >= 0 && ExpiresAttr().empty()) text = AppendCookieAttr("max-age", IntToStr(MaxAgeSeconds), text);
  text = AppendCookieAttr("comment", CommentAttr, text);
  text = AppendCookieAttr("version", VersionAttr, text);
  return text;
}

// ---------------------------------------------------------------------------
// TIdCookieRFC2965
// ---------------------------------------------------------------------------

TIdCookieRFC2965::TIdCookieRFC2965(TCollection* ACollection) : TIdCookieRFC2109(ACollection) {
  Flavor = cfRFC2965;
}

void TIdCookieRFC2965::Assign(const TPersistent* Source) {
  TIdCookieRFC2109::Assign(Source);
  auto* source = dynamic_cast<const TIdCookieRFC2965*>(Source);
  if (source == nullptr || source == this) return;
  CommentUrlAttr = source->CommentUrlAttr;
  DiscardFlag = source->DiscardFlag;
  PortNumbers = source->PortNumbers;
}

void TIdCookieRFC2965::SetPortNumber(int AIndex, int AValue) {
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) > PortNumbers.size())
    throw EIdException(IdText(TIdMsg::IndexOutOfRange));
  if (static_cast<std::size_t>(AIndex) == PortNumbers.size())
    PortNumbers.push_back(AValue);
  else
    PortNumbers[static_cast<std::size_t>(AIndex)] = AValue;
}

bool TIdCookieRFC2965::HasControlCharacter() const {
  return TIdCookieRFC2109::HasControlCharacter() || HoldsControl(CommentUrlAttr);
}

void TIdCookieRFC2965::ApplyAttributes(TStringList& AList) {
  TIdCookieRFC2109::ApplyAttributes(AList);
  CommentUrlAttr = AList.Values("CommentURL");
  DiscardFlag = AList.IndexOf("DISCARD") >= 0;
  const std::string ports = AList.Values("Port");
  if (ports.empty()) {
    SetPortNumber(0, 80);
    return;
  }
  if (ports.size() < 2 || ports.front() != '"' || ports.back() != '"') return;
  TStringList items;
  items.SetCommaText(std::string_view(ports).substr(1, ports.size() - 2));
  if (items.Count() == 0) {
    SetPortNumber(0, 80);
    return;
  }
  for (int i = 0; i < items.Count(); ++i) SetPortNumber(i, StrToInt(items[i]));
}

// ---------------------------------------------------------------------------
// TIdCookieList
// ---------------------------------------------------------------------------

TIdCookieRFC2109* TIdCookieList::CookieAt(int AIndex) const { return CheckedCast<TIdCookieRFC2109>(Objects(AIndex)); }

TIdCookieList* TIdCookieList::ListAt(int AIndex) const { return CheckedCast<TIdCookieList>(Objects(AIndex)); }

// ---------------------------------------------------------------------------
// TIdCookies
// ---------------------------------------------------------------------------

TIdCookies::TIdCookies(TPersistent* AOwner)
    : TOwnedCollection(AOwner, [](TCollection* ACollection) -> TCollectionItem* {
        return new TIdCookieRFC2109(ACollection);
      }) {}

TIdCookies::~TIdCookies() {
  // Each cookie unfiles itself through this store while it goes, so they
  // must go while the table and the lock still exist.
  Clear();
}

TIdCookieRFC2109* TIdCookies::NewRFC2109Cookie() {
  TWriteGuard lock(guard_);
  return CheckedCast<TIdCookieRFC2109>(Add());
}

TIdCookieRFC2965* TIdCookies::NewRFC2965Cookie() {
  TWriteGuard lock(guard_);
  return new TIdCookieRFC2965(this);
}


bool TIdCookies::IsStorable(const TIdNetscapeCookie& ACookie) {
  // A pair without a name ("=x") would go back as "=x", which no server
  // reads as the cookie it set; a name with "=" would be read as a shorter
  // name.
  if (ACookie.CookieKey.empty() || ACookie.CookieKey.find('=') != std::string::npos) return false;
  if (ACookie.HasControlCharacter()) return false;
  // ";" ends a pair in a Cookie field and a part of a Set-Cookie value.
  for (const std::string* text : {&ACookie.CookieKey, &ACookie.CookieValue, &ACookie.DomainAttr, &ACookie.Path()})
    if (text->find(';') != std::string::npos) return false;
  if (!NamesADomain(ACookie.DomainAttr)) return false;
  // The size of what the store keeps and sends. The text a cookie came in
  // is bounded where it is received; a cookie read from a file comes in a
  // text of its own making, which may be longer than the server's was.
  const std::size_t pairSize = ACookie.CookieKey.size() + 1 + ACookie.CookieValue.size();
  return pairSize <= MaxCookieSize && ACookie.DomainAttr.size() <= MaxCookieSize &&
         ACookie.Path().size() <= MaxCookieSize;
}

bool TIdCookies::StoreCookie(TIdCookieRFC2109* ACookie) {
  // Until it is filed, the cookie is freed on every way out.
  std::unique_ptr<TIdCookieRFC2109> pending(ACookie);
  // A cookie of another store leaves that store's table and collection
  // under that store's lock, before this store's lock is taken.
  if (auto* origin = dynamic_cast<TIdCookies*>(ACookie->Collection()); origin != nullptr && origin != this) {
    TWriteGuard originLock(origin->guard_);
    origin->Unfile(*ACookie);
    ACookie->SetCollection(nullptr);
  }
  TWriteGuard lock(guard_);
  if (ACookie->Collection() != this) ACookie->SetCollection(this);
  // A cookie stored once more is filed afresh.
  Unfile(*ACookie);
  if (!IsStorable(*ACookie)) return false;

  // Name, domain and path identify a cookie: a cookie of the same name for
  // another path of the domain is another cookie.
  TIdCookieList* list = FindDomainList(ACookie->DomainAttr);
  const int index = list == nullptr ? -1 : IndexOfIdentity(*list, *ACookie);
  if (ACookie->IsExpired(CurrentTime())) {
    if (index >= 0) DropFiledAt(*list, index);
    return false;
  }
  if (index >= 0)
    ReplaceFiledAt(*list, index, *ACookie);
  else
    FileNew(*ACookie, list);
  pending.release();
  return true;
}

// The new cookie takes the place of the old one, with all its fields.
void TIdCookies::ReplaceFiledAt(TIdCookieList& AList, int AIndex, TIdCookieRFC2109& ACookie) {
  TIdCookieRFC2109* previous = AList.FiledAt(AIndex);
  filed_by_age_.erase(previous->ID());
  UnscheduleExpiry(*previous);
  previous->filed_in_ = nullptr;
  AList.Put(AIndex, ACookie.CookieKey);
  AList.PutObject(AIndex, &ACookie);
  MarkFiled(ACookie, AList);
  delete previous;
}

// A domain keeps at least one cookie while room is made in it, so its list
// outlives the first loop below.
static_assert(TIdCookies::MaxCookiesPerDomain > 1);

// Files a cookie of a new identity in ADomainList, its domain's list, or in a
// new list when the domain has none. A full domain, and then a full store,
// makes room by dropping its oldest cookie.
void TIdCookies::FileNew(TIdCookieRFC2109& ACookie, TIdCookieList* ADomainList) {
  if (ADomainList != nullptr)
    while (ADomainList->Count() >= MaxCookiesPerDomain) DropOldestIn(*ADomainList);
  while (filed_by_age_.size() >= static_cast<std::size_t>(MaxCookies)) {
    TIdNetscapeCookie* oldest = filed_by_age_.begin()->second;
    // The domain's last cookie takes the domain's list with it.
    if (oldest->filed_in_ == ADomainList && ADomainList->Count() == 1) ADomainList = nullptr;
    Drop(*oldest);
  }
  TIdCookieList& list = ADomainList != nullptr ? *ADomainList : AddDomainList(ACookie.DomainAttr);
  list.AddObject(ACookie.CookieKey, &ACookie);
  MarkFiled(ACookie, list);
}

void TIdCookies::MarkFiled(TIdNetscapeCookie& ACookie, TIdCookieList& AList) {
  ACookie.filed_in_ = &AList;
  filed_by_age_.emplace(ACookie.ID(), &ACookie);
  ScheduleExpiry(ACookie);
}

void TIdCookies::ScheduleExpiry(TIdNetscapeCookie& ACookie) {
  UnscheduleExpiry(ACookie);
  // A moment that is no number never comes.
  if (!ACookie.has_expiry_ || std::isnan(ACookie.expiry_)) return;
  ACookie.expiry_slot_ = expiries_.emplace(ACookie.expiry_, &ACookie);
  PublishNextExpiry();
}

void TIdCookies::UnscheduleExpiry(TIdNetscapeCookie& ACookie) {
  if (!ACookie.expiry_slot_) return;
  expiries_.erase(*ACookie.expiry_slot_);
  ACookie.expiry_slot_.reset();
  PublishNextExpiry();
}

void TIdCookies::PublishNextExpiry() {
  next_expiry_.store(expiries_.empty() ? Never : expiries_.begin()->first, std::memory_order_release);
}

std::size_t TIdCookies::TDomainHash::operator()(std::string_view ADomain) const noexcept {
  // FNV-1a over the folded bytes.
  std::size_t hash = 14695981039346656037ull;
  for (const char c : ADomain) {
    hash ^= static_cast<unsigned char>(FoldCase(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

bool TIdCookies::TDomainEqual::operator()(std::string_view A, std::string_view B) const noexcept {
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) { return FoldCase(a) == FoldCase(b); });
}

TIdCookieList* TIdCookies::FindDomainList(std::string_view ADomain) const {
  const TDomain* domain = FindDomain(ADomain);
  return domain == nullptr ? nullptr : domain->Cookies.get();
}

TIdCookieList& TIdCookies::AddDomainList(const std::string& ADomain) {
  TDomain& domain = domains_[ADomain];
  domain.Cookies = std::make_unique<TIdCookieList>();
  domain.Order = next_domain_order_++;
  domain_table_.AddObject(ADomain, domain.Cookies.get());
  return *domain.Cookies;
}

void TIdCookies::RemoveDomainList(const TIdCookieList& AList) {
  const int line = domain_table_.IndexOfObject(&AList);
  if (line < 0) return;
  const std::string domain = domain_table_[line];
  domain_table_.Delete(line);
  domains_.erase(domain);
}

// The line of the cookie filed in AList with ACookie's name (ignoring case)
// and path (exactly), or -1. A domain holds at most MaxCookiesPerDomain.
int TIdCookies::IndexOfIdentity(const TIdCookieList& AList, const TIdNetscapeCookie& ACookie) {
  for (int i = 0; i < AList.Count(); ++i) {
    if (!SameText(AList[i], ACookie.CookieKey)) continue;
    if (AList.FiledAt(i)->Path() == ACookie.Path()) return i;
  }
  return -1;
}

void TIdCookies::DropFiledAt(TIdCookieList& AList, int AIndex) { Drop(*AList.FiledAt(AIndex)); }

void TIdCookies::Drop(TIdNetscapeCookie& ACookie) {
  Unfile(ACookie);
  delete &ACookie;
}

// Drops the cookie of AList that came into the collection first.
void TIdCookies::DropOldestIn(TIdCookieList& AList) {
  int oldest = 0;
  for (int i = 1; i < AList.Count(); ++i)
    if (AList.FiledAt(i)->ID() < AList.FiledAt(oldest)->ID()) oldest = i;
  DropFiledAt(AList, oldest);
}

void TIdCookies::Unfile(TIdNetscapeCookie& ACookie) {
  TIdCookieList* list = std::exchange(ACookie.filed_in_, nullptr);
  if (list == nullptr) return;
  filed_by_age_.erase(ACookie.ID());
  UnscheduleExpiry(ACookie);
  const int index = list->IndexOfObject(&ACookie);
  if (index >= 0) list->Delete(index);
  // A domain lives only as long as it has cookies; otherwise every host
  // that ever set one would keep a line here.
  if (list->Count() == 0) RemoveDomainList(*list);
}

TIdCookieList& TIdCookies::LockDomainTable(TLockAccess AAccess) {
  if (AAccess == laRead)
    guard_.BeginRead();
  else
    guard_.BeginWrite();
  return domain_table_;
}

void TIdCookies::UnlockDomainTable(TLockAccess AAccess) {
  if (AAccess == laRead)
    guard_.EndRead();
  else
    guard_.EndWrite();
}

void TIdCookies::PurgeExpired() {
  work_.fetch_add(1, std::memory_order_relaxed);
  // The earliest end is read without the lock: until it has come there is
  // nothing to do, and most calls end here.
  const TDateTime next = next_expiry_.load(std::memory_order_acquire);
  if (next == Never) return;
  const TDateTime now = CurrentTime();
  if (now < next) return;
  TWriteGuard lock(guard_);
  uint64_t dropped = 0;
  for (; !expiries_.empty() && expiries_.begin()->first <= now; ++dropped) Drop(*expiries_.begin()->second);
  work_.fetch_add(dropped, std::memory_order_relaxed);
}

int TIdCookies::FiledCount() {
  TReadGuard lock(guard_);
  return static_cast<int>(filed_by_age_.size());
}
