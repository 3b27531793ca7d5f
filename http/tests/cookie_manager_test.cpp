// The cookie manager: which received cookies are stored, which cookies each
// request gets and in what order, expiry by a pinned clock, and its events.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http/IdCookieManager.h"
#include "text/IdGlobal.h"

namespace {

// Feeds raw Set-Cookie and Set-Cookie2 text to a cookie manager and judges it by the Cookie header
// it then builds for a URL and by what its store holds. Fixture tests share one manager whose
// clock reads the member now, which starts at this instant and moves when a test moves it. Table
// tests build a new manager for each row, so one row's cookies cannot turn up in another's result.
// FiledCount() counts the cookies reachable through the domain table and Count() the objects held,
// so comparing them exposes a cookie that was refused or replaced but is still kept.
const TDateTime PinnedNow = EncodeDate(2030, 6, 1) + EncodeTime(12, 0, 0, 0);

class CookieManagerTest : public ::testing::Test {
protected:
  // The lambda reads now through this at each call, so changing the member is enough to move the
  // manager's time; nothing has to be told to the store.
  CookieManagerTest() {
    manager.CookieStore->SetClock([this] { return now; });
  }

  // A TDateTime counts days, so seconds are divided by the seconds of a day: Advance(60) adds
  // 60/86400.
  void Advance(double ASeconds) { now += ASeconds / SecsPerDay; }

  // Building a header also purges what has expired, so a Filed() asked afterwards counts the
  // cookies left after that purge.
  std::string HeaderFor(const std::string& AUrl, bool ASecure = false) {
    TIdURI uri(AUrl);
    return manager.CookieHeaderFor(uri, ASecure);
  }

  int Filed() { return manager.CookieStore->FiledCount(); }

  // The filed cookie of that domain and name, or null.
  const TIdCookieRFC2109* Find(const std::string& ADomain, const std::string& AName) {
    // The lock covers the walk through the table and ends on return. The pointer handed back is
    // therefore good only until a later call replaces or purges that cookie.
    TIdCookieTableLock lock(*manager.CookieStore, laRead);
    const int d = lock.Table().IndexOf(ADomain);
    // A negative index means that no list exists for the domain, so ListAt must not be asked for
    // it.
    if (d < 0) return nullptr;
    const TIdCookieList& list = *lock.Table().ListAt(d);
    // The lookup goes by name without the path. Where two cookies of one name are filed for
    // different paths, the caller cannot choose which of them it gets.
    const int i = list.IndexOf(AName);
    return i < 0 ? nullptr : list.CookieAt(i);
  }

  // Declared before the manager, so it is initialised first and destroyed last: the clock reads
  // it, and the manager still drops expired cookies while it is being destroyed.
  TDateTime now = PinnedNow;
  TIdCookieManager manager{nullptr};
};

}  // namespace

// ---------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------

