// Cookie records and the cookie store. Three record classes parse one
// Set-Cookie or Set-Cookie2 value, hold its attributes, test it against the
// host that sent it and print it back as header text. TIdCookies owns every
// cookie and files them in a table by domain and, within a domain, by name;
// the table is guarded by a multi-reader, single-writer lock. A cookie is
// identified by its name, domain and path; names and domains ignore case,
// paths do not.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Classes.h"
#include "platform/SyncObjs.h"
#include "platform/SysUtils.h"
#include "text/IdGlobal.h"
#include "text/IdIPAddress.h"

enum TCookieFlavor {
  cfNetscape = 0,  // server text carries "expires"
  cfRFC2109 = 1,   // server text carries "max-age" instead
  cfRFC2965 = 2,   // a cookie from a Set-Cookie2 field
};

enum TLockAccess { laRead, laWrite };

class TIdCookieList;
class TIdCookies;
class TIdNetscapeCookie;

// The store's filed cookies by the moment each ends, earliest first.
using TIdCookieExpiries = std::multimap<TDateTime, TIdNetscapeCookie*>;

// Text unchanged when AValue is empty; otherwise Text, "; " when Text is not
// empty, and AName=AValue.
std::string AppendCookieAttr(const std::string& AName, const std::string& AValue, const std::string& AText);
// Text, "; " when Text is not empty, and AFlag.
std::string AppendCookieFlag(const std::string& AFlag, const std::string& AText);
// The path a cookie without a path attribute gets from the request that set
// it: the request path up to, not including, its last "/", or "/" when that
// leaves nothing or the path does not start with "/" ("/a/b" -> "/a",
// "/a/" -> "/a", "/a" -> "/").
std::string DefaultCookiePath(std::string_view ARequestPath);

class TIdNetscapeCookie : public TCollectionItem {
public:
  explicit TIdNetscapeCookie(TCollection* ACollection);
  // Takes the cookie out of the store's table (only this very object) and out
  // of its collection.
  ~TIdNetscapeCookie() override;

  // Copies every field of a TIdCookieRFC2109 (or descendant) source that this
  // cookie's class has, the expiry included. Other sources are ignored.
  void Assign(const TPersistent* Source) override;

  // Parses a Set-Cookie style value into the fields; the same text as last
  // time does nothing. Raises EConvertError for a quoted Port list with an
  // item that is no number (Set-Cookie2 only).
  void ParseText(const std::string& AText);
  const std::string& RawText() const { return raw_text_; }
  void SetRawText(const std::string& AText) { ParseText(AText); }

  virtual std::string BuildServerText() const;
  // Stores the expires text and the expiry it names. A text that is no date
  // is dropped: the cookie then has no expiry from it.
  virtual void SetExpiresAttr(const std::string& AText);
  const std::string& ExpiresAttr() const { return expires_attr_; }
  virtual std::string ServerText() const { return BuildServerText(); }
  // CookieKey=CookieValue, also for an empty value.
  virtual std::string ClientText() const;
  // Whether the cookie's domain is the request host or the host's own domain
  // (the text from its first "." on), ignoring case; a numeric host takes
  // only itself.
  virtual bool MatchesHost(const std::string& AHost) const;
  // Whether any text of the cookie holds a control character (0x00 to 0x1F
  // or 0x7F): its name, value, domain, path and attributes, and the text it
  // came in, where only a tab may stand as a blank between the parts.
  virtual bool HasControlCharacter() const;

  // The path the cookie is filed and sent under: the path attribute, or
  // without one the default path of the request that set it.
  const std::string& Path() const { return PathAttr.empty() ? DefaultPath : PathAttr; }

  // The moment the cookie ends, from max-age or the expires text, in local
  // time. A cookie without one lasts as long as its store.
  bool HasExpiry() const { return has_expiry_; }
  TDateTime ExpiryTime() const { return expiry_; }
  bool IsExpired(TDateTime ANow) const { return has_expiry_ && ANow >= expiry_; }

  std::string DomainAttr;
  std::string CookieKey;
  std::string PathAttr;
  // Set by whoever receives the cookie (DefaultCookiePath of the request);
  // it stands in for a missing path attribute and never shows in the server
  // text.
  std::string DefaultPath;
  bool SecureFlag = false;
  std::string CookieValue;
  TCookieFlavor Flavor = cfNetscape;

protected:
  // Takes the attribute list that ParseText prepared (upper-case names).
  virtual void ApplyAttributes(TStringList& AList);
  // The store's clock, or the local time for a cookie outside a store.
  TDateTime CurrentTime() const;
  void SetExpiry(TDateTime AMoment);
  void ClearExpiry();
  void CopyFields(const TIdNetscapeCookie& ASource);

private:
  friend class TIdCookies;

  // A filed cookie whose end changes tells its store, which keeps its
  // cookies in the order they end.
  void ExpiryChanged();

