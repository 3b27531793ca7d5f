// Cookie records and the cookie store: parsing, attributes, server text,
// the host test, copying, filing and the store's limits.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "http/IdCookie.h"
#include "text/IdGlobal.h"

namespace {

// Noon on 1 June 2030 is the time every test of the fixture starts from. The 2031 expires dates
// below lie ahead of it and those of 1970 and 1899 behind it, so the tests do not depend on the
// day they run.
const TDateTime PinnedNow = EncodeDate(2030, 6, 1) + EncodeTime(12, 0, 0, 0);

// A TDateTime counts days, so seconds are divided by SecsPerDay: 60 seconds add 60/86400 of a day.
// Some tests compare the result with EXPECT_EQ, so the expiry the store works out has to agree
// with this sum exactly.
TDateTime SecondsAfter(TDateTime AStart, double ASeconds) { return AStart + ASeconds / SecsPerDay; }

// A store with a pinned clock.
class CookieStoreTest : public ::testing::Test {
protected:
  CookieStoreTest() {
    // The lambda reads the member at each call, so a test moves the store's time by assigning to
    // now. No new SetClock call is needed.
    store.SetClock([this] { return now; });
  }

  // Makes a cookie in the fixture's store without filing it; that takes a later StoreCookie call.
  // ADomain is used just where the text gave no domain, because the store refuses a cookie whose
  // domain is empty. The pointer must not be used after StoreCookie has returned false: the tests
  // expect such a cookie to be gone from the collection.
  TIdCookieRFC2109* Parsed(const std::string& AText, const std::string& ADomain = "web.site.lan") {
    TIdCookieRFC2109* cookie = store.NewRFC2109Cookie();
    cookie->ParseText(AText);
    if (cookie->DomainAttr.empty()) cookie->DomainAttr = ADomain;
    return cookie;
  }

  // The cookies filed under ADomain, as name=value in table order.
  std::vector<std::string> Filed(const std::string& ADomain) {
    // The lock lasts until the function returns, so the index and the list pointer taken from the
    // table stay valid while the texts are copied out. The caller gets plain strings that need no
    // lock.
    TIdCookieTableLock lock(store, laRead);
    std::vector<std::string> result;
    const int index = lock.Table().IndexOf(ADomain);
    // A domain that is not in the table gives an empty vector. To tell that from a domain with an
    // empty list, a test has to look at the table itself.
    if (index < 0) return result;
    const TIdCookieList& list = *lock.Table().ListAt(index);
    for (int i = 0; i < list.Count(); ++i) result.push_back(list.CookieAt(i)->ClientText());
    return result;
  }

  // Declared before the store, so it is initialized first and destroyed last. The store's clock
  // reads it and must never outlive it.
  TDateTime now = PinnedNow;
  TIdCookies store{nullptr};
};

}  // namespace

// ---------------------------------------------------------------------------
// Parsing and server text
// ---------------------------------------------------------------------------