TEST_F(CookieManagerTest, ReceivedCookiesAreStoredOrRefusedByTheirDomainAndContent) {
  // The expected domain is compared byte for byte with the table's key. The rows thus also pin
  // that a domain is filed as the attribute spells it (".EXAMPLE.org"), although matching it
  // against the host ignores case.
  struct Case {
    bool setCookie2;
    const char* text;
    const char* host;
    const char* filedDomain;  // null: refused
  };
  const Case cases[] = {
      {false, "SID=1; path=/", "web.site.lan", "web.site.lan"},
      {false, "SID=1; path=/; domain=.site.lan", "web.site.lan", ".site.lan"},
      {false, "SID=1; domain=.other.lan", "web.site.lan", nullptr},
      {false, "SID=1; domain=site.lan", "web.site.lan", nullptr},
      {false, "SID=1; domain=.site.lan", "a.web.site.lan", nullptr},
      // A domain attribute without an embedded dot names a whole top-level domain.
      {false, "SID=1; domain=.lan", "web.lan", nullptr},
      {false, "SID=1; domain=.com", "shop.com", nullptr},
      {false, "SID=1; domain=lan", "lan", nullptr},
      {false, "SID=1; domain=lan.", "lan.", nullptr},
      // Without a domain attribute the cookie belongs to the host alone.
      {false, "SID=1; path=/", "localhost", "localhost"},
      {false, "SID=1; path=/", "10.0.0.1", "10.0.0.1"},
      {false, "SID=1; domain=10.0.0.1", "10.0.0.1", "10.0.0.1"},
      {false, "SID=1; domain=.0.0.1", "10.0.0.1", nullptr},
      {false, "SID=1; path=/", "", nullptr},
      // Control characters in the name or value.
      {false, "SID=1\r\nX-Injected: 1; path=/", "web.site.lan", nullptr},
      {false, "S\nID=1; path=/", "web.site.lan", nullptr},
      // No name.
      {false, "=x; path=/", "web.site.lan", nullptr},
      {false, " =x", "web.site.lan", nullptr},
      {false, "x; path=/", "web.site.lan", nullptr},
      // Host and domain ignore case.
      {false, "SID=1; Domain=.EXAMPLE.org", "home.example.org", ".EXAMPLE.org"},
      {false, "SID=1; domain=.example.org", "HOME.Example.ORG", ".example.org"},
      {false, "SID=1; domain=Home.Example.Org", "home.example.org", "Home.Example.Org"},
      {false, "SID=1; domain=.EXAMPLE.net", "home.example.org", nullptr},
      // Set-Cookie2, also with a malformed port list.
      {true, "S2=1; Version=1; Port=\"80,81\"; path=/", "web.site.lan", "web.site.lan"},
      {true, "S2=1; Version=1; Port=\"80,eighty\"; path=/", "web.site.lan", nullptr},
      {true, "S2=1; Version=1; domain=.lan", "web.lan", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from '" + c.host + "'");
    TIdCookieManager fresh(nullptr);
    if (c.setCookie2)
      fresh.AddSetCookie2(c.text, c.host);
    else
      fresh.AddSetCookie(c.text, c.host);
    TIdCookieTableLock lock(*fresh.CookieStore, laRead);
    const TIdCookieList& table = lock.Table();
    int filed = 0;
    std::string domain;
    for (int d = 0; d < table.Count(); ++d) {
      filed += table.ListAt(d)->Count();
      // Keeps the last domain that has cookies. That is the sole one whenever the count of 1
      // expected below holds, so the two checks together pin both the number and the place.
      if (table.ListAt(d)->Count() > 0) domain = table[d];
    }
    // Null has to be handled before the comparison below, because a std::string cannot be compared
    // with a null character pointer.
    if (c.filedDomain == nullptr) {
      EXPECT_EQ(filed, 0);
    } else {
      EXPECT_EQ(filed, 1);
      EXPECT_EQ(domain, c.filedDomain);
    }
    // Whatever happened, nothing half-built stays behind.
    EXPECT_EQ(fresh.CookieStore->Count(), filed);
  }
}

// No part of a cookie may hold a control character; a tab is a blank
// between the parts only. What is refused never reaches the application.
TEST_F(CookieManagerTest, ACookieWithAControlCharacterInAnyPartIsRefused) {
  using namespace std::string_literals;
  // The text is a std::string because two rows carry a zero byte in the middle or at the end; a
  // character pointer would stop there and hide the byte under test.
  struct Case {
    bool setCookie2;
    std::string text;
    bool filed;
  };
  // The rows with a zero byte need the s suffix, which keeps the literal's full length. In the
  // expires row the literal is split after \x0b, since a hex escape takes all hex digits that
  // follow and would swallow the "00" of the time.
  const Case cases[] = {
      // A path that, in a cookie file, would read as a second cookie.
      {false, "a=b; Path=/\n.evil.test\tTRUE\t/\tFALSE\t0\tinj\tx\n#", false},
      {false, "a=b; Path=/x\ty", false},
      {false, "a=b; Path=/x\ry", false},
      {false, "a=b; Path=/x\x7fy", false},
      {false, "a=x\ty; path=/", false},
      {false, "a=x\x01y; path=/", false},
      {false, "a=x\x1fy; path=/", false},
      {false, "a=x\x7f; path=/", false},
      {false, "a\tb=1; path=/", false},
      {false, "a=1; path=/; Domain=web.site.lan\x00"s, false},
      {false, "a=1; path=/; Comment=x\ry", false},
      {false, "a=1; path=/; Version=1\x0b", false},
      {false, "a=1; path=/; expires=Wed, 01 Jan 2031\x0b" "00:00:00 GMT", false},
      {false, "a=1; path=/; Unknown=\x01", false},
      {false, "a=1; path=/\x00; secure"s, false},
      {true, "a=1; Version=1; CommentURL=http://web.site.lan/\n; path=/", false},
      // Tabs around the parts are blanks; 8-bit bytes are no control
      // characters.
      {false, "t\t=\t2\t;\tpath\t=\t/t\t", true},
      {false, "a=caf\xc3\xa9; path=/caf\xc3\xa9", true},
      {true, "a=1; Version=1; CommentURL=http://web.site.lan/why; path=/", true},
  };
  int asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    TIdCookieManager fresh(nullptr);
    // The counter runs on through all rows, so each row compares it with its value from before.
    // One call is expected for a filed cookie and none for a refused one, which pins that the
    // check for control characters comes before the event.
    fresh.OnNewCookie = [&asked](TObject*, TIdCookieRFC2109*, bool&) { ++asked; };
    const int before = asked;
    if (c.setCookie2)
      fresh.AddSetCookie2(c.text, "web.site.lan");
    else
      fresh.AddSetCookie(c.text, "web.site.lan");
    EXPECT_EQ(fresh.CookieStore->FiledCount(), c.filed ? 1 : 0);
    EXPECT_EQ(fresh.CookieStore->Count(), fresh.CookieStore->FiledCount());
    EXPECT_EQ(asked - before, c.filed ? 1 : 0);
  }
}

