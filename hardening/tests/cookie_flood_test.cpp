// A flood of hosts that each set one cookie: the store keeps its limit, and
// its domain table keeps a line only for the domains that still have
// cookies, so memory stays flat however many hosts come and go.
#include <gtest/gtest.h>

#include <string>

#include "http/IdCookie.h"
#include "http/IdCookieManager.h"

namespace {

// Lines in the store's domain table.
int DomainLines(TIdCookieManager& AManager) {
  TIdCookieTableLock lock(*AManager.CookieStore, laRead);
  return lock.Table().Count();
}

std::string FloodHost(int AIndex) { return "h" + std::to_string(AIndex) + ".flood.test"; }

}  // namespace

TEST(CookieFlood, TheDomainTableShrinksWithTheStore) {
  constexpr int Hosts = 2 * TIdCookies::MaxCookies;
  TIdCookieManager manager(nullptr);

  for (int i = 0; i < Hosts; ++i) manager.AddSetCookie("id=" + std::to_string(i) + "; path=/", FloodHost(i));
  EXPECT_EQ(manager.CookieStore->FiledCount(), TIdCookies::MaxCookies);
  EXPECT_EQ(manager.CookieStore->Count(), TIdCookies::MaxCookies);
  EXPECT_EQ(DomainLines(manager), TIdCookies::MaxCookies);

  // A second wave of as many new hosts leaves the table as large as before.
  for (int i = Hosts; i < 2 * Hosts; ++i) manager.AddSetCookie("id=" + std::to_string(i) + "; path=/", FloodHost(i));
  EXPECT_EQ(manager.CookieStore->FiledCount(), TIdCookies::MaxCookies);
  EXPECT_EQ(DomainLines(manager), TIdCookies::MaxCookies);

  // The newest hosts are the ones kept.
  TIdURI newest("http://" + FloodHost(2 * Hosts - 1) + "/");
  EXPECT_EQ(manager.CookieHeaderFor(newest, false), "id=" + std::to_string(2 * Hosts - 1));
  TIdURI gone("http://" + FloodHost(0) + "/");
  EXPECT_EQ(manager.CookieHeaderFor(gone, false), "");

  // Hosts that delete their cookies take their lines with them.
  for (int i = 2 * Hosts - TIdCookies::MaxCookies; i < 2 * Hosts; ++i)
    manager.AddSetCookie("id=; path=/; max-age=0", FloodHost(i));
  EXPECT_EQ(manager.CookieStore->FiledCount(), 0);
  EXPECT_EQ(manager.CookieStore->Count(), 0);
  EXPECT_EQ(DomainLines(manager), 0);
}
