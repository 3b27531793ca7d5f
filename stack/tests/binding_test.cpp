// The run-time binding: loading at start-up, stub-then-resolve entries,
// errors before start-up and on failed loads, unloading.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/IdException.h"
#include "stack/IdWinsock2.h"
#include "stack/tests/StackTestSupport.h"

// In optimised builds the C library defines its byte-order calls as macros,
// which would swallow the binding's entries of the same names used here.
#undef htons
#undef ntohs
#undef htonl
#undef ntohl

namespace ws = IdWinsock2;
using stacktest::TBindingGuard;
using stacktest::TTestLoader;

namespace {

// Kept at namespace scope because CountingStartup is called through a plain function pointer and
// has no fixture to reach. SetUp resets both variables for each test.
int g_RealStartups = 0;
TTestLoader* g_Loader = nullptr;

// Stands in for the library's start-up: counts the call and forwards it to
// the real function that the loader looked up behind it.
int CountingStartup(uint16_t AVersion, ws::TWSAData* AData) {
  ++g_RealStartups;
  // The test loader stores the real address before it hands out the replacement, so the entry
  // exists by the time this runs. The at() call throws if the look-up never happened.
  auto* real = reinterpret_cast<int (*)(uint16_t, ws::TWSAData*)>(
      g_Loader->RealAddresses.at(PIXWS2_EXPORT_PREFIX "WSAStartup"));
  return real(AVersion, AData);
}

// Gives each test an unloaded binding whose loader counts its calls. The order of the members
// matters: guard is declared after loader, so it is destroyed first, and its final unload can
// still call Free on a living loader.
class BindingTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_RealStartups = 0;
    g_Loader = &loader;
    loader.Replacements[PIXWS2_EXPORT_PREFIX "WSAStartup"] = reinterpret_cast<void*>(&CountingStartup);
  }

  // Returns the start-up's error code. A load that fails shows up as an EIdWS2StubError instead,
  // which passes through to the test.
  int Startup(uint16_t AVersion = ws::RequestedVersion) {
    ws::TWSAData data{};
    return ws::WSAStartup(AVersion, &data);
  }

  TTestLoader loader;
  TBindingGuard guard{&loader};
};

std::string CallMessage(const std::string& AFunction, const std::string& ASystemText) {
  return "Error on call Winsock2 library function " + AFunction + ": " + ASystemText;
}

}  // namespace

TEST_F(BindingTest, CallBeforeStartUpFailsWithNotInitialisedAndChangesNothing) {
  try {
    ws::socket(2, 1, 0);
    FAIL() << "a call through an unloaded binding returned";
  } catch (const EIdWS2StubError& e) {
    EXPECT_EQ(e.Message(), CallMessage("socket", ws::Ws2SystemErrorText(10093)));
    EXPECT_EQ(e.SystemError, 10093);
    EXPECT_EQ(e.Heading, "Error on call Winsock2 library function socket");
    EXPECT_EQ(e.SystemErrorText, ws::Ws2SystemErrorText(10093));
    EXPECT_FALSE(e.SystemErrorText.empty());
  }
  // The failed call must leave no trace: the entry is still a stub, and the loader was asked
  // neither for the library nor for the export.
  EXPECT_TRUE(ws::Ws2EntryIsStub(ws::wiSocket));
  EXPECT_FALSE(ws::Ws2Loaded());
  EXPECT_EQ(loader.Loads, 0);
  EXPECT_EQ(loader.LookupsOf(PIXWS2_EXPORT_PREFIX "socket"), 0);
}

TEST_F(BindingTest, SecondStartUpDoesNotCallTheRealOneAgain) {
  EXPECT_EQ(Startup(), 0);
  EXPECT_EQ(Startup(), 0);
  EXPECT_EQ(g_RealStartups, 1);
  EXPECT_EQ(loader.Loads, 1);
}

