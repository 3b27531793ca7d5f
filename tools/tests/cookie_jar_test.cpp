// The cookie jar gives back what it saved: every cookie the store holds is
// written as a line that reads back as the same cookie, or the store refused
// it when it was stored. Rows of byte-exact lines, then the same rule over
// cookies made at random from a fixed seed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardening/tests/FuzzSupport.h"
#include "http/IdCookieManager.h"
#include "text/IdGlobal.h"
#include "tools/CookieJar.h"

namespace {

using namespace std::string_literals;

const TDateTime PinnedNow = EncodeDate(2030, 6, 1) + EncodeTime(12, 0, 0, 0);
const std::string Header =
    "# Netscape HTTP Cookie File\n# Written by pixget. Each line: domain, include-subdomains, path, "
    "secure, expiry (seconds since 1970, 0 for the session), name, value.\n\n";

// The addresses whose Cookie fields must be the same before and after.
const char* const kUrls[] = {"http://web.site.lan/",       "http://web.site.lan/a/b",  "http://img.site.lan/a/",
                             "http://WEB.Site.Lan/docs/x", "http://10.0.0.1/",        "http://other.lan/",
                             "http://x.web.site.lan/a/b/c", "http://web.site.lan/caf\xc3\xa9"};

class CookieJarTest : public ::testing::Test {
protected:
  CookieJarTest() {
    for (TIdCookieManager* m : {&saved, &loaded}) m->CookieStore->SetClock([this] { return now; });
  }

  // Writes the saved store, reads the text into the loaded one and checks
  // that it holds the same cookies: as many, written alike, and sent alike
  // to every address. Returns the text.
  std::string RoundTrip() {
    const std::string text = CookieJarText(*saved.CookieStore);
    const int read = ReadCookieJarText(text, *loaded.CookieStore);
    EXPECT_EQ(read, saved.CookieStore->FiledCount()) << text;
    EXPECT_EQ(loaded.CookieStore->FiledCount(), saved.CookieStore->FiledCount()) << text;
    EXPECT_EQ(CookieJarText(*loaded.CookieStore), text);
    for (const char* url : kUrls)
      for (const bool secure : {false, true})
        EXPECT_EQ(loaded.CookieHeaderFor(TIdURI(url), secure), saved.CookieHeaderFor(TIdURI(url), secure))
            << url << (secure ? " secure" : "") << " after reading\n"
            << text;
    return text;
  }

  // The text written for the saved store, without its comment lines.
  std::string Lines() { return CookieJarText(*saved.CookieStore).substr(Header.size()); }

  TDateTime now = PinnedNow;
  TIdCookieManager saved{nullptr};
  TIdCookieManager loaded{nullptr};
};

int64_t SecondsOf(TDateTime ALocal) { return DateTimeToUnix(ALocal - LocalUtcOffset()); }

}  // namespace

