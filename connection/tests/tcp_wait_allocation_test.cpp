// The readiness waits on a connection's one socket allocate nothing: the
// wait before a receive that has a time-out, with and without the
// responsiveness hook, and the wait for a connect under way. A connection
// whose every receive has a limit therefore pays no allocation per receive.
//
// This program replaces the global operator new and delete to count the
// allocations the calling thread makes while a count is open; everything is
// passed on to malloc and free.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <new>

#include "connection/IdAntiFreezeBase.h"
#include "connection/IdIOHandlerSocket.h"
#include "connection/IdTCPClient.h"
#include "connection/tests/TcpTestPeer.h"

namespace {

thread_local bool t_Counting = false;
thread_local int t_Allocations = 0;

void* Allocate(std::size_t ASize) {
  if (t_Counting) ++t_Allocations;
  if (void* p = std::malloc(ASize != 0 ? ASize : 1)) return p;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t ASize, std::align_val_t AAlignment) {
  if (t_Counting) ++t_Allocations;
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
TEST(WaitAllocation, CountingSeesAnAllocation) {
  TAllocationCount count;
  void* block = ::operator new(16);
  EXPECT_EQ(count.Count(), 1);
  ::operator delete(block);
}

TEST(WaitAllocation, ReadWaitsWithATimeOutAllocateNothingAndStillTimeOut) {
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

TEST(WaitAllocation, TheWaitForAConnectUnderWayAllocatesNothing) {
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