TEST_F(BindingTest, FailedRealStartUpIsTriedAgainInsteadOfReportedAsSuccess) {
  // Version 0 reaches the real start-up, which refuses it with 10092. Only a success is
  // remembered, so the count goes 1, 2 for the refusals and 3 for the first valid request, while
  // the fourth call adds nothing.
  EXPECT_EQ(Startup(0x0000), PIXWSAVERNOTSUPPORTED);
  EXPECT_TRUE(ws::Ws2Loaded());  // the library stays loaded
  EXPECT_EQ(Startup(0x0000), PIXWSAVERNOTSUPPORTED);
  EXPECT_EQ(g_RealStartups, 2);
  EXPECT_EQ(Startup(), 0);
  EXPECT_EQ(Startup(), 0);
  EXPECT_EQ(g_RealStartups, 3);
  EXPECT_EQ(loader.Loads, 1);
}

TEST_F(BindingTest, EntriesResolveOnFirstCallOnlyAndOnce) {
  ASSERT_EQ(Startup(), 0);
  EXPECT_TRUE(ws::Ws2EntryIsStub(ws::wiHtons));
  // The swapped results assume a little-endian host. Two calls with one look-up show that the
  // first call replaced the stub with the resolved address.
  EXPECT_EQ(ws::htons(0x1234), 0x3412);
  EXPECT_EQ(ws::htons(0x0102), 0x0201);
  EXPECT_FALSE(ws::Ws2EntryIsStub(ws::wiHtons));
  EXPECT_EQ(loader.LookupsOf(PIXWS2_EXPORT_PREFIX "htons"), 1);
  EXPECT_EQ(loader.LookupsOf(PIXWS2_EXPORT_PREFIX "socket"), 0);
  EXPECT_TRUE(ws::Ws2EntryIsStub(ws::wiSocket));
}

TEST_F(BindingTest, UnloadRestoresEveryStubAndANewStartUpResolvesAfresh) {
  ASSERT_EQ(Startup(), 0);
  // Resolves two entries so that the unload has something to put back.
  ws::htons(1);
  ws::WSAGetLastError();
  ws::UnloadWs2();
  EXPECT_FALSE(ws::Ws2Loaded());
  EXPECT_EQ(loader.Frees, 1);
  for (int i = 0; i < ws::wiCount; ++i) EXPECT_TRUE(ws::Ws2EntryIsStub(i)) << ws::Ws2ExportName(i);
  EXPECT_THROW(ws::htons(1), EIdWS2StubError);

  ws::UnloadWs2();  // nothing loaded: nothing to free
  EXPECT_EQ(loader.Frees, 1);

  ASSERT_EQ(Startup(), 0);
  EXPECT_EQ(loader.Loads, 2);
  EXPECT_EQ(ws::htons(0x00FF), 0xFF00);
  // The loader's counts run on across unloads: one look-up before the unload and one after the new
  // start-up. The call that threw in between added none.
  EXPECT_EQ(loader.LookupsOf(PIXWS2_EXPORT_PREFIX "htons"), 2);
}

TEST_F(BindingTest, UnloadWithNothingLoadedDoesNothing) {
  // The guard has already unloaded the library, through the loader that was in place before this
  // one, so that free is not in this count.
  ws::UnloadWs2();
  ws::UnloadWs2();
  EXPECT_EQ(loader.Frees, 0);
  EXPECT_FALSE(ws::Ws2Loaded());
}

TEST_F(BindingTest, LoadFailureNamesTheLibraryAndALaterStartUpTriesAgain) {
  loader.FailLoad = true;
  try {
    Startup();
    FAIL() << "a refused load was not reported";
  } catch (const EIdWS2StubError& e) {
    // LastPath is recorded before the load is refused, so it holds the path that was tried.
    EXPECT_EQ(e.Message(), "Error on loading Winsock2 library (" + loader.LastPath + "): refused by the test");
    EXPECT_EQ(e.Heading, "Error on loading Winsock2 library (" + loader.LastPath + ")");
    EXPECT_EQ(e.SystemError, 2);
    EXPECT_EQ(e.SystemErrorText, "refused by the test");
  }
  EXPECT_FALSE(ws::Ws2Loaded());
  loader.FailLoad = false;
  EXPECT_EQ(Startup(), 0);
  EXPECT_TRUE(ws::Ws2Loaded());
}