TEST_F(CookieManagerTest, AnEmptyValueIsSentAsNameAndEqualsSign) {
  manager.AddSetCookie("a=; path=/", "web.site.lan");
  manager.AddSetCookie("b=2; path=/", "web.site.lan");
  manager.AddSetCookie("c= ; path=/", "web.site.lan");
  manager.AddSetCookie("d=\"\"; path=/", "web.site.lan");
  // All four have the path "/", so they go out newest first. The value of c is empty once its
  // blank is trimmed, while d keeps its two quotes, because quotes belong to the value and are
  // sent back.
  EXPECT_EQ(HeaderFor("http://web.site.lan/"), "d=\"\"; c=; b=2; a=");
  // Deleting it still works by expiry.
  manager.AddSetCookie("a=; path=/; max-age=0", "web.site.lan");
  EXPECT_EQ(HeaderFor("http://web.site.lan/"), "d=\"\"; c=; b=2");
}

TEST_F(CookieManagerTest, AMalformedCookieDoesNotStopTheOthersOfTheResponse) {
  // "x" is no port number, so this cookie is refused. The refusal must stay inside the call: an
  // exception coming out of it would end the test before the two good cookies are added.
  manager.AddSetCookie2("bad=1; Version=1; Port=\"x\"; path=/", "web.site.lan");
  manager.AddSetCookie2("good=1; Version=1; Port=\"80\"; path=/", "web.site.lan");
  manager.AddSetCookie("plain=1; path=/", "web.site.lan");
  EXPECT_EQ(HeaderFor("http://web.site.lan/"), "plain=1; good=1");
  EXPECT_EQ(manager.CookieStore->Count(), 2);
}

TEST_F(CookieManagerTest, ACookieFromAnotherDomainNeverReachesTheApplication) {
  int asked = 0;
  // The handler finds VAccept already true, so one that does nothing accepts the cookie. It runs
  // after the domain check, which is why the cookie for ".other.lan" leaves the counter at 0.
  manager.OnNewCookie = [&](TObject* ASender, TIdCookieRFC2109* ACookie, bool& VAccept) {
    EXPECT_EQ(ASender, &manager);
    EXPECT_TRUE(VAccept);
    EXPECT_EQ(ACookie->CookieKey, "SID");
    ++asked;
  };
  manager.AddSetCookie("SID=1; domain=.other.lan", "web.site.lan");
  EXPECT_EQ(asked, 0);
  manager.AddSetCookie("SID=1; path=/", "web.site.lan");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Filed(), 1);
}

TEST_F(CookieManagerTest, ARefusedCookieIsFreedAndLeavesTheStoredOneOfTheSameKey) {
  manager.AddSetCookie("SID=first; path=/", "web.site.lan");
  // The handler's answer is taken before the stored cookie is replaced. With the order reversed,
  // refusing the second SID would already have cost the first one.
  manager.OnNewCookie = [](TObject*, TIdCookieRFC2109* ACookie, bool& VAccept) {
    VAccept = ACookie->CookieValue != "refused";
  };
  manager.AddSetCookie("SID=refused; path=/", "web.site.lan");
  EXPECT_EQ(HeaderFor("http://web.site.lan/"), "SID=first");
  EXPECT_EQ(manager.CookieStore->Count(), 1);

  // The same refusal for a name with nothing stored under it: no new entry appears, and the
  // refused object does not stay in the store's count either.
  manager.AddSetCookie("other=refused; path=/", "web.site.lan");
  EXPECT_EQ(Filed(), 1);
  EXPECT_EQ(manager.CookieStore->Count(), 1);
}

