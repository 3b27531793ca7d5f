// The cookie store under concurrent use: one thread builds Cookie headers
// while another stores, replaces and purges cookies. Meant to run under the
// sanitizers (and ThreadSanitizer), which report any unguarded access.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "http/IdCookieManager.h"
#include "text/IdGlobal.h"

namespace {

// Every pair of a header built while the store changes must be one that was
// stored: "c<n>=v<m>" with nothing else in between.
bool WellFormed(const std::string& AHeader) {
  std::string rest = AHeader;
  while (!rest.empty()) {
    const std::string pair = TakeToken(rest, "; ");
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos || pair.size() < 4 || pair[0] != 'c' || pair[eq + 1] != 'v') return false;
  }
  return true;
}

}  // namespace

TEST(CookieConcurrency, HeadersAreBuiltWhileAnotherThreadStoresAndPurges) {
  TIdCookieManager manager(nullptr);
  // A clock that both threads read; the writer moves it on so cookies expire
  // while the reader works.
  std::atomic<double> clock{EncodeDate(2030, 6, 1)};
  manager.CookieStore->SetClock([&clock] { return clock.load(); });

  constexpr int Rounds = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> headers{0};
  std::atomic<int> malformed{0};

  std::thread reader([&] {
    TIdURI uri("http://web.site.lan/a/b/");
    while (!done.load()) {
      const std::string header = manager.CookieHeaderFor(uri, false);
      if (!WellFormed(header)) malformed.fetch_add(1);
      headers.fetch_add(1);
      // Leave the writer room to take the lock now and then.
      std::this_thread::yield();
    }
  });

  for (int i = 0; i < Rounds; ++i) {
    const std::string name = "c" + IntToStr(i % 40);
    const std::string value = "v" + IntToStr(i);
    const std::string path = (i % 3 == 0) ? "/" : (i % 3 == 1) ? "/a/" : "/a/b/";
    const std::string maxAge = (i % 5 == 0) ? "; max-age=0" : (i % 2 == 0) ? "; max-age=2" : "";
    manager.AddSetCookie(name + "=" + value + "; path=" + path + maxAge, "web.site.lan");
    manager.AddSetCookie2(name + "=" + value + "; Version=1; path=" + path + "; domain=.site.lan", "web.site.lan");
    // Moving the clock leaves expired cookies for the reader's purge to
    // free while this thread goes on adding.
    if (i % 7 == 0) clock.store(clock.load() + 1 / SecsPerDay);
    if (i % 50 == 0) manager.PurgeExpired();
  }
  done.store(true);
  reader.join();

  EXPECT_GT(headers.load(), 0);
  EXPECT_EQ(malformed.load(), 0);
  // The table and the collection agree: nothing filed twice, nothing lost.
  EXPECT_EQ(manager.CookieStore->FiledCount(), manager.CookieStore->Count());
  // 40 names, each for three paths and two domains.
  EXPECT_LE(manager.CookieStore->FiledCount(), 240);
}