TEST_F(CookieJarTest, CookiesFromServersAreWrittenAsLinesThatReadBackAlike) {
  const std::string inAnHour = IntToStr(SecondsOf(PinnedNow) + 3600);
  struct Case {
    const char* setBy;
    std::string text;
    std::string line;  // "" when the cookie is refused
  };
  const Case cases[] = {
      {"http://web.site.lan/", "a=1; path=/", "web.site.lan\tFALSE\t/\tFALSE\t0\ta\t1\n"},
      {"http://web.site.lan/", "a=; path=/", "web.site.lan\tFALSE\t/\tFALSE\t0\ta\t\n"},
      {"http://web.site.lan/docs/page", "a=1", "web.site.lan\tFALSE\t/docs\tFALSE\t0\ta\t1\n"},
      {"http://web.site.lan/", "a=1; path=/; domain=.site.lan; secure; HttpOnly; max-age=3600",
       "#HttpOnly_.site.lan\tTRUE\t/\tTRUE\t" + inAnHour + "\ta\t1\n"},
      // Past the year 9999: the last second a date text can name, on both
      // sides, rather than a moment long past.
      {"http://web.site.lan/", "far=1; path=/; Max-Age=99999999999999",
       "web.site.lan\tFALSE\t/\tFALSE\t253402300799\tfar\t1\n"},
      {"http://web.site.lan/", "far=1; path=/; Max-Age=9223372036854775807",
       "web.site.lan\tFALSE\t/\tFALSE\t253402300799\tfar\t1\n"},
      {"http://web.site.lan/", "far=1; path=/; expires=Fri, 31 Dec 9999 23:59:59 GMT",
       "web.site.lan\tFALSE\t/\tFALSE\t253402300799\tfar\t1\n"},
      {"http://web.site.lan/", "big=" + std::string(4092, 'v'),
       "web.site.lan\tFALSE\t/\tFALSE\t0\tbig\t" + std::string(4092, 'v') + "\n"},
      // A tab or CR in a name, value or path would split or end the line.
      {"http://web.site.lan/", "a=x\ty; path=/", ""},
      {"http://web.site.lan/", "a=x\ry; path=/", ""},
      {"http://web.site.lan/", "a\tb=1; path=/", ""},
      {"http://web.site.lan/", "a=1; path=/x\ty", ""},
      {"http://web.site.lan/", "a=1; path=/x\ry", ""},
      {"http://web.site.lan/", "a=b; Path=/\n.evil.test\tTRUE\t/\tFALSE\t0\tinj\tx\n#", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    TIdCookieManager fresh(nullptr);
    fresh.CookieStore->SetClock([this] { return now; });
    fresh.AddSetCookie(c.text, TIdURI(c.setBy));
    const std::string text = CookieJarText(*fresh.CookieStore);
    EXPECT_EQ(text, Header + c.line);
    TIdCookieManager again(nullptr);
    again.CookieStore->SetClock([this] { return now; });
    EXPECT_EQ(ReadCookieJarText(text, *again.CookieStore), c.line.empty() ? 0 : 1);
    EXPECT_EQ(CookieJarText(*again.CookieStore), text);
  }
}

TEST_F(CookieJarTest, LinesTheStoreCannotHoldAreLeftOutAndTheOthersReadBack) {
  const std::string later = IntToStr(SecondsOf(PinnedNow) + 60);
  struct Case {
    std::string line;
    std::string written;  // "" when the line files nothing
  };
  const Case cases[] = {
      {"web.site.lan\tFALSE\t/\tFALSE\t0\ta\t1\n", "web.site.lan\tFALSE\t/\tFALSE\t0\ta\t1\n"},
      {"site.lan\tTRUE\t/\tFALSE\t0\ta\t1\n", ".site.lan\tTRUE\t/\tFALSE\t0\ta\t1\n"},
      {".web.site.lan\tFALSE\t/\tFALSE\t0\ta\t1\n", "web.site.lan\tFALSE\t/\tFALSE\t0\ta\t1\n"},
      {"web.site.lan\tFALSE\t/\tFALSE\t0\ta\n", "web.site.lan\tFALSE\t/\tFALSE\t0\ta\t\n"},
      {"web.site.lan\tFALSE\t/\tFALSE\t" + later + "\ta\t1\r\n",
       "web.site.lan\tFALSE\t/\tFALSE\t" + later + "\ta\t1\n"},
      {"web.site.lan\tFALSE\t/\tFALSE\t999999999999\ta\t1\n", "web.site.lan\tFALSE\t/\tFALSE\t253402300799\ta\t1\n"},
      {" web.site.lan \tFALSE\t/\tFALSE\t0\ta\t1\n", "web.site.lan\tFALSE\t/\tFALSE\t0\ta\t1\n"},
      // A path of its own: empty is not "/".
      {"web.site.lan\tFALSE\t\tFALSE\t0\ta\t1\n", "web.site.lan\tFALSE\t\tFALSE\t0\ta\t1\n"},
      // A domain of nothing.
      {".\tFALSE\t/\tFALSE\t0\ta\t1\n", ""},
      {".\tTRUE\t/\tFALSE\t0\ta\t1\n", ""},
      // Bytes the store does not hold.
      {"web\0.site.lan\tFALSE\t/\tFALSE\t0\ta\t1\n"s, ""},
      {"web.site.lan\x01\tFALSE\t/\tFALSE\t0\ta\t1\n", ""},
      {"web.site.lan\0\tFALSE\t/\tFALSE\t0\ta\t1\n"s, ""},
      {"web.site.lan\tFALSE\t/\x7f\tFALSE\t0\ta\t1\n", ""},
      {"web.site.lan\tFALSE\t/\tFALSE\t0\ta\x1b\t1\n", ""},
      {"web.site.lan\tFALSE\t/\tFALSE\t0\ta\tx\x0by\n", ""},
      {"web.site.lan\tFALSE\t/\tFALSE\t0\ta=b\t1\n", ""},
      {"web.site.lan\tFALSE\t/\tFALSE\t0\ta\tx;y\n", ""},
      {"web.site.lan\tFALSE\t/\tFALSE\t0\ta\tx\ty\n", ""},
      // Expired by the store's clock.
      {"web.site.lan\tFALSE\t/\tFALSE\t" + IntToStr(SecondsOf(PinnedNow)) + "\ta\t1\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    TIdCookieManager fresh(nullptr);
    fresh.CookieStore->SetClock([this] { return now; });
    EXPECT_EQ(ReadCookieJarText(c.line, *fresh.CookieStore), c.written.empty() ? 0 : 1);
    EXPECT_EQ(fresh.CookieStore->Count(), fresh.CookieStore->FiledCount());
    EXPECT_EQ(CookieJarText(*fresh.CookieStore), Header + c.written);
  }
}

// "" and "/" are two paths, so two cookies, and two lines.
TEST_F(CookieJarTest, AnEmptyPathAndTheRootPathStayTwoCookies) {
  TIdCookies& store = *saved.CookieStore;
  for (const char* path : {"", "/"}) {
    TIdCookieRFC2109* cookie = store.NewRFC2109Cookie();
    cookie->ParseText(std::string("a=") + (*path ? "root" : "none"));
    cookie->PathAttr = path;
    cookie->DomainAttr = "web.site.lan";
    ASSERT_TRUE(store.StoreCookie(cookie));
  }
  ASSERT_EQ(store.FiledCount(), 2);
  EXPECT_EQ(RoundTrip(), Header + "web.site.lan\tFALSE\t\tFALSE\t0\ta\tnone\n"
                                  "web.site.lan\tFALSE\t/\tFALSE\t0\ta\troot\n");
  EXPECT_EQ(loaded.CookieHeaderFor(TIdURI("http://web.site.lan/"), false), "a=root");
}

// Cookies made at random by every way into the store (Set-Cookie and
// Set-Cookie2 from servers, fields set by the application, lines of a
// file), with the bytes that matter to the file among their parts: each
// one the store takes comes back alike, and whatever it refused is nowhere.
TEST_F(CookieJarTest, EveryCookieTheStoreHoldsReadsBackAlike) {
  hardening::TRandom random(hardening::LoopSeed(0x1a2));
  const int rounds = hardening::LoopRounds(3000);
  const std::string alphabet = "abcXY09 =;,.\"/#\t\r\n\x01\x7f\xc3\xa9"s + '\0';
  auto part = [&](int AMax) { return random.Text(static_cast<size_t>(random.Range(0, AMax)), alphabet); };
  const std::vector<std::string> hosts = {"web.site.lan", "img.site.lan", "WEB.Site.Lan", "10.0.0.1", "other.lan"};
  const std::vector<std::string> domains = {"web.site.lan", ".site.lan", "site.lan", "WEB.site.lan", ".", "",
                                            "..site.lan",   "#web.site.lan", "web site.lan", "10.0.0.1", ".other.lan"};
  const std::vector<std::string> paths = {"/", "", "/a", "/a/b", "/docs/", "/A", "/caf\xc3\xa9"};
  const std::vector<std::string> ends = {"",
                                         "; max-age=60",
                                         "; max-age=0",
                                         "; Max-Age=99999999999999",
                                         "; max-age=9223372036854775807",
                                         "; expires=Fri, 31 Dec 9999 23:59:59 GMT",
                                         "; expires=Thu, 01 Jan 2032 00:00:00 GMT",
                                         "; expires=Thu, 01 Jan 1970 00:00:00 GMT"};
  int refused = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string name = random.Chance(70) ? "n" + IntToStr(random.Range(0, 40)) : part(6);
    const std::string value = random.Chance(60) ? "v" + IntToStr(round) : part(10);
    const std::string path = random.Chance(70) ? random.Pick(paths) : part(6);
    const int before = saved.CookieStore->Count();
    switch (random.Range(0, 3)) {
      case 0:
      case 1: {
        std::string text = name + "=" + value + (random.Chance(80) ? "; path=" + path : "");
        if (random.Chance(40)) text += "; domain=" + random.Pick(domains);
        text += random.Pick(ends);
        if (random.Chance(20)) text += "; secure";
        if (random.Chance(20)) text += "; HttpOnly";
        if (random.Chance(10)) text += "; Comment=" + part(6);
        const TIdURI from("http://" + random.Pick(hosts) + random.Pick(paths));
        if (random.Chance(20))
          saved.AddSetCookie2(text + "; Version=1", from);
        else
          saved.AddSetCookie(text, from);
        break;
      }
      case 2: {
        TIdCookieRFC2109* cookie = saved.CookieStore->NewRFC2109Cookie();
        cookie->ParseText("x=1" + random.Pick(ends));
        cookie->CookieKey = name;
        cookie->CookieValue = value;
        cookie->PathAttr = random.Chance(50) ? path : "";
        cookie->DefaultPath = random.Chance(50) ? random.Pick(paths) : part(4);
        cookie->DomainAttr = random.Chance(70) ? random.Pick(domains) : part(8);
        cookie->SecureFlag = random.Chance(30);
        if (!saved.CookieStore->StoreCookie(cookie)) ++refused;
        break;
      }
      default: {
        const std::string line = (random.Chance(70) ? random.Pick(domains) : part(8)) + "\t" +
                                 (random.Chance(50) ? "TRUE" : "FALSE") + "\t" + path + "\t" +
                                 (random.Chance(30) ? "TRUE" : "FALSE") + "\t" +
                                 random.Pick(std::vector<std::string>{"0", "1", "2000000000", "1956528000",
                                                                      "253402300799", "999999999999"}) +
                                 "\t" + name + "\t" + value + "\n";
        if (ReadCookieJarText(line, *saved.CookieStore) == 0) ++refused;
      }
    }
    // Nothing half-made stays behind.
    ASSERT_LE(saved.CookieStore->Count(), before + 1);
    ASSERT_EQ(saved.CookieStore->Count(), saved.CookieStore->FiledCount());
    if (round % 500 == 499) {
      SCOPED_TRACE("after round " + IntToStr(round));
      TIdCookieManager fresh(nullptr);
      fresh.CookieStore->SetClock([this] { return now; });
      const std::string text = CookieJarText(*saved.CookieStore);
      EXPECT_EQ(ReadCookieJarText(text, *fresh.CookieStore), saved.CookieStore->FiledCount());
      EXPECT_EQ(CookieJarText(*fresh.CookieStore), text);
      // Time passes between saving and loading.
      now += 7 / SecsPerDay;
    }
  }
  RoundTrip();
  // The loop must have tried both sides of the rule.
  EXPECT_GT(saved.CookieStore->FiledCount(), 100);
  EXPECT_GT(refused, 100);
}
