#include "http/IdCookie.h"

#include <cmath>

#include "connection/IdException.h"
#include "connection/IdResourceStrings.h"
#include "text/IdGlobal.h"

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

namespace {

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

// Rewrites every attribute line with its name in upper case; a repeated
// attribute takes the value of its first occurrence.
void NormaliseAttributeNames(TStringList& AAttributes) {
  for (int i = 0; i < AAttributes.Count(); ++i) {
    const std::string line = AAttributes[i];
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      AAttributes.Put(i, UpperCase(line));
      continue;
    }
    const std::string name = line.substr(0, eq);
    AAttributes.Put(i, UpperCase(name) + "=" + AAttributes.Values(name));
  }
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
  DomainAttr = ASource.DomainAttr;
  CookieKey = ASource.CookieKey;
  PathAttr = ASource.PathAttr;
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
  if (pieces.Count() > 0) {
    const std::string& first = pieces[0];
    const std::size_t eq = first.find('=');
    CookieKey = eq == std::string::npos ? std::string() : first.substr(0, eq);
    CookieValue = pieces.Values(CookieKey);
    pieces.Delete(0);
  } else {
    CookieKey.clear();
    CookieValue.clear();
  }
  NormaliseAttributeNames(pieces);
  ApplyAttributes(pieces);
}

void TIdNetscapeCookie::ApplyAttributes(TStringList& AList) {
  PathAttr = Unquoted(AList.Values("PATH"));
  SetExpiresAttr(AList.Values("EXPIRES"));
  DomainAttr = AList.Values("DOMAIN");
  SecureFlag = AList.IndexOf("SECURE") >= 0;
}

void TIdNetscapeCookie::SetExpiresAttr(const std::string& AText) {
  expires_attr_.clear();
  has_expiry_ = false;
  if (AText.empty()) return;
  std::string work = AText;
  // A text that is no date says nothing about the cookie's end; it is
  // dropped rather than read as a moment long past.
  if (ParseInternetDate(work) == 0) return;
  SetExpiry(InternetDateToLocal(AText));
  expires_attr_ = AText;
}

void TIdNetscapeCookie::SetExpiry(TDateTime AMoment) {
  expiry_ = AMoment;
  has_expiry_ = true;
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

bool TIdNetscapeCookie::MatchesHost(const std::string& AHost) const {
  if (IsDottedQuad(AHost)) return AHost == DomainAttr;
  if (IsPlainHostName(AHost)) {
    if (IsPlainHostName(DomainAttr)) return DomainAttr == AHost;
    return DomainAttr == DomainPart(AHost);
  }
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
  // CR and LF would end the request's Cookie line early; NUL cuts C strings.
  static constexpr std::string_view Forbidden("\r\n\0", 3);
  auto clean = [](const std::string& AText) { return AText.find_first_of(Forbidden) == std::string::npos; };
  if (!clean(ACookie.CookieKey) || !clean(ACookie.CookieValue)) return false;
  const std::size_t pairSize = ACookie.CookieKey.size() + 1 + ACookie.CookieValue.size();
  return ACookie.RawText().size() <= MaxCookieSize && pairSize <= MaxCookieSize;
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

  if (ACookie->IsExpired(CurrentTime())) {
    const int domain = domain_table_.IndexOf(ACookie->DomainAttr);
    if (domain >= 0) {
      TIdCookieList& list = *domain_table_.ListAt(domain);
      const int index = list.IndexOf(ACookie->CookieKey);
      if (index >= 0) DropFiledAt(list, index);
    }
    return false;
  }

  TIdCookieList& list = DomainListFor(ACookie->DomainAttr);
  const int index = list.IndexOf(ACookie->CookieKey);
  if (index >= 0) {
    // The new cookie takes the place of the old one, with all its fields.
    TIdCookieRFC2109* previous = list.CookieAt(index);
    list.Put(index, ACookie->CookieKey);
    list.PutObject(index, ACookie);
    previous->filed_in_ = nullptr;
    ACookie->filed_in_ = &list;
    delete previous;
  } else {
    MakeRoomIn(list);
    list.AddObject(ACookie->CookieKey, ACookie);
    ACookie->filed_in_ = &list;
    ++filed_count_;
  }
  pending.release();
  return true;
}

TIdCookieList& TIdCookies::DomainListFor(const std::string& ADomain) {
  const int index = domain_table_.IndexOf(ADomain);
  if (index >= 0) return *domain_table_.ListAt(index);
  domain_lists_.push_back(std::make_unique<TIdCookieList>());
  TIdCookieList* list = domain_lists_.back().get();
  domain_table_.AddObject(ADomain, list);
  return *list;
}

void TIdCookies::DropFiledAt(TIdCookieList& AList, int AIndex) {
  // The destructor unfiles the cookie, taking the write lock once more.
  delete AList.CookieAt(AIndex);
}

void TIdCookies::MakeRoomIn(TIdCookieList& AList) {
  while (AList.Count() >= MaxCookiesPerDomain) DropOldest(&AList);
  while (filed_count_ >= MaxCookies) DropOldest(nullptr);
}

// Drops the cookie that came into the collection first, among those filed in
// AOnlyIn, or among all filed cookies when AOnlyIn is null.
void TIdCookies::DropOldest(TIdCookieList* AOnlyIn) {
  TIdCookieList* oldestList = nullptr;
  int oldestIndex = -1;
  int oldestID = 0;
  auto consider = [&](TIdCookieList& AList) {
    for (int i = 0; i < AList.Count(); ++i) {
      const int id = AList.CookieAt(i)->ID();
      if (oldestList == nullptr || id < oldestID) {
        oldestList = &AList;
        oldestIndex = i;
        oldestID = id;
      }
    }
  };
  if (AOnlyIn != nullptr) {
    consider(*AOnlyIn);
  } else {
    for (int d = 0; d < domain_table_.Count(); ++d) consider(*domain_table_.ListAt(d));
  }
  if (oldestList != nullptr) DropFiledAt(*oldestList, oldestIndex);
}

void TIdCookies::Unfile(TIdNetscapeCookie& ACookie) {
  if (ACookie.filed_in_ == nullptr) return;
  const int index = ACookie.filed_in_->IndexOfObject(&ACookie);
  if (index >= 0) {
    ACookie.filed_in_->Delete(index);
    --filed_count_;
  }
  ACookie.filed_in_ = nullptr;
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
  TWriteGuard lock(guard_);
  const TDateTime now = CurrentTime();
  for (int d = 0; d < domain_table_.Count(); ++d) {
    TIdCookieList& list = *domain_table_.ListAt(d);
    for (int i = list.Count() - 1; i >= 0; --i)
      if (list.CookieAt(i)->IsExpired(now)) DropFiledAt(list, i);
  }
}

int TIdCookies::FiledCount() {
  TReadGuard lock(guard_);
  return filed_count_;
}