TEST_F(BindingTest, ErrorWithoutASystemCodeIsTheHeadingAlone) {
  loader.FailLoad = true;
  // With code 0 the loader also leaves the text empty, and the message then ends without the colon
  // and reason.
  loader.LoadErrorCode = 0;
  try {
    Startup();
    FAIL() << "a refused load was not reported";
  } catch (const EIdWS2StubError& e) {
    const std::string heading = "Error on loading Winsock2 library (" + loader.LastPath + ")";
    EXPECT_EQ(e.Message(), heading);
    EXPECT_EQ(e.Heading, heading);
    EXPECT_EQ(e.SystemError, 0);
    EXPECT_EQ(e.SystemErrorText, "");
  }
  EXPECT_FALSE(ws::Ws2Loaded());
}

TEST_F(BindingTest, MissingLibraryFileIsReportedWithTheLoadersReason) {
  loader.Replacements.clear();
  ASSERT_EQ(setenv("PIXFETCH_WS2_LIBRARY", "/nonexistent/libpixws2.so", 1), 0);
  std::string message;
  try {
    ws::TWSAData data{};
    ws::WSAStartup(ws::RequestedVersion, &data);
  } catch (const EIdWS2StubError& e) {
    message = e.Message();
  }
  // Must come before the fixture is torn down: the guard's destructor starts the library again and
  // would otherwise look for the nonexistent file. If nothing was thrown, message is still empty
  // and the checks below fail.
  unsetenv("PIXFETCH_WS2_LIBRARY");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(message.rfind("Error on loading Winsock2 library (/nonexistent/libpixws2.so): ", 0), 0u) << message;
  EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  EXPECT_FALSE(ws::Ws2Loaded());
}

TEST_F(BindingTest, MissingExportRaisesTheCallErrorEveryTimeAndNeverCallsNull) {
  loader.Hidden.insert(PIXWS2_EXPORT_PREFIX "gethostname");
  ASSERT_EQ(Startup(), 0);
  char name[64];
  // The second round shows that a failed look-up leaves the stub in place, so a later call throws
  // again instead of jumping through a null address.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      ws::gethostname(name, sizeof name);
      FAIL() << "a call to a missing export returned";
    } catch (const EIdWS2StubError& e) {
      EXPECT_EQ(e.Message(), CallMessage("gethostname", "hidden by the test: " PIXWS2_EXPORT_PREFIX "gethostname"));
    }
    EXPECT_TRUE(ws::Ws2EntryIsStub(ws::wiGetHostName));
  }
}

TEST_F(BindingTest, LibraryRefusesCallsAfterItsLastCleanUp) {
  ASSERT_EQ(Startup(), 0);
  EXPECT_EQ(ws::WSACleanup(), 0);
  // One start-up allows one clean-up. The binding is still loaded here, so the refusal comes from
  // the library as a return value and last error 10093, not as an exception from a stub.
  EXPECT_EQ(ws::WSACleanup(), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), 10093);
  EXPECT_EQ(ws::socket(2, 1, 0), ws::INVALID_SOCKET);
  EXPECT_EQ(ws::WSAGetLastError(), 10093);
}

TEST_F(BindingTest, LibraryPathFollowsTheEnvironmentOverride) {
  const std::string found = ws::Ws2LibraryPath();
  EXPECT_NE(found.find("libpixws2.so"), std::string::npos);
  // Only the path is worked out and nothing is loaded, so the file need not exist.
  ASSERT_EQ(setenv("PIXFETCH_WS2_LIBRARY", "/opt/elsewhere/libpixws2.so", 1), 0);
  EXPECT_EQ(ws::Ws2LibraryPath(), "/opt/elsewhere/libpixws2.so");
  unsetenv("PIXFETCH_WS2_LIBRARY");
  EXPECT_EQ(ws::Ws2LibraryPath(), found);
}
