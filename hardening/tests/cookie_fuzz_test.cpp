// The cookie manager fed random and mutated Set-Cookie and Set-Cookie2
// values from many hosts. Whatever arrives, a value is taken or dropped on
// its own (nothing is raised), the store's limits hold, the domain table
// holds only domains with cookies, no filed cookie carries a line break or
// NUL or lacks a name, a cookie is filed only for its sender or the sender's
// own domain (ignoring case), and no Cookie field built from the store
// carries a line break or NUL.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hardening/tests/FuzzSupport.h"
#include "http/IdCookie.h"
#include "http/IdCookieManager.h"
#include "text/IdGlobal.h"
#include "text/IdURI.h"

namespace {

using namespace std::string_literals;

using hardening::TRandom;

std::vector<std::string> Hosts() {
  std::vector<std::string> hosts;
  for (int i = 0; i < 80; ++i) hosts.push_back("h" + std::to_string(i) + ".z" + std::to_string(i % 8) + ".test");
  for (int i = 0; i < 8; ++i) hosts.push_back("z" + std::to_string(i) + ".test");
  for (int i = 1; i < 8; ++i) hosts.push_back("10.0.0." + std::to_string(i));
  hosts.push_back("localhost");
  hosts.push_back("H1.Z1.TEST");
  return hosts;
}

bool HasBreakOrNul(const std::string& AText) {
  return AText.find_first_of("\r\n\0"s) != std::string::npos;
}

// Generated cookie names carry the index of their sender: "s<index>x<n>".
int SenderOf(const std::string& AName) {
  if (AName.size() < 3 || AName[0] != 's') return -1;
  const size_t x = AName.find('x');
  if (x == std::string::npos || x == 1) return -1;
  int value = 0;
  for (size_t i = 1; i < x; ++i) {
    if (AName[i] < '0' || AName[i] > '9' || i > 4) return -1;
    value = value * 10 + (AName[i] - '0');
  }
  return value;
}

std::string RandomDate(TRandom& ARandom) {
  static const std::vector<std::string> kDates = {
      "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
      "Wed, 09-Jun-2099 10:18:14 GMT", "Thu, 01 Jan 2037 00:00:00 +0100", "Fri, 31 Dec 9999 23:59:59 GMT",
      "Mon, 32 Foo 2021 25:61:61 GMT", "", "0", "Tue, 29 Feb 2000 12:00:00 -2359"};
  return ARandom.Chance(80) ? ARandom.Pick(kDates) : ARandom.Text(static_cast<size_t>(ARandom.Range(0, 40)), "0123456789 :-,GMTJanNovSun+");
}

std::string RandomAttributes(TRandom& ARandom, const std::string& ASender) {
  static const std::string kAlphabet = "abc=;, \"\t/.-0123456789\r\n";
  std::string a;
  const int count = static_cast<int>(ARandom.Range(0, 6));
  for (int i = 0; i < count; ++i) {
    a += ARandom.Pick(std::vector<std::string>{"; ", ";", " ; ", ";;"});
    switch (ARandom.Range(0, 9)) {
      case 0: {
        const std::string dp = DomainPart(ASender);
        a += "Domain=" + ARandom.Pick(std::vector<std::string>{
                             ASender, dp, dp.empty() ? "" : dp.substr(1), ".test", "test", ".z3.test", ".Z1.test",
                             "10.0.0", ".10.0.0.1", ARandom.Text(8, kAlphabet)});
        break;
      }
      case 1: a += "Path=" + ARandom.Pick(std::vector<std::string>{"/", "/a/", "", "/a/b", "a", "//", "/\"q\""}); break;
      case 2: a += "expires=" + RandomDate(ARandom); break;
      case 3:
        a += "Max-Age=" + ARandom.Pick(std::vector<std::string>{"0", "1", "-1", "86400", "99999999999999999999999",
                                                                 "abc", "", "9223372036854775807", " 60"});
        break;
      case 4: a += ARandom.Pick(std::vector<std::string>{"Secure", "secure", "Discard", "HttpOnly"}); break;
      case 5: a += "Version=" + ARandom.Pick(std::vector<std::string>{"1", "0", "\"1\"", "x"}); break;
      case 6:
        a += "Port=" + ARandom.Pick(std::vector<std::string>{"\"80\"", "\"80,8080\"", "\"80,abc\"", "\"\"", "80",
                                                              "\"99999999999\"", "\"-1\"", "\""});
        break;
      case 7: a += "Comment=" + ARandom.Text(static_cast<size_t>(ARandom.Range(0, 30)), kAlphabet); break;
      default: a += ARandom.Text(static_cast<size_t>(ARandom.Range(0, 20)), kAlphabet);
    }
  }
  return a;
}

std::string RandomSetCookie(TRandom& ARandom, int ASender, const std::string& ASenderHost, int& VSerial) {
  static const std::string kRaw = "abc=;, \"\t/.-01\r\n";
  if (ARandom.Chance(10)) {
    std::string raw = ARandom.Text(static_cast<size_t>(ARandom.Range(0, 60)), kRaw);
    if (ARandom.Chance(5)) raw += std::string(static_cast<size_t>(ARandom.Range(4000, 4200)), 'v');
    return raw;
  }
  // A name from a small set per sender, so that cookies replace each other
  // and domains fill up.
  const std::string name = "s" + std::to_string(ASender) + "x" + std::to_string(ARandom.Range(0, 60));
  ++VSerial;
  std::string value = ARandom.Chance(90) ? "v" + std::to_string(VSerial)
                                         : ARandom.Pick(std::vector<std::string>{"", "\"q\"", "a b", "a\rb", "a\nb",
                                                                                 "a\0b"s, "x=y"});
  return name + "=" + value + (ARandom.Chance(20) ? ARandom.Mutate(RandomAttributes(ARandom, ASenderHost), kRaw)
                                                  : RandomAttributes(ARandom, ASenderHost));
}

// Walks the store under its read lock and checks every rule that holds for
// the store as a whole; returns what broke or "".
std::string CheckStore(TIdCookieManager& AManager, const std::vector<std::string>& AHosts) {
  TIdCookies& store = *AManager.CookieStore;
  const int filed = store.FiledCount();
  TIdCookieTableLock lock(store, laRead);
  TIdCookieList& table = lock.Table();
  if (filed > TIdCookies::MaxCookies) return "filed " + std::to_string(filed) + " cookies";
  int counted = 0;
  for (int d = 0; d < table.Count(); ++d) {
    const TIdCookieList& cookies = *table.ListAt(d);
    if (cookies.Count() == 0) return "domain " + table[d] + " stays in the table without cookies";
    if (cookies.Count() > TIdCookies::MaxCookiesPerDomain)
      return "domain " + table[d] + " holds " + std::to_string(cookies.Count());
    counted += cookies.Count();
    for (int i = 0; i < cookies.Count(); ++i) {
      const TIdCookieRFC2109* c = cookies.CookieAt(i);
      if (HasBreakOrNul(c->CookieKey) || HasBreakOrNul(c->CookieValue))
        return "filed with a line break or NUL: " + testing::PrintToString(c->RawText());
      if (c->CookieKey.empty()) return "filed without a name: " + testing::PrintToString(c->RawText());
      if (c->RawText().size() > TIdCookies::MaxCookieSize)
        return "filed a cookie of " + std::to_string(c->RawText().size()) + " bytes";
      const int sender = SenderOf(c->CookieKey);
      if (sender >= 0 && sender < static_cast<int>(AHosts.size())) {
        const std::string& host = AHosts[static_cast<size_t>(sender)];
        if (!SameText(c->DomainAttr, host) && !SameText(c->DomainAttr, DomainPart(host)))
          return "cookie of " + host + " filed for domain " + c->DomainAttr + ": " + testing::PrintToString(c->RawText());
      }
    }
  }
  if (counted != filed) return "table holds " + std::to_string(counted) + ", count says " + std::to_string(filed);
  if (store.Count() != filed) return "collection holds " + std::to_string(store.Count()) + ", filed " + std::to_string(filed);
  return "";
}

TEST(CookieFuzz, RandomValuesKeepTheStoreSound) {
  TRandom random(hardening::LoopSeed(0xc00c));
  const int rounds = hardening::LoopRounds(20000);
  const std::vector<std::string> hosts = Hosts();
  TIdCookieManager manager(nullptr);
  int serial = 0;
  for (int round = 0; round < rounds; ++round) {
    const int sender = static_cast<int>(random.Range(0, static_cast<int64_t>(hosts.size()) - 1));
    const std::string& host = hosts[static_cast<size_t>(sender)];
    const std::string text = RandomSetCookie(random, sender, host, serial);
    const bool second = random.Chance(30);
    try {
      if (second)
        manager.AddSetCookie2(text, host);
      else
        manager.AddSetCookie(text, host);
    } catch (const Exception& e) {
      FAIL() << "round " << round << ": " << (second ? "Set-Cookie2 " : "Set-Cookie ") << testing::PrintToString(text)
             << " from " << host << " raised " << e.ClassName() << " " << e.Message();
    }
    if (random.Chance(5)) {
      TIdURI uri("http://" + random.Pick(hosts) + random.Pick(std::vector<std::string>{"/", "/a/", "/a/b/c", "/x"}));
      const std::string header = manager.CookieHeaderFor(uri, random.Chance(50));
      ASSERT_FALSE(HasBreakOrNul(header)) << "round " << round << ": " << testing::PrintToString(header);
    }
    if (round % 500 == 499 || round == rounds - 1) {
      const std::string fault = CheckStore(manager, hosts);
      ASSERT_EQ(fault, "") << "after round " << round;
    }
  }
  // At the default length the loop must have filled the store far enough
  // for its limits to matter (a short run by hand may not).
  if (rounds >= 20000) {
    EXPECT_GE(manager.CookieStore->FiledCount(), TIdCookies::MaxCookies - 100);
  }
}

}  // namespace