TEST_F(CookieStoreTest, SetCookieValuesParseIntoTheirAttributes) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
    const char* path;
    const char* domain;
    bool secure;
    TCookieFlavor flavor;
    const char* serverText;
  };
  // Rules the rows pin down: the first "=" splits name from value, so "k=v=w" has the value "v=w";
  // of two path attributes the first wins; a quoted path loses its quotes while a quoted cookie
  // value keeps them. An expires date alone gives the flavor cfRFC2109, and its server text leaves
  // the date out. A cookie with an empty value sends its attributes without the name.
  const Case cases[] = {
      {"SID=31d4; Path=/; Domain=.site.lan; Secure", "SID", "31d4", "/", ".site.lan", true, cfNetscape,
       "SID=31d4; path=/; domain=.site.lan; secure"},
      {"a=1", "a", "1", "", "", false, cfNetscape, "a=1"},
      {"p=2; path=\"/quoted/\"", "p", "2", "/quoted/", "", false, cfNetscape, "p=2; path=/quoted/"},
      {"d=4; expires=Wed, 01-Jan-2031 00:00:00 GMT", "d", "4", "", "", false, cfRFC2109, "d=4"},
      {"e=; path=/", "e", "", "/", "", false, cfNetscape, "path=/"},
      {"k=v=w; path=/x", "k", "v=w", "/x", "", false, cfNetscape, "k=v=w; path=/x"},
      {"r=1; Path=/a; path=/b; DOMAIN=web.site.lan", "r", "1", "/a", "web.site.lan", false, cfNetscape,
       "r=1; path=/a; domain=web.site.lan"},
      {"c=1; Comment=hi there; Version=1", "c", "1", "", "", false, cfNetscape, "c=1; comment=hi there; version=1"},
      // Blanks and tabs around names, values and "=" are no part of them; a
      // quoted value keeps what is inside its quotes.
      {"  spaced = 1 ;  path=/  ", "spaced", "1", "/", "", false, cfNetscape, "spaced=1; path=/"},
      {"a =1", "a", "1", "", "", false, cfNetscape, "a=1"},
      {"t\t=\t2\t;\tpath\t=\t/t\t", "t", "2", "/t", "", false, cfNetscape, "t=2; path=/t"},
      {"p=3; path= /", "p", "3", "/", "", false, cfNetscape, "p=3; path=/"},
      {"q = \" x \" ; path = \" /in \"", "q", "\" x \"", " /in ", "", false, cfNetscape, "q=\" x \"; path= /in "},
      {"r=1; path = /a ; PATH=/b; Domain = web.site.lan", "r", "1", "/a", "web.site.lan", false, cfNetscape,
       "r=1; path=/a; domain=web.site.lan"},
      // The secure attribute counts with any value, none or blanks around it.
      {"s=1; Secure=yes", "s", "1", "", "", true, cfNetscape, "s=1; secure"},
      {"s=1; secure=", "s", "1", "", "", true, cfNetscape, "s=1; secure"},
      {"s=1; \tSECURE ", "s", "1", "", "", true, cfNetscape, "s=1; secure"},
      {"s=1; Securely", "s", "1", "", "", false, cfNetscape, "s=1"},
      // Without a name (refused by the store) and without "=" at all.
      {"=x; path=/", "", "x", "/", "", false, cfNetscape, "=x; path=/"},
      {"bare; path=/", "", "", "/", "", false, cfNetscape, "path=/"},
  };
  for (const Case& c : cases) {
    // Parsed() is not used here because it would fill in the empty domains that the table expects
    // to see.
    TIdCookieRFC2109* cookie = store.NewRFC2109Cookie();
    cookie->ParseText(c.text);
    SCOPED_TRACE(c.text);
    // The raw text stays exactly as given, blanks and quotes included; trimming affects the parsed
    // fields alone.
    EXPECT_EQ(cookie->RawText(), c.text);
    EXPECT_EQ(cookie->CookieKey, c.key);
    EXPECT_EQ(cookie->CookieValue, c.value);
    EXPECT_EQ(cookie->PathAttr, c.path);
    EXPECT_EQ(cookie->DomainAttr, c.domain);
    EXPECT_EQ(cookie->SecureFlag, c.secure);
    EXPECT_EQ(cookie->Flavor, c.flavor);
    EXPECT_EQ(cookie->ServerText(), c.serverText);
  }
}

// The relative max-age is turned into a fixed end when the text is parsed: at noon, max-age=60
// gives 12:01:00. That end is kept both as a time and as expires text, and the server text sends
// the expires form in place of max-age.
TEST_F(CookieStoreTest, MaxAgeBecomesAnExpiryFromTheClock) {
  TIdCookieRFC2109* cookie = store.NewRFC2109Cookie();
  cookie->ParseText("c=3; max-age=60");
  EXPECT_EQ(cookie->Flavor, cfNetscape);
  EXPECT_EQ(cookie->ExpiresAttr(), FormatInternetDate(SecondsAfter(now, 60), false));
  EXPECT_EQ(cookie->MaxAgeSeconds, 60);
  ASSERT_TRUE(cookie->HasExpiry());
  EXPECT_EQ(cookie->ExpiryTime(), SecondsAfter(now, 60));
  EXPECT_EQ(cookie->ServerText(), "c=3; expires=" + cookie->ExpiresAttr());

  // An expires date keeps the RFC 2109 flavor; max-age is then absent and
  // the server text carries neither.
  TIdCookieRFC2109* dated = store.NewRFC2109Cookie();
  dated->ParseText("d=4; expires=Wed, 01-Jan-2031 00:00:00 GMT");
  // -1 stands for "no max-age". Zero cannot do so, as max-age=0 is a real value that ends the
  // cookie at once.
  EXPECT_EQ(dated->MaxAgeSeconds, -1);
  ASSERT_TRUE(dated->HasExpiry());
  // The text is in GMT while the expiry is kept shifted by LocalUtcOffset(), so the expected value
  // is shifted too. The tolerance of 1e-8 day is a little under a millisecond and leaves room for
  // rounding.
  EXPECT_NEAR(dated->ExpiryTime(), EncodeDate(2031, 1, 1) + LocalUtcOffset(), 1e-8);

  // Max-age decides the end over an expires date.
  TIdCookieRFC2109* both = store.NewRFC2109Cookie();
  both->ParseText("b=1; expires=Wed, 01-Jan-2031 00:00:00 GMT; max-age=0");
  // The 2031 date alone would keep this cookie alive. With max-age=0 the end equals now, and an
  // end equal to the current time already counts as expired.
  EXPECT_TRUE(both->IsExpired(now));

  // A max-age that is no number is ignored.
  TIdCookieRFC2109* junk = store.NewRFC2109Cookie();
  junk->ParseText("j=1; max-age=soon");
  EXPECT_EQ(junk->MaxAgeSeconds, -1);
  EXPECT_FALSE(junk->HasExpiry());
}

