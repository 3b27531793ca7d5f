// The cookie store under concurrent use: one thread builds Cookie headers
// while another stores, replaces and purges cookies, and many threads that
// each do both share one manager. Meant to run under the sanitizers (and
// ThreadSanitizer), which report any unguarded access.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

TEST(CookieConcurrency, ManyThreadsShareOneManager) {
  TIdCookieManager manager(nullptr);
  std::atomic<double> clock{EncodeDate(2030, 6, 1)};
  manager.CookieStore->SetClock([&clock] { return clock.load(); });

  constexpr int Threads = 8;
  constexpr int Rounds = 300;
  std::atomic<int> malformed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      // Hosts of one domain, so that threads replace, delete and read each
      // other's cookies; a host of its own, whose table line comes and goes.
      const std::string shared = "h" + IntToStr(t % 3) + ".site.lan";
      const std::string own = "t" + IntToStr(t) + ".lan";
      for (int i = 0; i < Rounds; ++i) {
        const std::string name = "c" + IntToStr(i % 20);
        const std::string value = "v" + IntToStr(t * Rounds + i);
        const std::string path = (i % 2 == 0) ? "/" : "/a/";
        manager.AddSetCookie(name + "=" + value + "; path=" + path + "; domain=.site.lan", shared);
        manager.AddSetCookie2(name + "=" + value + "; Version=1", TIdURI("http://" + own + "/a/b"));
        if (i % 4 == 3) manager.AddSetCookie(name + "=; path=" + path + "; max-age=0", shared);
        if (i % 9 == 0) manager.AddSetCookie2(name + "=; Version=1; max-age=0", TIdURI("http://" + own + "/a/"));
        if (i % 11 == 0) clock.store(clock.load() + 1 / SecsPerDay);
        for (const std::string& host : {shared, own}) {
          const std::string header = manager.CookieHeaderFor(TIdURI("http://" + host + "/a/b"), false);
          if (!WellFormed(header)) malformed.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(malformed.load(), 0);
  EXPECT_EQ(manager.CookieStore->FiledCount(), manager.CookieStore->Count());
  // 20 names for two paths of the shared domain, and for one path of each
  // thread's own host; no table line without cookies.
  EXPECT_LE(manager.CookieStore->FiledCount(), 40 + 20 * Threads);
  TIdCookieTableLock lock(*manager.CookieStore, laRead);
  int filed = 0;
  for (int d = 0; d < lock.Table().Count(); ++d) {
    EXPECT_GT(lock.Table().ListAt(d)->Count(), 0) << lock.Table()[d];
    filed += lock.Table().ListAt(d)->Count();
  }
  EXPECT_EQ(filed, manager.CookieStore->Count());
}