TEST_F(CookieManagerTest, TheCookieSet2ClassReachesTheEvent) {
  bool sawRFC2965 = false;
  manager.OnNewCookie = [&](TObject*, TIdCookieRFC2109* ACookie, bool&) {
    // The event's parameter has the RFC 2109 type for both kinds of header. A handler that needs
    // what Set-Cookie2 adds has to cast, and the cast gives null for a cookie of a plain
    // Set-Cookie.
    sawRFC2965 = dynamic_cast<TIdCookieRFC2965*>(ACookie) != nullptr;
  };
  manager.AddSetCookie2("v2=1; Version=1; path=/", "web.site.lan");
  EXPECT_TRUE(sawRFC2965);
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

TEST_F(CookieManagerTest, EachRequestGetsTheCookiesOfItsHostPathAndChannel) {
  manager.AddSetCookie("a=1; path=/", "web.site.lan");
  manager.AddSetCookie("b=2; path=/docs/", "web.site.lan");
  manager.AddSetCookie("s=5; path=/; secure", "web.site.lan");
  manager.AddSetCookie("e=; path=/", "web.site.lan");  // an empty value goes as "e="
  manager.AddSetCookie("n=6", TIdURI("http://web.site.lan/docs/page.html"));  // no path: filed for "/docs"
  manager.AddSetCookie("d=4; path=/; domain=.site.lan", "web.site.lan");
  manager.AddSetCookie("up=7; path=/Docs/", "web.site.lan");
  // Stops here unless all seven were stored, so that a cookie absent from a header below is absent
  // by host, path or channel and not because it was refused.
  ASSERT_EQ(Filed(), 7);

  struct Case {
    const char* url;
    bool secure;
    const char* header;
  };
  // In the first row b ("/docs/") precedes n ("/docs") by its longer path, then e precedes a as
  // the newer of two for "/". The cookie d is newer still but comes last, because it belongs to
  // ".site.lan" and not to the host itself. Sending is wider than storing: "deep.img.site.lan"
  // gets d although it has two labels before the domain. The bare "site.lan" gets nothing, as it
  // lacks the leading dot.
  const Case cases[] = {
      {"http://web.site.lan/docs/", false, "b=2; n=6; e=; a=1; d=4"},
      {"http://web.site.lan/docs/", true, "b=2; n=6; e=; s=5; a=1; d=4"},
      {"http://web.site.lan/docs/sub/page.html", false, "b=2; n=6; e=; a=1; d=4"},
      {"http://web.site.lan/docs", false, "n=6; e=; a=1; d=4"},
      {"http://web.site.lan/docsis/", false, "e=; a=1; d=4"},
      {"http://web.site.lan/", false, "e=; a=1; d=4"},
      {"http://web.site.lan", false, "e=; a=1; d=4"},
      {"http://WEB.SITE.LAN/", false, "e=; a=1; d=4"},
      {"http://web.site.lan/Docs/", false, "up=7; e=; a=1; d=4"},
      {"http://img.site.lan/docs/", false, "d=4"},
      {"http://deep.img.site.lan/", false, "d=4"},
      {"http://xweb.site.lan/", false, "d=4"},  // the host-only cookies stay with web.site.lan
      {"http://site.lan/", false, ""},
      {"http://site.lan.other/", false, ""},
      {"http://othersite.lan/", false, ""},
      {"http://other.lan/docs/", false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HeaderFor(c.url, c.secure), c.header) << c.url << " secure " << c.secure;
}

TEST_F(CookieManagerTest, ACookiePathTakesItselfAndWhatLiesBelowIt) {
  struct Case {
    const char* cookiePath;
    const char* requestPath;
    bool sent;
  };
  // A shared beginning is not enough. The request path must equal the cookie's path, or go on at a
  // slash: "/foo" is a prefix of "/foobar", but the next character is "b". A cookie path that ends
  // in a slash asks for that slash, so "/foo/" does not cover "/foo". The query takes no part in
  // the comparison.
  const Case cases[] = {
      {"/a/login", "/a/login", true},  // the document itself
      {"/a/login", "/a/login/", true},
      {"/a/login", "/a/login/step2", true},
      {"/a/login", "/a/loginx", false},
      {"/a/login", "/a/", false},
      {"/foo", "/foobar", false},
      {"/foo", "/foo/bar", true},
      {"/foo/", "/foo/bar", true},
      {"/foo/", "/foo", false},
      {"/foo/", "/foo/", true},
      {"/", "/anything/at/all", true},
      {"/", "/", true},
      {"/Foo", "/foo", false},  // paths keep their case
      {"/foo", "/foo?x=1", true},
  };
  for (const Case& c : cases) {
    // With one manager for all rows, cookies p with different paths would be filed side by side
    // and later headers would hold several of them.
    TIdCookieManager fresh(nullptr);
    fresh.AddSetCookie(std::string("p=1; path=") + c.cookiePath, "web.site.lan");
    TIdURI uri(std::string("http://web.site.lan") + c.requestPath);
    EXPECT_EQ(fresh.CookieHeaderFor(uri, false), c.sent ? "p=1" : "") << c.cookiePath << " for " << c.requestPath;
  }
}

TEST_F(CookieManagerTest, ACookieWithoutAPathGoesToTheRequestDirectory) {
  struct Case {
    const char* setBy;
    const char* requestPath;
    bool sent;
  };
  // The default path is the setting URL's path up to, but without, its last slash: "/a/b" gives
  // "/a", and "/a/b/" gives "/a/b". Where nothing is left, as for "/a" or an empty path, it is the
  // root. The query is cut off first; otherwise the slashes in "/a/b?x=/c/d" would move the result
  // away from "/a".
  const Case cases[] = {
      {"/a/b", "/a/c", true},   {"/a/b", "/a", true},     {"/a/b", "/ab", false},  {"/a/b", "/", false},
      {"/a/b/", "/a/b/c", true}, {"/a/b/", "/a/c", false}, {"/a", "/", true},       {"/a", "/z/y", true},
      {"", "/z", true},          {"/a/b?x=/c/d", "/a/z", true},
  };
  for (const Case& c : cases) {
    TIdCookieManager fresh(nullptr);
    fresh.AddSetCookie("n=1", TIdURI(std::string("http://web.site.lan") + c.setBy));
    EXPECT_EQ(fresh.CookieHeaderFor(TIdURI(std::string("http://web.site.lan") + c.requestPath), false),
              c.sent ? "n=1" : "")
        << "set by " << c.setBy << ", request for " << c.requestPath;
  }
  // The host-only form stands for a request to the root.
  manager.AddSetCookie("root=1", "web.site.lan");
  EXPECT_EQ(HeaderFor("http://web.site.lan/deep/down"), "root=1");
  // Set-Cookie2 takes the same default.
  manager.AddSetCookie2("v2=1; Version=1", TIdURI("http://web.site.lan/two/page"));
  // Set by "/two/page", v2 is filed for "/two". It precedes root=1 by its longer path, and the
  // next request shows that it does not leave that directory.
  EXPECT_EQ(HeaderFor("http://web.site.lan/two/x"), "v2=1; root=1");
  EXPECT_EQ(HeaderFor("http://web.site.lan/one/x"), "root=1");
}

TEST_F(CookieManagerTest, CookiesOfOneNameForTwoPathsBothSurvive) {
  manager.AddSetCookie("a=1; Path=/", "web.site.lan");
  manager.AddSetCookie("a=2; Path=/x/", "web.site.lan");
  // The path is part of what identifies a cookie, so the second a does not replace the first. For
  // the same reason a server deletes one of them by naming its path again, as the max-age=0 line
  // below does.
  EXPECT_EQ(Filed(), 2);
  EXPECT_EQ(HeaderFor("http://web.site.lan/x/y"), "a=2; a=1");
  EXPECT_EQ(HeaderFor("http://web.site.lan/"), "a=1");
  // Deleting one leaves the other.
  manager.AddSetCookie("a=; Path=/x/; max-age=0", "web.site.lan");
  EXPECT_EQ(HeaderFor("http://web.site.lan/x/y"), "a=1");
}

TEST_F(CookieManagerTest, BlanksAroundNamesValuesAndAttributesAreDropped) {
  // Blanks go from around the name, the value, the attribute name and the attribute value alike.
  // Inside the quotes of d they are data and stay. Had "path\t" not been recognised, c would have
  // been filed for the root and would show up in the second header too.
  manager.AddSetCookie("a =1", "web.site.lan");
  manager.AddSetCookie("b\t= 2 ; path= /", "web.site.lan");
  manager.AddSetCookie("c=3; path\t=/c", "web.site.lan");
  manager.AddSetCookie("d=\" 4 \"; path=/", "web.site.lan");
  // Newest first among equal paths.
  EXPECT_EQ(HeaderFor("http://web.site.lan/c"), "c=3; d=\" 4 \"; b=2; a=1");
  EXPECT_EQ(HeaderFor("http://web.site.lan/"), "d=\" 4 \"; b=2; a=1");
}

TEST_F(CookieManagerTest, ASecureAttributeWithAValueStillKeepsTheCookieOffPlainChannels) {
  // The attribute counts by its presence; its value, even an empty one, is not looked at. Both
  // cookies are stored, as the header for the secure channel shows, and are merely held back on
  // the plain one.
  manager.AddSetCookie("s=1; path=/; Secure=anything", "web.site.lan");
  manager.AddSetCookie("t=1; path=/; secure=", "web.site.lan");
  EXPECT_EQ(HeaderFor("http://web.site.lan/", false), "");
  EXPECT_EQ(HeaderFor("http://web.site.lan/", true), "t=1; s=1");
}

TEST_F(CookieManagerTest, ACookieForAWholePublicSuffixIsRefused) {
  struct Case {
    const char* text;
    const char* host;
    bool filed;
  };
  // Domains such as ".co.uk" and ".github.io" have an embedded dot and fit their host with one
  // label in front, so the general domain rules would let them through; the list of public
  // suffixes is what refuses them. Without the leading dot, "github.io" names the host itself and
  // is accepted.
  const Case cases[] = {
      {"a=1; Domain=.co.uk", "example.co.uk", false},
      {"a=1; Domain=.CO.UK", "example.co.uk", false},
      {"a=1; Domain=.github.io", "evil.github.io", false},
      {"a=1; Domain=.Github.IO", "EVIL.github.io", false},
      {"a=1; Domain=.blogspot.com", "x.blogspot.com", false},
      // The registrable domain under the suffix is fine.
      {"a=1; Domain=.example.co.uk", "www.example.co.uk", true},
      {"a=1; Domain=.bank.co.uk", "www.bank.co.uk", true},
      // A host-only cookie of the suffix's own host stays with that host.
      {"a=1; path=/", "co.uk", true},
      {"a=1; path=/", "github.io", true},
      {"a=1; Domain=github.io", "github.io", true},
      // The other domain rules stand beside the list.
      {"a=1; Domain=.site.lan", "web.site.lan", true},
      {"a=1; Domain=.lan", "web.lan", false},
  };
  for (const Case& c : cases) {
    TIdCookieManager fresh(nullptr);
    fresh.AddSetCookie(c.text, c.host);
    EXPECT_EQ(fresh.CookieStore->FiledCount(), c.filed ? 1 : 0) << c.text << " from " << c.host;
    EXPECT_EQ(fresh.CookieStore->Count(), fresh.CookieStore->FiledCount());
  }

  // What would have been the harm: a refused cookie reaches no other site.
  manager.AddSetCookie("sid=stolen; path=/; Domain=.co.uk", "example.co.uk");
  manager.AddSetCookie("sid=stolen; path=/; Domain=.github.io", "evil.github.io");
  manager.AddSetCookie("own=1; path=/", "co.uk");
  EXPECT_EQ(HeaderFor("http://www.bank.co.uk/"), "");
  EXPECT_EQ(HeaderFor("http://victim.github.io/"), "");
  EXPECT_EQ(HeaderFor("http://co.uk/"), "own=1");
}

TEST_F(CookieManagerTest, LongerPathsComeFirst) {
  manager.AddSetCookie("root=1; path=/", "web.site.lan");
  manager.AddSetCookie("mid=1; path=/a/", "web.site.lan");
  manager.AddSetCookie("deep=1; path=/a/b/", "web.site.lan");
  manager.AddSetCookie("root2=1; path=/", "web.site.lan");
  // The cookies were added in the order root, mid, deep, root2, so length goes before age; age
  // decides just between the two for "/".
  EXPECT_EQ(HeaderFor("http://web.site.lan/a/b/c/"), "deep=1; mid=1; root2=1; root=1");
}

TEST_F(CookieManagerTest, ANumericHostGetsOnlyTheCookiesOfExactlyItself) {
  // 'x.0.0.1' is a host name, and '.0.0.1' is its own domain; the address
  // 10.0.0.1 merely ends in the same text.
  manager.AddSetCookie("foreign=1; path=/; domain=.0.0.1", "x.0.0.1");
  manager.AddSetCookie("own=1; path=/", "10.0.0.1");
  ASSERT_EQ(Filed(), 2);
  EXPECT_EQ(HeaderFor("http://10.0.0.1/"), "own=1");
  EXPECT_EQ(HeaderFor("http://y.0.0.1/"), "foreign=1");
  EXPECT_EQ(HeaderFor("http://10.0.0.2/"), "");
}

TEST_F(CookieManagerTest, AnEmptyStoreGivesAnEmptyHeader) { EXPECT_EQ(HeaderFor("http://web.site.lan/"), ""); }

// ---------------------------------------------------------------------------
// Expiry and replacement
// ---------------------------------------------------------------------------

TEST_F(CookieManagerTest, CookiesExpireByTheClockAndArePurgedBeforeTheHeaderIsBuilt) {
  manager.AddSetCookie("short=1; path=/; max-age=60", "web.site.lan");
  manager.AddSetCookie("session=1; path=/", "web.site.lan");
  Advance(59);
  EXPECT_EQ(HeaderFor("http://web.site.lan/"), "session=1; short=1");
  EXPECT_EQ(Filed(), 2);
  // Brings the clock to the 60 seconds of max-age. A cookie is gone at the very moment it ends,
  // not just after it.
  Advance(1);
  EXPECT_EQ(HeaderFor("http://web.site.lan/"), "session=1");
  EXPECT_EQ(Filed(), 1);
  EXPECT_EQ(manager.CookieStore->Count(), 1);

  // An expires date in the local form with its zone offset, one hour ahead.
  const TDateTime inAnHour = now + 3600 / SecsPerDay;
  manager.AddSetCookie("dated=1; path=/; expires=" + FormatInternetDate(inAnHour, false), "web.site.lan");
  EXPECT_EQ(HeaderFor("http://web.site.lan/"), "dated=1; session=1");
  // The date in the header text has whole seconds, so this check keeps two seconds away from the
  // end, while the next one stands a millisecond past it.
  now = inAnHour - 2 / SecsPerDay;
  EXPECT_EQ(HeaderFor("http://web.site.lan/"), "dated=1; session=1");
  now = inAnHour + 0.001 / SecsPerDay;
  EXPECT_EQ(HeaderFor("http://web.site.lan/"), "session=1");
}

TEST_F(CookieManagerTest, ACookieThatArrivesExpiredIsNeverStored) {
  manager.AddSetCookie("old=1; path=/; expires=Thu, 01-Jan-1970 00:00:01 GMT", "web.site.lan");
  manager.AddSetCookie("zero=1; path=/; max-age=0", "web.site.lan");
  manager.AddSetCookie("negative=1; path=/; max-age=-5", "web.site.lan");
  // All three had ended on arrival: a date long past, a lifetime of zero that ends at once, and a
  // negative one. The second check shows that no parsed object is left over.
  EXPECT_EQ(Filed(), 0);
  EXPECT_EQ(manager.CookieStore->Count(), 0);
}

TEST_F(CookieManagerTest, AServerLogsOutByAnExpiredReplacement) {
  struct Case {
    const char* logout;
  };
  // The value sent along does not matter, only the expiry does. In the last row the expires date
  // still lies ahead of the pinned clock in 2030, so the cookie goes only because max-age
  // overrules expires.
  const Case cases[] = {
      {"SID=; path=/; max-age=0"},
      {"SID=deleted; path=/; max-age=-1"},
      {"SID=; path=/; expires=Thu, 01-Jan-1970 00:00:00 GMT"},
      {"SID=x; path=/; expires=Wed, 01-Jan-2031 00:00:00 GMT; max-age=0"},
  };
  for (const Case& c : cases) {
    TIdCookieManager fresh(nullptr);
    // The rows need the pinned clock: whether the 2031 date lies ahead must not depend on the day
    // the test is run.
    fresh.CookieStore->SetClock([this] { return now; });
    fresh.AddSetCookie("SID=secret; path=/; max-age=3600", "web.site.lan");
    fresh.AddSetCookie("other=1; path=/", "web.site.lan");
    fresh.AddSetCookie(c.logout, "web.site.lan");
    TIdURI uri("http://web.site.lan/");
    EXPECT_EQ(fresh.CookieHeaderFor(uri, false), "other=1") << c.logout;
    EXPECT_EQ(fresh.CookieStore->Count(), 1) << c.logout;
  }
}

TEST_F(CookieManagerTest, AReplacementTakesOverTheExpiryOfTheNewCookie) {
  manager.AddSetCookie("SID=1; path=/; max-age=60", "web.site.lan");
  // Without max-age the replacement is a session cookie. If the old end had been kept, SID would
  // be gone 120 seconds later.
  manager.AddSetCookie("SID=2; path=/", "web.site.lan");
  Advance(120);
  EXPECT_EQ(HeaderFor("http://web.site.lan/"), "SID=2");

  manager.AddSetCookie("SID=3; path=/; max-age=60", "web.site.lan");
  // The pointer is used up before the clock moves on, because the header built after that purges
  // this very cookie. Its 60 seconds count from when it was set, not from the start of the test.
  const TIdCookieRFC2109* filed = Find("web.site.lan", "SID");
  ASSERT_NE(filed, nullptr);
  EXPECT_EQ(filed->CookieValue, "3");
  EXPECT_TRUE(filed->HasExpiry());
  Advance(60);
  EXPECT_EQ(HeaderFor("http://web.site.lan/"), "");
  EXPECT_EQ(Filed(), 0);
}

TEST_F(CookieManagerTest, AReplacementKeepsOneEntryAndSendsOnlyTheNewValue) {
  manager.AddSetCookie("SID=old; path=/a/", "web.site.lan");
  // Name and host are matched without regard to case, so this replaces the first cookie instead of
  // joining it. What is sent afterwards has the spelling of the latest one.
  manager.AddSetCookie("sid=new; path=/a/", "WEB.site.lan");
  manager.AddSetCookie("SID=newer; path = /a/", "web.site.lan");
  EXPECT_EQ(Filed(), 1);
  EXPECT_EQ(HeaderFor("http://web.site.lan/a/"), "SID=newer");
}

// ---------------------------------------------------------------------------
// Cost
// ---------------------------------------------------------------------------

namespace {

// A manager holding two cookies of www.site.lan (its own and its domain's)
// and AOthers cookies of other sites, 50 to a domain, host-only and for a
// domain in turn, each ending a second after the one before.
class StoreOfSize {
public:
  explicit StoreOfSize(int AOthers) {
    // The clock must be set before the cookies are added, as their ends are counted from it. It
    // captures this, so an object of this class must not be copied or moved.
    manager.CookieStore->SetClock([this] { return now; });
    manager.AddSetCookie("own=1; path=/", "www.site.lan");
    manager.AddSetCookie("wide=2; path=/; domain=.site.lan; max-age=3600", "www.site.lan");
    for (int i = 0; i < AOthers; ++i) {
      // Cookie 120 goes to d = 2: being even, it is filed for the host "h2.x2.lan", while 121 goes
      // to ".x2.lan". Cookie i ends 60 + i seconds after the start, so even the last of 2,998 ends
      // at 3057, before the 3600 seconds of wide.
      const std::string d = IntToStr(i / 50);
      const std::string scope = i % 2 == 0 ? "" : "; domain=.x" + d + ".lan";
      manager.AddSetCookie("c" + IntToStr(i) + "=v; path=/; max-age=" + IntToStr(60 + i) + scope,
                           "h" + d + ".x" + d + ".lan");
    }
  }

  // The store's work for each of ARequests requests, and the last field.
  uint64_t WorkPerRequest(int ARequests, std::string& VField) {
    // LookupWork() is a running total, so the cost is the difference over the requests. The
    // division drops the remainder, and ARequests must not be zero.
    const uint64_t before = manager.CookieStore->LookupWork();
    for (int i = 0; i < ARequests; ++i) VField = manager.CookieHeaderFor(TIdURI("http://www.site.lan/page"), false);
    return (manager.CookieStore->LookupWork() - before) / static_cast<uint64_t>(ARequests);
  }

  TDateTime now = PinnedNow;
  TIdCookieManager manager{nullptr};
};

}  // namespace

TEST(CookieManagerCost, ARequestCostsTheCookiesOfItsHostNotTheWholeStore) {
  StoreOfSize small(10);
  // Together with own and wide this fills the store exactly to its limit; the check below makes
  // sure that nothing was pushed out on the way.
  StoreOfSize full(TIdCookies::MaxCookies - 2);
  ASSERT_EQ(full.manager.CookieStore->FiledCount(), TIdCookies::MaxCookies);
  std::string smallField, fullField;
  // The work has to be above zero, or a counter that never moves would pass the comparison of the
  // two stores.
  const uint64_t smallWork = small.WorkPerRequest(20, smallField);
  const uint64_t fullWork = full.WorkPerRequest(20, fullField);
  EXPECT_EQ(smallField, "own=1; wide=2");
  EXPECT_EQ(fullField, smallField);
  // A scan of the store, or of its domains, would be hundreds of times more.
  EXPECT_GT(smallWork, 0u);
  EXPECT_LE(fullWork, 2 * smallWork) << "10 others: " << smallWork << ", 2,998 others: " << fullWork;

  // Once the earliest ends have come, the purge drops those cookies and
  // looks at no other.
  full.now += 61 / SecsPerDay;
  // At 61 seconds c0 (60) and c1 (61) have ended and c2 (62) has not. The request that purges them
  // may cost one step more for each of the two; the requests after it are back to exactly the
  // earlier cost.
  EXPECT_LE(full.WorkPerRequest(1, fullField), fullWork + 2);
  EXPECT_EQ(full.manager.CookieStore->FiledCount(), TIdCookies::MaxCookies - 2);
  EXPECT_EQ(full.WorkPerRequest(20, fullField), fullWork);
  EXPECT_EQ(fullField, smallField);
}

// ---------------------------------------------------------------------------
// Events and lifetime
// ---------------------------------------------------------------------------

TEST(CookieManagerEvents, CreateAndDestroyReportTheStore) {
  TObject* createdBy = nullptr;
  TIdCookies* createdStore = nullptr;
  // Starts at -1 so that an event that never ran differs from one that found an empty store.
  int remainingAtDestroy = -1;
  {
    // The handler goes in through the constructor because the event fires during construction;
    // assigning it afterwards would be too late.
    TIdCookieManager manager(nullptr, [&](TObject* ASender, TIdCookies* AStore) {
      createdBy = ASender;
      createdStore = AStore;
    });
    EXPECT_EQ(createdBy, &manager);
    EXPECT_EQ(createdStore, manager.CookieStore.get());

    TDateTime now = PinnedNow;
    manager.CookieStore->SetClock([&now] { return now; });
    manager.AddSetCookie("short=1; path=/; max-age=1", "web.site.lan");
    manager.AddSetCookie("session=1; path=/", "web.site.lan");
    now += 2 / SecsPerDay;
    manager.OnDestroy = [&](TObject*, TIdCookies* AStore) { remainingAtDestroy = AStore->Count(); };
  }
  // Expired cookies are dropped before the event.
  EXPECT_EQ(remainingAtDestroy, 1);
}

TEST(CookieManagerEvents, AnOwnerFreesItsManager) {
  // Lives outside the inner block, as the handler writes to it while the owner is being destroyed
  // at the block's end.
  bool destroyed = false;
  {
    TComponent owner(nullptr);
    // Allocated with new and not deleted here: the owner frees it, and a delete in the test as
    // well would free it twice.
    auto* manager = new TIdCookieManager(&owner);
    manager->OnDestroy = [&](TObject*, TIdCookies*) { destroyed = true; };
    manager->AddSetCookie("a=1; path=/", "web.site.lan");
  }
  EXPECT_TRUE(destroyed);
}
