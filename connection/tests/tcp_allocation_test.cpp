// What a connection's steady work allocates. The readiness waits on its one
// socket allocate nothing: the wait before a receive that has a time-out,
// with and without the responsiveness hook, and the wait for a connect under
// way, so a connection whose every receive has a limit pays no allocation
// per receive. Buffered writes reuse their block, so a protocol that buffers
// every request's head allocates nothing for it after the first.
//
// This program counts the allocations the calling thread makes while a
// count is open. In plain builds it replaces the C library's malloc family,
// so every allocation is seen, operator new's and a memory stream's realloc
// alike; in sanitized builds, where the sanitizer owns malloc, it replaces
// the global operator new and delete instead.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>

#include "core/IdAntiFreezeBase.h"
#include "connection/IdIOHandlerSocket.h"
#include "connection/IdTCPClient.h"
#include "connection/tests/TcpTestPeer.h"

namespace {

thread_local bool t_Counting = false;
thread_local int t_Allocations = 0;

void CountAllocation() {
  if (t_Counting) ++t_Allocations;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define PIXFETCH_SANITIZER_OWNS_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PIXFETCH_SANITIZER_OWNS_MALLOC 1
#endif
#endif

#if defined(PIXFETCH_SANITIZER_OWNS_MALLOC)

namespace {

void* Allocate(std::size_t ASize) {
  CountAllocation();
  if (void* p = std::malloc(ASize != 0 ? ASize : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t ASize, std::align_val_t AAlignment) {
  CountAllocation();
  const auto alignment = static_cast<std::size_t>(AAlignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t size = (ASize + alignment - 1) / alignment * alignment;
  if (void* p = std::aligned_alloc(alignment, size != 0 ? size : alignment)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t ASize) { return Allocate(ASize); }
void* operator new[](std::size_t ASize) { return Allocate(ASize); }
void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept {
  try {
    return Allocate(ASize);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t ASize, const std::nothrow_t& ATag) noexcept { return operator new(ASize, ATag); }
void* operator new(std::size_t ASize, std::align_val_t AAlignment) { return AllocateAligned(ASize, AAlignment); }
void* operator new[](std::size_t ASize, std::align_val_t AAlignment) { return AllocateAligned(ASize, AAlignment); }
void operator delete(void* APointer) noexcept { std::free(APointer); }
void operator delete[](void* APointer) noexcept { std::free(APointer); }
void operator delete(void* APointer, std::size_t) noexcept { std::free(APointer); }
void operator delete[](void* APointer, std::size_t) noexcept { std::free(APointer); }
void operator delete(void* APointer, std::align_val_t) noexcept { std::free(APointer); }
void operator delete[](void* APointer, std::align_val_t) noexcept { std::free(APointer); }
void operator delete(void* APointer, std::size_t, std::align_val_t) noexcept { std::free(APointer); }
void operator delete[](void* APointer, std::size_t, std::align_val_t) noexcept { std::free(APointer); }

#else

#include "platform/tests/CountingMalloc.h"

#endif

using tcptest::PeerConnection;
using tcptest::ScriptedPeer;

namespace {

using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point AStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AStart).count();
}

// Counts this thread's allocations from construction to Count().
class TAllocationCount {
public:
  TAllocationCount() {
    t_Allocations = 0;
    t_Counting = true;
  }
  ~TAllocationCount() { t_Counting = false; }
  int Count() {
    t_Counting = false;
    return t_Allocations;
  }
};

class TCountingHook : public TIdAntiFreezeBase {
public:
  explicit TCountingHook(int32_t AIdleTimeOut) : TIdAntiFreezeBase(nullptr) { IdleTimeOut = AIdleTimeOut; }
  void ProcessPending() override { ++Calls; }
  int Calls = 0;
};

}  // namespace

// The count is honest: it sees an allocation when there is one (a direct
// call, which the compiler may not leave out as it may a new-expression).
TEST(SteadyAllocation, CountingSeesAnAllocation) {
  TAllocationCount count;
  void* block = ::operator new(16);
  EXPECT_EQ(count.Count(), 1);
  ::operator delete(block);
}

TEST(SteadyAllocation, ReadWaitsWithATimeOutAllocateNothingAndStillTimeOut) {
  ScriptedPeer peer([](PeerConnection& c) {
    if (c.ReceiveLine() == "go\r\n") c.Send("data\n");
    c.ReceiveUntilClose();
  });
  TIdTCPClient client(nullptr);
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.ReadTimeout = 100;
  client.OpenConnection();
  TIdIOHandlerSocket& handler = *client.SocketIOHandler();
  {
    const auto start = Clock::now();
    TAllocationCount count;
    EXPECT_FALSE(handler.WaitReadable(100));
    EXPECT_EQ(count.Count(), 0);
    EXPECT_GE(ElapsedMs(start), 95);
  }
  {
    // The hook cuts the wait into slices and gets a turn after each.
    TCountingHook hook(20);
    const auto start = Clock::now();
    TAllocationCount count;
    EXPECT_FALSE(handler.WaitReadable(100));
    EXPECT_EQ(count.Count(), 0);
    EXPECT_GE(ElapsedMs(start), 95);
    EXPECT_GE(hook.Calls, 4);
  }
  client.WriteLine("go");
  {
    TAllocationCount count;
    EXPECT_TRUE(handler.WaitReadable(5000));
    EXPECT_EQ(count.Count(), 0);
  }
  EXPECT_EQ(client.ReadLine(), "data");
  client.CloseConnection();
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST(SteadyAllocation, TheWaitForAConnectUnderWayAllocatesNothing) {
  ScriptedPeer peer([](PeerConnection& c) { c.ReceiveUntilClose(); });
  TIdTCPClient keepsTheStack(nullptr);
  TIdSocketHandle handle;
  handle.Allocate(Id_SOCK_STREAM, Id_IPPROTO_IP);
  handle.SetRemote("127.0.0.1", peer.Port());
  handle.SetBlocking(false);
  const int32_t result = handle.ConnectPeer(Id_PF_INET);
  if (result == Id_SOCKET_ERROR) {
    ASSERT_EQ(ActiveStack->LastStackError(), Id_WSAEWOULDBLOCK);
  }
  {
    TAllocationCount count;
    EXPECT_TRUE(handle.WaitConnectEnded(5000));
    EXPECT_EQ(count.Count(), 0);
  }
  EXPECT_EQ(handle.PendingError(), 0);
  handle.ShutAndClose();
  peer.Join();
}

TEST(SteadyAllocation, BufferedWritesAfterTheFirstReuseTheirBlock) {
  std::string received;
  ScriptedPeer peer([&](PeerConnection& c) { received = c.ReceiveUntilClose(); });
  TIdTCPClient client(nullptr);
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.OpenConnection();
  const std::string line(100, 'h');
  auto writeHead = [&] {
    client.BeginBufferedWrite(-1);
    for (int i = 0; i < 5; ++i) client.WriteText(line);
    client.EndBufferedWrite();
  };
  writeHead();  // makes the block
  {
    TAllocationCount count;
    writeHead();
    writeHead();
    EXPECT_EQ(count.Count(), 0);
  }
  EXPECT_EQ(client.PendingWrites(), nullptr);
  // A discarded buffered write leaves nothing behind for the next one.
  client.BeginBufferedWrite(-1);
  client.WriteText("dropped");
  client.DiscardBufferedWrite();
  client.EndBufferedWrite();
  writeHead();
  client.CloseConnection();
  peer.Join();
  EXPECT_EQ(received, std::string(4 * 5 * line.size(), 'h'));
}