  std::string raw_text_;
  std::string expires_attr_;
  bool has_expiry_ = false;
  TDateTime expiry_ = 0;
  // The domain list this object is filed in, or null.
  TIdCookieList* filed_in_ = nullptr;
  // The cookie's place in its store's expiries, while it is filed with an
  // expiry.
  std::optional<TIdCookieExpiries::iterator> expiry_slot_;
};

class TIdCookieRFC2109 : public TIdNetscapeCookie {
public:
  explicit TIdCookieRFC2109(TCollection* ACollection);

  void Assign(const TPersistent* Source) override;
  std::string BuildServerText() const override;
  // Also sets MaxAgeSeconds to the seconds left until that date.
  void SetExpiresAttr(const std::string& AText) override;
  bool HasControlCharacter() const override;

  // -1 means absent.
  int64_t MaxAgeSeconds = -1;
  std::string VersionAttr;
  std::string CommentAttr;

protected:
  void ApplyAttributes(TStringList& AList) override;
};

class TIdCookieRFC2965 : public TIdCookieRFC2109 {
public:
  explicit TIdCookieRFC2965(TCollection* ACollection);

  void Assign(const TPersistent* Source) override;
  // AIndex is an existing position or one past the end (which appends);
  // anything else raises EIdException "Index out of range.".
  void SetPortNumber(int AIndex, int AValue);
  bool HasControlCharacter() const override;

  std::string CommentUrlAttr;
  bool DiscardFlag = false;
  std::vector<int> PortNumbers;

protected:
  void ApplyAttributes(TStringList& AList) override;
};

// An unsorted string list whose lookups ignore case. In the store's table a
// domain line holds that domain's TIdCookieList, and a cookie line holds the
// cookie.
class TIdCookieList : public TStringList {
public:
  // Raises EInvalidCast when line AIndex holds no cookie.
  TIdCookieRFC2109* CookieAt(int AIndex) const;
  // Raises EInvalidCast when line AIndex holds no cookie list.
  TIdCookieList* ListAt(int AIndex) const;
  // The cookie of line AIndex of a domain's list as the store filed it
  // there, without the check of CookieAt (for the store's walks).
  TIdCookieRFC2109* FiledAt(int AIndex) const { return static_cast<TIdCookieRFC2109*>(Objects(AIndex)); }
};

// The collection that owns every cookie, with the domain table beside it.
class TIdCookies : public TOwnedCollection {
public:
  using TClock = std::function<TDateTime()>;

  // Limits of the store: a larger cookie (received text, or name=value) is
  // refused; a full domain, or a full store, makes room by dropping its
  // oldest cookie.
  static constexpr std::size_t MaxCookieSize = 4096;
  static constexpr int MaxCookiesPerDomain = 50;
  static constexpr int MaxCookies = 3000;

  explicit TIdCookies(TPersistent* AOwner);
  ~TIdCookies() override;

  TIdCookieRFC2109* NewRFC2109Cookie();
  TIdCookieRFC2965* NewRFC2965Cookie();

  // Files ACookie under its name, domain and path, in place of a cookie
  // filed with that identity before, which is freed. A cookie that has
  // already expired is not filed: it removes the one filed with its
  // identity. A cookie the store cannot
  // take (see IsStorable) is not filed either. A cookie of another store
  // leaves that store first. Either way this store takes responsibility for
  // ACookie, which may already be freed on return.
  // Returns whether ACookie was filed.
  bool StoreCookie(TIdCookieRFC2109* ACookie);

  // Whether a cookie may enter the store: a name that is not empty and
  // holds no "=", no control character in any of its texts (see
  // HasControlCharacter), no ";" in its name, value, domain or path, a
  // domain that names something (not empty, not ".", no blank, no leading
  // "#"), and name=value, domain and path each no longer than
  // MaxCookieSize. Whatever the store holds can go out in a Cookie field
  // and be written to a cookie file as it is.
  static bool IsStorable(const TIdNetscapeCookie& ACookie);

  // Takes the lock for reading or writing and returns the table. Every lock
  // must be released with UnlockDomainTable of the same access. The table
  // holds a line only for a domain that has filed cookies: a domain goes
  // with its last cookie, so the table never outgrows the store.
  TIdCookieList& LockDomainTable(TLockAccess AAccess);
  void UnlockDomainTable(TLockAccess AAccess);

  // Frees every filed cookie that has expired by the store's clock. The
  // store knows its earliest expiry, so a call before it costs no walk (and
  // without any cookie that expires, not even a look at the clock).
  void PurgeExpired();
  // The number of filed cookies.
  int FiledCount();