// If a date that cannot be read became zero, it would mean 30 December 1899, and the cookie would
// count as expired and delete its filed twin. It is dropped instead, text and time both, which
// leaves a cookie without an end.
TEST_F(CookieStoreTest, AnUnreadableExpiresDateIsDroppedNotReadAsLongPast) {
  TIdCookieRFC2109* cookie = store.NewRFC2109Cookie();
  cookie->ParseText("x=1; path=/; expires=some day soon");
  EXPECT_EQ(cookie->ExpiresAttr(), "");
  EXPECT_FALSE(cookie->HasExpiry());
  EXPECT_FALSE(cookie->IsExpired(now));
  EXPECT_EQ(cookie->CookieValue, "1");
}

TEST_F(CookieStoreTest, TheSameTextTwiceIsNotParsedAgain) {
  TIdCookieRFC2109* cookie = store.NewRFC2109Cookie();
  cookie->ParseText("a=1; path=/");
  // The value set by hand is the probe: a second parse of the same text would put "1" back. Code
  // that edits fields therefore cannot restore them by passing the old text again. A different
  // text, as given to SetRawText below, is parsed and overwrites the edit.
  cookie->CookieValue = "changed";
  cookie->ParseText("a=1; path=/");
  EXPECT_EQ(cookie->CookieValue, "changed");
  cookie->SetRawText("a=2; path=/");
  EXPECT_EQ(cookie->CookieValue, "2");
}

TEST_F(CookieStoreTest, SetCookie2PortsAndAttributes) {
  struct Case {
    const char* text;
    std::vector<int> ports;
  };
  // A missing Port and an empty quoted one both give port 80, and a quoted list gives its numbers
  // in order. The unquoted row expects an empty list because a new cookie starts with none.
  const Case cases[] = {
      {"c=1; Version=1; Port=\"80,81\"", {80, 81}},
      {"c=1; Version=1", {80}},
      {"c=1; Port=\"\"", {80}},
      {"c=1; Port=\"8080\"", {8080}},
      {"c=1; Port=80", {}},  // unquoted: the list is left as it was
  };
  for (const Case& c : cases) {
    TIdCookieRFC2965* cookie = store.NewRFC2965Cookie();
    cookie->ParseText(c.text);
    EXPECT_EQ(cookie->PortNumbers, c.ports) << c.text;
  }

  TIdCookieRFC2965* full = store.NewRFC2965Cookie();
  full->ParseText("s2=v; Version=1; Discard; CommentURL=http://web.site.lan/why; Comment=c; path=/");
  EXPECT_TRUE(full->DiscardFlag);
  EXPECT_EQ(full->CommentUrlAttr, "http://web.site.lan/why");
  EXPECT_EQ(full->CommentAttr, "c");
  EXPECT_EQ(full->VersionAttr, "1");
  // Discard and CommentURL are kept in their fields but are not part of the server text.
  EXPECT_EQ(full->ServerText(), "s2=v; path=/; comment=c; version=1");

  TIdCookieRFC2965* bad = store.NewRFC2965Cookie();
  // A port that is no number makes ParseText throw, unlike a max-age that is no number, which is
  // ignored. Callers that parse such texts have to expect EConvertError.
  EXPECT_THROW(bad->ParseText("c=1; Port=\"80,http\""), EConvertError);
}

TEST_F(CookieStoreTest, PortNumbersAcceptAnExistingPositionOrOnePastTheEnd) {
  TIdCookieRFC2965* cookie = store.NewRFC2965Cookie();
  cookie->SetPortNumber(0, 80);
  cookie->SetPortNumber(1, 81);
  cookie->SetPortNumber(0, 8080);
  EXPECT_EQ(cookie->PortNumbers, (std::vector<int>{8080, 81}));
  // Two ports are set by now, so positions 0 and 1 can be overwritten and 2 would append. That
  // makes 3 the first position refused at the upper end and -1 the first at the lower.
  for (int bad : {-1, 3}) {
    // Caught by hand instead of with EXPECT_THROW so that the message can be compared too.
    try {
      cookie->SetPortNumber(bad, 1);
      ADD_FAILURE() << "index " << bad << " accepted";
    } catch (const EIdException& e) {
      EXPECT_EQ(std::string(e.Message()), "Index out of range.");
    }
  }
}

