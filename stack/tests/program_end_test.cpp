// Program end: the library is cleaned up once and released, in that order,
// after the last stack is gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "stack/IdStack.h"
#include "stack/IdWinsock2.h"
#include "stack/tests/StackTestSupport.h"

namespace ws = IdWinsock2;

namespace {

stacktest::TTestLoader* g_EndLoader = nullptr;
int g_Cleanups = 0;
bool g_LoadedAtCleanup = false;

int CountingCleanup() {
  ++g_Cleanups;
  g_LoadedAtCleanup = ws::Ws2Loaded();
  auto* real = reinterpret_cast<int (*)()>(g_EndLoader->RealAddresses.at(PIXWS2_EXPORT_PREFIX "WSACleanup"));
  return real();
}

// Registered before the stack exists, so it runs after the stack's own
// program-end work; the exit code tells the parent what it found.
void CheckAfterProgramEnd() {
  bool stubs = true;
  for (int i = 0; i < ws::wiCount; ++i) stubs = stubs && ws::Ws2EntryIsStub(i);
  const bool ok = g_Cleanups == 1 && g_LoadedAtCleanup && !ws::Ws2Loaded() && stubs && g_EndLoader->Frees == 1;
  _exit(ok ? 0 : 3);
}

void RunProgramWithOneStackLife() {
  static stacktest::TTestLoader loader;
  g_EndLoader = &loader;
  loader.Replacements[PIXWS2_EXPORT_PREFIX "WSACleanup"] = reinterpret_cast<void*>(&CountingCleanup);
  std::atexit(CheckAfterProgramEnd);
  ws::UnloadWs2();
  ws::SetWs2Loader(&loader);
  ActiveStack = MakeStack();
  ActiveStack.reset();
  ActiveStack = MakeStack();  // a second life starts nothing new
  ActiveStack.reset();
  std::exit(g_Cleanups == 0 ? 0 : 4);  // nothing is cleaned up before the end
}

}  // namespace

TEST(ProgramEndTest, LibraryIsCleanedUpOnceAndThenReleased) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunProgramWithOneStackLife(), ::testing::ExitedWithCode(0), "");
}