  // Calls AVisit(list, order) with the cookie list of every domain that
  // takes AHost: the host itself and, unless the host is an address (a
  // dotted quad or IPv6), each domain of it that starts with "."
  // (".site.lan" and ".lan" for "web.site.lan"), ignoring case; order is the domain's place
  // in the table, lower first. A look-up per domain of the host: the rest
  // of the store is not visited. The caller holds the table locked.
  template <class TVisit>
  void ForEachDomainOf(std::string_view AHost, TVisit&& AVisit) const {
    uint64_t work = 1;
    if (const TDomain* own = FindDomain(AHost)) {
      work += own->Cookies->Count();
      AVisit(static_cast<const TIdCookieList&>(*own->Cookies), own->Order);
    }
    // Asked only when a domain of the host holds cookies.
    std::optional<bool> numeric;
    for (std::size_t dot = AHost.find('.', 1); dot != std::string_view::npos; dot = AHost.find('.', dot + 1)) {
      ++work;
      const TDomain* parent = FindDomain(AHost.substr(dot));
      if (parent == nullptr) continue;
      if (!numeric) numeric = IsDottedQuad(AHost) || IsIPv6Address(AHost);
      if (*numeric) break;
      work += parent->Cookies->Count();
      AVisit(static_cast<const TIdCookieList&>(*parent->Cookies), parent->Order);
    }
    work_.fetch_add(work, std::memory_order_relaxed);
  }

  // The entries the store has visited for look-ups and purges so far: each
  // domain looked up and the cookies of each one found, each purge and the
  // cookies it dropped. The work of a request in numbers that do not depend
  // on the machine, for tests and profiles.
  uint64_t LookupWork() const { return work_.load(std::memory_order_relaxed); }

  // "Now" for expiry decisions; the local time unless a clock is set. Set
  // the clock before the store is shared between threads.
  void SetClock(TClock AClock) { clock_ = std::move(AClock); }
  TDateTime CurrentTime() const { return clock_ ? clock_() : Now(); }

private:
  friend class TIdNetscapeCookie;

  // Domain names hashed and compared ignoring case (ASCII letters), as the
  // table compares them; a look-up takes a piece of a host name as it is.
  struct TDomainHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view ADomain) const noexcept;
  };
  struct TDomainEqual {
    using is_transparent = void;
    bool operator()(std::string_view A, std::string_view B) const noexcept;
  };
  struct TDomain {
    std::unique_ptr<TIdCookieList> Cookies;
    uint64_t Order = 0;  // the domain's place in the table
  };
  using TDomainIndex = std::unordered_map<std::string, TDomain, TDomainHash, TDomainEqual>;

  static constexpr TDateTime Never = std::numeric_limits<TDateTime>::infinity();

  const TDomain* FindDomain(std::string_view ADomain) const {
    const auto found = domains_.find(ADomain);
    return found == domains_.end() ? nullptr : &found->second;
  }

  void Unfile(TIdNetscapeCookie& ACookie);
  TIdCookieList* FindDomainList(std::string_view ADomain) const;
  TIdCookieList& AddDomainList(const std::string& ADomain);
  void RemoveDomainList(const TIdCookieList& AList);
  static int IndexOfIdentity(const TIdCookieList& AList, const TIdNetscapeCookie& ACookie);
  void ReplaceFiledAt(TIdCookieList& AList, int AIndex, TIdCookieRFC2109& ACookie);
  void FileNew(TIdCookieRFC2109& ACookie, TIdCookieList* ADomainList);
  void MarkFiled(TIdNetscapeCookie& ACookie, TIdCookieList& AList);
  void DropFiledAt(TIdCookieList& AList, int AIndex);
  // Unfiles and frees a filed cookie (its destructor takes the write lock
  // once more).
  void Drop(TIdNetscapeCookie& ACookie);
  void DropOldestIn(TIdCookieList& AList);
  // Files a filed cookie's end in expiries_ afresh, or takes it out.
  void ScheduleExpiry(TIdNetscapeCookie& ACookie);
  void UnscheduleExpiry(TIdNetscapeCookie& ACookie);
  void PublishNextExpiry();

  // The domains in the order they came, one line each with its list.
  TIdCookieList domain_table_;
  // The same domains by name: owns their lists.
  TDomainIndex domains_;
  uint64_t next_domain_order_ = 0;
  TMultiReadExclusiveWriteSynchronizer guard_;
  TClock clock_;
  // Every filed cookie by its collection ID, which grows with each cookie
  // that enters the collection: the first is the oldest, which a full store
  // drops.
  std::map<int, TIdNetscapeCookie*> filed_by_age_;
  // Every filed cookie that has an end, and the earliest end (Never when
  // there is none), which PurgeExpired reads without the lock.
  TIdCookieExpiries expiries_;
  std::atomic<TDateTime> next_expiry_{Never};
  mutable std::atomic<uint64_t> work_{0};
};

// Holds the domain table locked for the life of the guard.
class TIdCookieTableLock {
public:
  TIdCookieTableLock(TIdCookies& AStore, TLockAccess AAccess)
      : store_(AStore), access_(AAccess), table_(AStore.LockDomainTable(AAccess)) {}
  ~TIdCookieTableLock() { store_.UnlockDomainTable(access_); }
  TIdCookieTableLock(const TIdCookieTableLock&) = delete;
  TIdCookieTableLock& operator=(const TIdCookieTableLock&) = delete;

  TIdCookieList& Table() const { return table_; }

private:
  TIdCookies& store_;
  TLockAccess access_;
  TIdCookieList& table_;
};