// A domain matches if it equals the whole host, or if it starts with a dot and equals the host
// without its first label; case is ignored. For web.site.lan that leaves "web.site.lan" and
// ".site.lan". The host a.web.site.lan does not match ".site.lan", since dropping one label leaves
// ".web.site.lan". A numeric address matches as a whole and has no parent domain.
TEST_F(CookieStoreTest, MatchesHostTakesTheHostOrItsOwnDomainOnly) {
  struct Case {
    const char* host;
    const char* domain;
    bool matches;
  };
  const Case cases[] = {
      {"web.site.lan", ".site.lan", true},   {"web.site.lan", "web.site.lan", true},
      {"web.site.lan", "site.lan", false},   {"web.site.lan", ".lan", false},
      {"web.site.lan", ".SITE.lan", true},   {"web.site.lan", ".other.lan", false},
      {"WEB.Site.LAN", ".site.lan", true},   {"Web.Site.Lan", "web.SITE.lan", true},
      {"WEB.SITE.LAN", "site.lan", false},   {"LOCALHOST", "localhost", true},
      {"a.web.site.lan", ".site.lan", false}, {"web.site.lan", "10.0.0.1", false},
      {"10.0.0.1", "10.0.0.1", true},        {"10.0.0.1", ".0.0.1", false},
      {"10.0.0.1", "10.0.0.2", false},       {"localhost", "localhost", true},
      {"localhost", "otherhost", false},
  };
  for (const Case& c : cases) {
    TIdCookieRFC2109* cookie = store.NewRFC2109Cookie();
    cookie->DomainAttr = c.domain;
    EXPECT_EQ(cookie->MatchesHost(c.host), c.matches) << c.host << " / " << c.domain;
  }
}

TEST(CookieDefaultPath, TheRequestPathUpToItsLastSlash) {
  struct Case {
    const char* requestPath;
    const char* defaultPath;
  };
  // The result is what stands before the last slash, without that slash: "/a/b/" gives "/a/b" and
  // "/x//y" gives "/x/". Where nothing would be left, as for "/a", or the path does not begin with
  // a slash, as for "a/b", the result is "/".
  const Case cases[] = {
      {"/a/b", "/a"}, {"/a/b/", "/a/b"}, {"/a/", "/a"}, {"/a", "/"},  {"/", "/"},
      {"", "/"},      {"a/b", "/"},      {"//", "/"},   {"/x//y", "/x/"},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultCookiePath(c.requestPath), c.defaultPath) << c.requestPath;
}

TEST_F(CookieStoreTest, AssignCopiesEveryFieldTheExpiryIncluded) {
  TIdCookieRFC2965* source = store.NewRFC2965Cookie();
  // The text sets nearly all attributes to something other than their initial state, so a field
  // that Assign forgets shows up as a difference. DefaultPath does not come from the text and is
  // set separately.
  source->ParseText("s=1; path=/p; domain=.site.lan; secure; expires=Wed, 01-Jan-2031 00:00:00 GMT; "
                    "Version=1; Comment=c; CommentURL=u; Discard; Port=\"81,82\"");
  source->DefaultPath = "/d";
  TIdCookieRFC2965* copy = store.NewRFC2965Cookie();
  copy->Assign(source);
  EXPECT_EQ(copy->DefaultPath, "/d");
  EXPECT_EQ(copy->RawText(), source->RawText());
  EXPECT_EQ(copy->ServerText(), source->ServerText());
  EXPECT_EQ(copy->ExpiresAttr(), source->ExpiresAttr());
  ASSERT_TRUE(copy->HasExpiry());
  EXPECT_EQ(copy->ExpiryTime(), source->ExpiryTime());
  EXPECT_EQ(copy->MaxAgeSeconds, source->MaxAgeSeconds);
  EXPECT_EQ(copy->Flavor, source->Flavor);
  EXPECT_TRUE(copy->SecureFlag);
  EXPECT_EQ(copy->CommentUrlAttr, "u");
  EXPECT_TRUE(copy->DiscardFlag);
  EXPECT_EQ(copy->PortNumbers, (std::vector<int>{81, 82}));

  // Anything that is no cookie is ignored.
  TStringList other;
  copy->Assign(&other);
  // The cookie must come through unchanged: it is neither cleared nor overwritten by the foreign
  // object.
  EXPECT_EQ(copy->CookieKey, "s");
}

// ---------------------------------------------------------------------------
// Filing
// ---------------------------------------------------------------------------

TEST_F(CookieStoreTest, ASecondCookieOfTheSameNameDomainAndPathReplacesTheFirstWithAllItsFields) {
  ASSERT_TRUE(store.StoreCookie(Parsed("SID=1; path=/b; max-age=60; secure")));
  // Name and domain differ from the first cookie in case alone, so both have the same identity.
  // The path is equal to the letter, as it must be.
  ASSERT_TRUE(store.StoreCookie(Parsed("sid=2; path=/b", "WEB.site.lan")));
  EXPECT_EQ(Filed("web.site.lan"), (std::vector<std::string>{"sid=2"}));
  EXPECT_EQ(store.FiledCount(), 1);
  EXPECT_EQ(store.Count(), 1);  // the replaced object is gone from the collection

  TIdCookieTableLock lock(store, laRead);
  const TIdCookieRFC2109* filed = lock.Table().ListAt(0)->CookieAt(0);
  EXPECT_EQ(filed->PathAttr, "/b");
  // The new cookie has no expiry, and the old one's does not linger.
  EXPECT_FALSE(filed->HasExpiry());
  // A replacement takes over nothing from the old cookie: neither the secure flag nor the 60
  // second expiry is merged into the new one.
  EXPECT_FALSE(filed->SecureFlag);
}

