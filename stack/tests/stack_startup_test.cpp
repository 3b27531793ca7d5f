// The first stack of a process starts the socket library. A start-up that
// fails leaves the library unstarted so that the next stack tries again; a
// library that cannot be loaded reports the binding's own error. Each case
// runs in a fresh process, where no stack has started the library yet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/IdException.h"
#include "stack/IdStackWindows.h"
#include "stack/IdWinsock2.h"
#include "stack/tests/StackTestSupport.h"

namespace ws = IdWinsock2;

namespace {

stacktest::TTestLoader* g_StartupLoader = nullptr;
int g_StartupCalls = 0;
int g_StartupsToFail = 0;
constexpr int kSystemNotReady = 10091;  // what a start-up reports when it cannot start

// Stands in for the library's start-up: fails as often as the test asks,
// then forwards to the real one.
int ScriptedStartup(uint16_t AVersion, ws::TWSAData* AData) {
  ++g_StartupCalls;
  if (g_StartupsToFail > 0) {
    --g_StartupsToFail;
    return kSystemNotReady;
  }
  auto* real = reinterpret_cast<int (*)(uint16_t, ws::TWSAData*)>(
      g_StartupLoader->RealAddresses.at(PIXWS2_EXPORT_PREFIX "WSAStartup"));
  return real(AVersion, AData);
}

stacktest::TTestLoader& FreshBinding() {
  static stacktest::TTestLoader loader;
  g_StartupLoader = &loader;
  loader.Replacements[PIXWS2_EXPORT_PREFIX "WSAStartup"] = reinterpret_cast<void*>(&ScriptedStartup);
  ws::UnloadWs2();
  ws::SetWs2Loader(&loader);
  return loader;
}

// Each step's failure ends the process with its own code, so a failed
// expectation names the step.
[[noreturn]] void Fail(int ACode) { std::exit(ACode); }

void RunFailedStartUpThenRetry() {
  FreshBinding();
  if (WinsockStarted()) Fail(10);
  g_StartupsToFail = 1;
  try {
    TIdStackWindows stack;
    Fail(11);  // a failed start-up made a stack
  } catch (const EIdStackInitializationFailed& e) {
    if (e.Message() != "Winsock Initialization Error.") Fail(12);
  }
  if (WinsockStarted() || g_StartupCalls != 1) Fail(13);
  { TIdStackWindows stack; }  // the next stack tries again, and succeeds
  if (!WinsockStarted() || g_StartupCalls != 2) Fail(14);
  { TIdStackWindows stack; }  // and later ones start nothing
  if (g_StartupCalls != 2) Fail(15);
  std::exit(0);
}

void RunLoadFailurePassesOutOfTheConstructor() {
  stacktest::TTestLoader& loader = FreshBinding();
  loader.FailLoad = true;
  try {
    TIdStackWindows stack;
    Fail(20);
  } catch (const EIdStackInitializationFailed&) {
    Fail(21);  // the binding's error must not be replaced
  } catch (const EIdWS2StubError& e) {
    if (e.Message().rfind("Error on loading Winsock2 library (", 0) != 0) Fail(22);
  }
  if (WinsockStarted() || g_StartupCalls != 0) Fail(23);
  loader.FailLoad = false;
  { TIdStackWindows stack; }
  if (!WinsockStarted() || g_StartupCalls != 1) Fail(24);
  std::exit(0);
}

}  // namespace

TEST(StackStartUpTest, FailedStartUpRaisesAndTheNextStackTriesAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunFailedStartUpThenRetry(), ::testing::ExitedWithCode(0), "");
}

TEST(StackStartUpTest, LibraryThatCannotBeLoadedReportsTheBindingsError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunLoadFailurePassesOutOfTheConstructor(), ::testing::ExitedWithCode(0), "");
}