TEST_F(CookieStoreTest, NameDomainAndPathIdentifyACookie) {
  struct Case {
    const char* second;
    const char* secondDomain;
    bool replaces;
  };
  // The first cookie of each case is 'a=1; path=/' for web.site.lan.
  const Case cases[] = {
      {"a=2; path=/", "web.site.lan", true},
      {"A=2; path=/", "web.site.lan", true},     // names ignore case
      {"a=2; path=/", "Web.Site.LAN", true},     // so do domains
      {"a=2; path = / ", "web.site.lan", true},  // blanks are no part of the path
      {"a=2", "web.site.lan", false},            // no path at all: another cookie
      {"a=2; path=/x/", "web.site.lan", false},
      {"a=2; path=/X", "web.site.lan", false},  // paths keep their case
      {"a=2; path=/", ".site.lan", false},
      {"b=2; path=/", "web.site.lan", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    // Each case gets its own store, so the counts follow from its two cookies alone: one if the
    // second replaced the first, two if both stay.
    TIdCookies fresh(nullptr);
    TIdCookieRFC2109* first = fresh.NewRFC2109Cookie();
    first->ParseText("a=1; path=/");
    first->DomainAttr = "web.site.lan";
    ASSERT_TRUE(fresh.StoreCookie(first));
    TIdCookieRFC2109* second = fresh.NewRFC2109Cookie();
    second->ParseText(c.second);
    second->DomainAttr = c.secondDomain;
    ASSERT_TRUE(fresh.StoreCookie(second));
    EXPECT_EQ(fresh.FiledCount(), c.replaces ? 1 : 2);
    EXPECT_EQ(fresh.Count(), c.replaces ? 1 : 2);

    // An expired cookie of the same identity deletes only that one.
    TIdCookieRFC2109* logout = fresh.NewRFC2109Cookie();
    // The second cookie's text with max-age=0 added has the same identity as the second cookie. It
    // therefore removes that one, leaving none where the second had replaced the first and
    // otherwise the first.
    logout->ParseText(std::string(c.second) + "; max-age=0");
    logout->DomainAttr = c.secondDomain;
    EXPECT_FALSE(fresh.StoreCookie(logout));
    EXPECT_EQ(fresh.FiledCount(), c.replaces ? 0 : 1);
  }
}

// Path() gives the path attribute if there is one and DefaultPath otherwise, and identity is
// judged by that result. So a=2 with the default "/docs" and a=3 with the attribute "/docs" are
// one cookie, while a=1 at "/" is another.
TEST_F(CookieStoreTest, APathFromTheRequestStandsInForAMissingPathAttribute) {
  TIdCookieRFC2109* root = Parsed("a=1");
  root->DefaultPath = "/";
  TIdCookieRFC2109* deep = Parsed("a=2");
  deep->DefaultPath = "/docs";
  TIdCookieRFC2109* attr = Parsed("a=3; path=/docs");
  attr->DefaultPath = "/elsewhere";
  EXPECT_EQ(root->Path(), "/");
  EXPECT_EQ(attr->Path(), "/docs");
  EXPECT_EQ(deep->ServerText(), "a=2; domain=web.site.lan");  // the default is no attribute
  ASSERT_TRUE(store.StoreCookie(root));
  ASSERT_TRUE(store.StoreCookie(deep));
  // Path "/docs" by attribute is the same cookie as "/docs" by default.
  ASSERT_TRUE(store.StoreCookie(attr));
  EXPECT_EQ(Filed("web.site.lan"), (std::vector<std::string>{"a=1", "a=3"}));
}

TEST_F(CookieStoreTest, ADomainLeavesTheTableWithItsLastCookie) {
  // Locks the table just for the count, so that no lock is held while the test goes on to store or
  // purge.
  auto domains = [this] {
    TIdCookieTableLock lock(store, laRead);
    return lock.Table().Count();
  };
  TIdCookieRFC2109* a = Parsed("a=1; path=/; max-age=10", "one.lan");
  ASSERT_TRUE(store.StoreCookie(a));
  ASSERT_TRUE(store.StoreCookie(Parsed("b=1; path=/", "one.lan")));
  ASSERT_TRUE(store.StoreCookie(Parsed("c=1; path=/; max-age=10", "two.lan")));
  ASSERT_TRUE(store.StoreCookie(Parsed("d=1; path=/", "three.lan")));
  EXPECT_EQ(domains(), 3);

  // By expiry at a purge; a domain that keeps a cookie stays.
  now = SecondsAfter(PinnedNow, 10);
  store.PurgeExpired();
  EXPECT_EQ(domains(), 2);
  EXPECT_EQ(Filed("one.lan"), (std::vector<std::string>{"b=1"}));
  // By a deleting cookie.
  EXPECT_FALSE(store.StoreCookie(Parsed("b=; path=/; max-age=0", "one.lan")));
  EXPECT_EQ(domains(), 1);
  // By freeing the cookie; a replacement keeps the domain.
  ASSERT_TRUE(store.StoreCookie(Parsed("d=2; path=/", "three.lan")));
  EXPECT_EQ(domains(), 1);
  {
    TIdCookieTableLock lock(store, laRead);
    // three.lan is the last domain, so it sits at index 0. CookieAt gives the filed object itself,
    // and deleting it also unfiles it. Its list goes with it, so a list pointer taken earlier must
    // not be used afterwards.
    delete lock.Table().ListAt(0)->CookieAt(0);
  }
  EXPECT_EQ(domains(), 0);
  EXPECT_EQ(store.FiledCount(), 0);
  EXPECT_EQ(store.Count(), 0);
}

TEST_F(CookieStoreTest, AnExpiredCookieDeletesTheFiledOneAndIsNotFiled) {
  ASSERT_TRUE(store.StoreCookie(Parsed("SID=1; path=/")));
  ASSERT_TRUE(store.StoreCookie(Parsed("keep=1; path=/")));
  // A false result covers deleting as well as refusing, so the test looks at what is still filed.
  // The value plays no part; name, domain and path choose the cookie to delete.
  EXPECT_FALSE(store.StoreCookie(Parsed("SID=; path=/; max-age=0")));
  EXPECT_EQ(Filed("web.site.lan"), (std::vector<std::string>{"keep=1"}));
  EXPECT_FALSE(store.StoreCookie(Parsed("keep=gone; path=/; expires=Thu, 01-Jan-1970 00:00:01 GMT")));
  EXPECT_EQ(Filed("web.site.lan"), (std::vector<std::string>{}));
  EXPECT_EQ(store.Count(), 0);
  // The calendar's first moment is long past too, not "no date".
  ASSERT_TRUE(store.StoreCookie(Parsed("old=1; path=/")));
  // This date is zero as a TDateTime. Whether a cookie has an expiry must therefore not be decided
  // by comparing the time with zero, or this one would be filed as a cookie without an end.
  EXPECT_FALSE(store.StoreCookie(Parsed("old=gone; path=/; expires=Sat, 30 Dec 1899 00:00:00 GMT")));
  EXPECT_EQ(store.Count(), 0);
}

TEST_F(CookieStoreTest, FreeingAnUnfiledCookieLeavesTheFiledOneOfTheSameKey) {
  TIdCookieRFC2109* filed = Parsed("SID=filed; path=/");
  ASSERT_TRUE(store.StoreCookie(filed));
  TIdCookieRFC2109* twin = Parsed("SID=twin; path=/");
  // The twin has the same name, domain and path but was never stored. Freeing it has to unfile by
  // object and not by key, or the filed cookie would vanish from the table with it.
  delete twin;
  EXPECT_EQ(Filed("web.site.lan"), (std::vector<std::string>{"SID=filed"}));
  EXPECT_EQ(store.FiledCount(), 1);
  EXPECT_EQ(store.Count(), 1);
  EXPECT_EQ(store.Items(0), filed);
}

TEST_F(CookieStoreTest, StoringAFiledCookieAgainFilesItOnce) {
  TIdCookieRFC2109* cookie = Parsed("a=1; path=/; max-age=10");
  ASSERT_TRUE(store.StoreCookie(cookie));
  // The cookie now meets itself as the filed one of the same identity. It must not be treated as a
  // replaced cookie, since that would free the very object being stored.
  ASSERT_TRUE(store.StoreCookie(cookie));
  EXPECT_EQ(Filed("web.site.lan"), (std::vector<std::string>{"a=1"}));
  EXPECT_EQ(store.FiledCount(), 1);
  now = SecondsAfter(PinnedNow, 20);
  // At 20 seconds the cookie is past its end at 10, so storing it again unfiles and frees it. The
  // pointer is dead from here on.
  EXPECT_FALSE(store.StoreCookie(cookie));
  EXPECT_EQ(store.FiledCount(), 0);
  EXPECT_EQ(store.Count(), 0);
}

TEST_F(CookieStoreTest, ACookieOfAnotherStoreMovesWithItsFilingAndCount) {
  TIdCookies other(nullptr);
  TIdCookieRFC2109* cookie = other.NewRFC2109Cookie();
  cookie->ParseText("moved=1; path=/");
  cookie->DomainAttr = "web.site.lan";
  ASSERT_TRUE(other.StoreCookie(cookie));
  ASSERT_EQ(other.FiledCount(), 1);

  // Storing moves the object itself, with no copy made: the old store gives up the filing, the
  // count and the collection entry, and the pointer stays valid for the delete below.
  ASSERT_TRUE(store.StoreCookie(cookie));
  EXPECT_EQ(other.FiledCount(), 0);
  EXPECT_EQ(other.Count(), 0);
  EXPECT_EQ(store.FiledCount(), 1);
  EXPECT_EQ(store.Count(), 1);
  EXPECT_EQ(Filed("web.site.lan"), (std::vector<std::string>{"moved=1"}));
  {
    // The domain left the other store's table with its only cookie.
    TIdCookieTableLock lock(other, laRead);
    EXPECT_EQ(lock.Table().IndexOf("web.site.lan"), -1);
  }

  // Freeing it in its new store takes it out of the count there.
  delete cookie;
  EXPECT_EQ(store.FiledCount(), 0);
  EXPECT_EQ(store.Count(), 0);
}

TEST_F(CookieStoreTest, CookiesWithControlCharactersOrTooLargeAreRefused) {
  const std::string big(TIdCookies::MaxCookieSize, 'v');
  // The text with a NUL is built with its length of 13, because a plain C string would end at the
  // NUL and lose the part that matters. The last three rows have no usable name, either because
  // nothing but blanks stands before the "=" or because there is no "=".
  const std::string refused[] = {
      "a=1\r\nInjected: yes; path=/",
      "a=1\nInjected: yes; path=/",
      std::string("a=1\0x; path=/", 13),
      "a\rb=1; path=/",
      "big=" + big + "; path=/",
      "=x; path=/",
      " \t=x",
      "noequals; path=/",
  };
  for (const std::string& text : refused) {
    // Parsed() supplies a valid domain, so the refusal comes from the text and not from a missing
    // domain.
    TIdCookieRFC2109* cookie = Parsed(text);
    // Asked before StoreCookie, which takes a refused cookie out of the collection.
    EXPECT_FALSE(TIdCookies::IsStorable(*cookie)) << text.substr(0, 20);
    EXPECT_FALSE(store.StoreCookie(cookie)) << text.substr(0, 20);
  }
  EXPECT_EQ(store.FiledCount(), 0);
  EXPECT_EQ(store.Count(), 0);

  // The largest cookie that fits.
  const std::string fits = "big=" + std::string(TIdCookies::MaxCookieSize - 4, 'v');
  EXPECT_TRUE(store.StoreCookie(Parsed(fits)));
}

// Whatever the caller put into the fields, the store takes only a cookie it
// can send and write to a cookie file as it is.
TEST_F(CookieStoreTest, TheStoreRefusesUnsendableFieldsWhoeverSetThem) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    // Changes one cookie after it has been parsed, so a bad value reaches the store without
    // passing through the parser.
    std::function<void(TIdCookieRFC2965&)> set;
    bool filed;
  };
  // The default path row empties PathAttr first, since the default counts just where no attribute
  // is set. The literal with the s suffix keeps the bytes after its NUL. For the name "a" the size
  // limit lies between a value of 4094 bytes, where 1 + 1 + 4094 makes 4096, and one of 4095.
  // Blanks and 8-bit bytes are allowed in a value, tabs are not.
  const Case cases[] = {
      {"clean", [](TIdCookieRFC2965&) {}, true},
      {"name with a control character", [](TIdCookieRFC2965& c) { c.CookieKey = "a\x01"; }, false},
      {"name with \"=\"", [](TIdCookieRFC2965& c) { c.CookieKey = "a=b"; }, false},
      {"name with \";\"", [](TIdCookieRFC2965& c) { c.CookieKey = "a;b"; }, false},
      {"value with LF", [](TIdCookieRFC2965& c) { c.CookieValue = "v\n"; }, false},
      {"value with a tab", [](TIdCookieRFC2965& c) { c.CookieValue = "v\tw"; }, false},
      {"value with \";\"", [](TIdCookieRFC2965& c) { c.CookieValue = "v; admin=1"; }, false},
      {"value with blanks and 8-bit bytes", [](TIdCookieRFC2965& c) { c.CookieValue = " v \xff "; }, true},
      {"domain with NUL", [](TIdCookieRFC2965& c) { c.DomainAttr = "web.site.lan\0x"s; }, false},
      {"domain with a tab", [](TIdCookieRFC2965& c) { c.DomainAttr = "web.site.lan\t"; }, false},
      {"domain with a blank", [](TIdCookieRFC2965& c) { c.DomainAttr = "web site.lan"; }, false},
      {"domain with \";\"", [](TIdCookieRFC2965& c) { c.DomainAttr = "web;site.lan"; }, false},
      {"empty domain", [](TIdCookieRFC2965& c) { c.DomainAttr = ""; }, false},
      {"domain \".\"", [](TIdCookieRFC2965& c) { c.DomainAttr = "."; }, false},
      {"domain that reads as a comment", [](TIdCookieRFC2965& c) { c.DomainAttr = "#web.site.lan"; }, false},
      {"path with CR", [](TIdCookieRFC2965& c) { c.PathAttr = "/a\rb"; }, false},
      {"path with \";\"", [](TIdCookieRFC2965& c) { c.PathAttr = "/a;b"; }, false},
      {"default path with a tab", [](TIdCookieRFC2965& c) { c.PathAttr = "", c.DefaultPath = "/\t"; }, false},
      {"comment with DEL", [](TIdCookieRFC2965& c) { c.CommentAttr = "\x7f"; }, false},
      {"version with LF", [](TIdCookieRFC2965& c) { c.VersionAttr = "1\n"; }, false},
      {"comment URL with CR", [](TIdCookieRFC2965& c) { c.CommentUrlAttr = "http://x/\r"; }, false},
      {"name and value of the largest size", [](TIdCookieRFC2965& c) { c.CookieValue = std::string(4094, 'v'); }, true},
      {"name and value too large", [](TIdCookieRFC2965& c) { c.CookieValue = std::string(4095, 'v'); }, false},
      {"path too large", [](TIdCookieRFC2965& c) { c.PathAttr = "/" + std::string(4096, 'p'); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIdCookies fresh(nullptr);
    TIdCookieRFC2965* cookie = fresh.NewRFC2965Cookie();
    cookie->ParseText("a=1; path=/; Version=1");
    cookie->DomainAttr = "web.site.lan";
    c.set(*cookie);
    EXPECT_EQ(TIdCookies::IsStorable(*cookie), c.filed);
    EXPECT_EQ(fresh.StoreCookie(cookie), c.filed);
    EXPECT_EQ(fresh.FiledCount(), c.filed ? 1 : 0);
    // Holds for both outcomes: a filed cookie counts once in each, and a refused one must not stay
    // behind in the collection.
    EXPECT_EQ(fresh.Count(), fresh.FiledCount());
  }
}

TEST_F(CookieStoreTest, AFullDomainDropsItsOldestCookie) {
  // The loop runs to the limit inclusive and so stores one cookie too many: c0 to c50 are 51
  // cookies for 50 places, and c0 has to go.
  for (int i = 0; i <= TIdCookies::MaxCookiesPerDomain; ++i)
    ASSERT_TRUE(store.StoreCookie(Parsed("c" + IntToStr(i) + "=v; path=/")));
  const std::vector<std::string> filed = Filed("web.site.lan");
  ASSERT_EQ(filed.size(), static_cast<std::size_t>(TIdCookies::MaxCookiesPerDomain));
  // Table order is the order of filing, so the front is the oldest cookie left and the back the
  // newest.
  EXPECT_EQ(filed.front(), "c1=v");
  EXPECT_EQ(filed.back(), "c50=v");
  EXPECT_EQ(store.Count(), TIdCookies::MaxCookiesPerDomain);

  // Replacing a cookie of a full domain drops nothing else.
  ASSERT_TRUE(store.StoreCookie(Parsed("c1=new; path=/")));
  EXPECT_EQ(Filed("web.site.lan").size(), static_cast<std::size_t>(TIdCookies::MaxCookiesPerDomain));
}

TEST_F(CookieStoreTest, AFullStoreDropsTheOldestCookieOfAll) {
  // Fills each domain exactly to its own limit, so the store is full while no domain has dropped a
  // cookie. This needs MaxCookies to be a multiple of MaxCookiesPerDomain, which the assertion
  // after the loops confirms.
  const int domains = TIdCookies::MaxCookies / TIdCookies::MaxCookiesPerDomain;
  for (int d = 0; d < domains; ++d)
    for (int i = 0; i < TIdCookies::MaxCookiesPerDomain; ++i)
      ASSERT_TRUE(store.StoreCookie(Parsed("c" + IntToStr(i) + "=v", "host" + IntToStr(d) + ".lan")));
  ASSERT_EQ(store.FiledCount(), TIdCookies::MaxCookies);

  // A new domain is used so that the limit per domain plays no part and the limit of the whole
  // store has to make room.
  ASSERT_TRUE(store.StoreCookie(Parsed("late=v", "late.lan")));
  EXPECT_EQ(store.FiledCount(), TIdCookies::MaxCookies);
  EXPECT_EQ(store.Count(), TIdCookies::MaxCookies);
  EXPECT_EQ(Filed("host0.lan").front(), "c1=v");  // the very first cookie went
  EXPECT_EQ(Filed("late.lan"), (std::vector<std::string>{"late=v"}));
}

TEST_F(CookieStoreTest, PurgeFreesOnlyExpiredCookies) {
  ASSERT_TRUE(store.StoreCookie(Parsed("short=1; max-age=10")));
  ASSERT_TRUE(store.StoreCookie(Parsed("long=1; max-age=100")));
  ASSERT_TRUE(store.StoreCookie(Parsed("session=1")));
  // One second before the first end nothing may go. At exactly 10 seconds the cookie with
  // max-age=10 is expired, so the end itself is no longer part of its life.
  now = SecondsAfter(PinnedNow, 9);
  store.PurgeExpired();
  EXPECT_EQ(store.FiledCount(), 3);
  now = SecondsAfter(PinnedNow, 10);
  store.PurgeExpired();
  EXPECT_EQ(Filed("web.site.lan"), (std::vector<std::string>{"long=1", "session=1"}));
  // A million seconds is more than eleven days, far past the end of long=1. The session cookie has
  // no expiry, so no purge removes it however late the clock is.
  now = SecondsAfter(PinnedNow, 1e6);
  store.PurgeExpired();
  EXPECT_EQ(Filed("web.site.lan"), (std::vector<std::string>{"session=1"}));
  EXPECT_EQ(store.Count(), 1);
}
