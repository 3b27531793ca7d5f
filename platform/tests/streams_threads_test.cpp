#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Streams.h"
#include "platform/SyncObjs.h"
#include "platform/Threads.h"

namespace {

TEST(MemoryStream, GrowsKeepsBytesAndSeeks) {
  TMemoryStream m;
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);
  std::string data;
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(rng()));
  for (size_t off = 0; off < data.size(); off += 333)
    m.WriteBuffer(data.data() + off, static_cast<int64_t>(std::min<size_t>(333, data.size() - off)));
  EXPECT_EQ(m.Size(), 5000);
  EXPECT_EQ(std::memcmp(m.Memory(), data.data(), data.size()), 0);
  m.SetPosition(4990);
  char tail[32];
  EXPECT_EQ(m.Read(tail, 32), 10);
  EXPECT_EQ(m.Read(tail, 32), 0);
  EXPECT_THROW(m.ReadBuffer(tail, 1), EReadError);
  // Cutting back, as a redirect does with a caller's stream.
  m.SetSize(10);
  EXPECT_EQ(m.Size(), 10);
  EXPECT_EQ(m.Position(), 10);
  m.SetPosition(20);  // past the end: the next write fills the gap with zeros
  m.WriteString("x");
  EXPECT_EQ(m.Size(), 21);
  EXPECT_EQ(std::string(static_cast<const char*>(m.Memory()), 21), data.substr(0, 10) + std::string(10, '\0') + "x");
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
}

// Room for a long write changes neither size nor bytes; a stream without
// such room ignores the request.
TEST(MemoryStream, ReserveMakesRoomWithoutChangingTheStream) {
  TMemoryStream m;
  m.WriteString("abc");
  m.Reserve(1 << 20);
  EXPECT_GE(m.Capacity(), 1 << 20);
  EXPECT_EQ(m.Size(), 3);
  EXPECT_EQ(m.Position(), 3);
  EXPECT_EQ(std::string(static_cast<const char*>(m.Memory()), 3), "abc");

  TFileStream null("/dev/null", fmOpenWrite);
  EXPECT_NO_THROW(null.Reserve(1 << 20));
}

// Bytes filled in place after the end count once committed, never beyond
// the room that was made; a write within a reservation keeps the block.
TEST(MemoryStream, AppendInPlaceKeepsTheSizeUntilCommitted) {
  TMemoryStream in;
  in.WriteString("ab");
  in.SetPosition(0);
  char* room = in.AppendSpace(5);
  EXPECT_EQ(in.Size(), 2);
  std::memcpy(room, "cdefg", 5);
  in.CommitAppend(3);
  EXPECT_EQ(in.Size(), 5);
  EXPECT_EQ(in.Position(), 5);
  EXPECT_EQ(std::string(static_cast<const char*>(in.Memory()), 5), "abcde");
  in.AppendSpace(1);
  in.CommitAppend(in.Capacity() + 100);
  EXPECT_EQ(in.Size(), in.Capacity());

  TMemoryStream m;
  m.Reserve(100000);
  const void* block = m.Memory();
  m.WriteString(std::string(99000, 'w'));
  EXPECT_EQ(m.Memory(), block) << "a write within the reservation moved the block";
}

TEST(MemoryStream, PositionsAre64Bit) {
  TMemoryStream m;
  const int64_t far = (int64_t(1) << 33) + 5;
  EXPECT_EQ(m.Seek(far, TSeekOrigin::soBeginning), far);
  EXPECT_EQ(m.Position(), far);
  char c;
  EXPECT_EQ(m.Read(&c, 1), 0);
}

TEST(StringStream, ReadWriteAndCopy) {
  TStringStream s("hello world");
  EXPECT_EQ(s.ReadString(5), "hello");
  s.SetPosition(6);
  s.WriteString("there");
  EXPECT_EQ(s.DataString(), "hello there");
  TMemoryStream m;
  EXPECT_EQ(m.CopyFrom(s, 0), 11);  // 0 copies the whole source
  EXPECT_EQ(std::string(static_cast<char*>(m.Memory()), 11), "hello there");
  s.SetPosition(6);
  TStringStream part;
  part.CopyFrom(s, 5);
  EXPECT_EQ(part.DataString(), "there");
  s.SetPosition(10);
  EXPECT_THROW(part.CopyFrom(s, 5), EReadError);  // a short source is an error
}

TEST(FileStream, CreateWriteReopenAndErrors) {
  char path[] = "/tmp/pixfetch-stream-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    TFileStream f(path, fmCreate);
    f.WriteString("0123456789");
    EXPECT_EQ(f.Size(), 10);
  }
  {
    TFileStream f(path, fmOpenRead);
    f.SetPosition(4);
    char buf[3];
    f.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "456");
    EXPECT_GE(f.Handle(), 0);
  }
  TMemoryStream m;
  m.LoadFromFile(path);
  EXPECT_EQ(m.Size(), 10);
  EXPECT_TRUE(FileExists(path));
  std::remove(path);
  EXPECT_FALSE(FileExists(path));
  try {
    TFileStream f(path, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message().rfind(std::string("Cannot open file \"") + path + "\". ", 0), 0u) << e.Message();
  }
  EXPECT_THROW(TFileStream("/nonexistent-dir/x", fmCreate), EFCreateError);
}

// How long a thread that should get a lock may take to report back. Only an
// upper bound: a lock that works answers at once.
constexpr auto kLockAnswerLimit = std::chrono::seconds(30);

// Runs F on a thread of its own; the future is ready once F has returned. A
// thread stuck on a broken lock is left behind, so the test fails instead of
// hanging; F must therefore own what it uses (shared state, not references
// to the test's locals).
std::future<void> OnOwnThread(std::function<void()> F) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([F = std::move(F), done]() mutable {
    F();
    F = nullptr;  // what F holds goes before the test may end
    done->set_value();
  }).detach();
  return finished;
}

bool FinishesInTime(std::future<void> AFinished) {
  return AFinished.wait_for(kLockAnswerLimit) == std::future_status::ready;
}

// Whether another thread could take the section right now.
bool FreeForAnotherThread(TCriticalSection& ACs) {
  bool entered = false;
  std::thread other([&] {
    entered = ACs.TryEnter();
    if (entered) ACs.Leave();
  });
  other.join();
  return entered;
}

TEST(CriticalSection, IsRecursive) {
  struct TState {
    TCriticalSection Cs;
    bool HeldWhileNested = false, TryEnterByTheHolder = false, HeldAfterOneLeave = false;
  };
  auto state = std::make_shared<TState>();
  ASSERT_TRUE(FinishesInTime(OnOwnThread([state] {
    TCriticalSectionGuard outer(state->Cs);
    {
      // The holder enters again without waiting for itself.
      TCriticalSectionGuard inner(state->Cs);
      state->HeldWhileNested = !FreeForAnotherThread(state->Cs);
      state->TryEnterByTheHolder = state->Cs.TryEnter();
      if (state->TryEnterByTheHolder) state->Cs.Leave();
    }
    state->HeldAfterOneLeave = !FreeForAnotherThread(state->Cs);
  }))) << "the holder could not enter the section again";
  EXPECT_TRUE(state->HeldWhileNested);
  EXPECT_TRUE(state->TryEnterByTheHolder);
  EXPECT_TRUE(state->HeldAfterOneLeave) << "one leave of two released the section";
  // Left as often as entered, it is free again.
  EXPECT_TRUE(FreeForAnotherThread(state->Cs));
}

TEST(MultiReadExclusiveWrite, WriterReentersAndReadsWhileWriting) {
  struct TState {
    TMultiReadExclusiveWriteSynchronizer Sync;
    std::atomic<int> WriteDepth{0};
    std::atomic<int> DepthSeenByReader{-1};
    std::future<void> ReaderIn;
    std::atomic<bool> Upgraded{false};
    std::atomic<int> UpgradedSeenByReader{-1};
    std::future<void> SecondReaderIn;
  };
  auto state = std::make_shared<TState>();
  // A reader on another thread gets in only once the writer's outermost
  // write lock is gone. The pauses give a lock that let it in early the
  // chance to show it; they cannot make a working lock fail.
  ASSERT_TRUE(FinishesInTime(OnOwnThread([state] {
    state->Sync.BeginWrite();
    ++state->WriteDepth;
    state->Sync.BeginWrite();
    ++state->WriteDepth;
    state->Sync.BeginRead();
    state->Sync.EndRead();
    state->ReaderIn = OnOwnThread([state] {
      state->Sync.BeginRead();
      state->DepthSeenByReader = state->WriteDepth.load();
      state->Sync.EndRead();
    });
    state->Sync.EndWrite();
    --state->WriteDepth;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --state->WriteDepth;
    state->Sync.EndWrite();
  }))) << "the writer could not take the write lock again or read while writing";
  ASSERT_TRUE(FinishesInTime(std::move(state->ReaderIn))) << "the reader was kept out after the writer ended";
  EXPECT_EQ(state->DepthSeenByReader.load(), 0) << "a reader got in while the write lock was held";

  // A lone reader may become the writer, and keeps other readers out until
  // it has stopped writing.
  ASSERT_TRUE(FinishesInTime(OnOwnThread([state] {
    state->Sync.BeginRead();
    state->Sync.BeginWrite();
    state->Upgraded = true;
    state->SecondReaderIn = OnOwnThread([state] {
      state->Sync.BeginRead();
      state->UpgradedSeenByReader = state->Upgraded.load() ? 1 : 0;
      state->Sync.EndRead();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state->Upgraded = false;
    state->Sync.EndWrite();
    state->Sync.EndRead();
  }))) << "the lone reader could not take the write lock";
  ASSERT_TRUE(FinishesInTime(std::move(state->SecondReaderIn))) << "the reader was kept out after the writer ended";
  EXPECT_EQ(state->UpgradedSeenByReader.load(), 0) << "a reader got in while the upgraded write lock was held";
}

TEST(MultiReadExclusiveWrite, ReadersShareWritersExclude) {
  TMultiReadExclusiveWriteSynchronizer sync;
  std::atomic<int> readers{0}, max_readers{0}, writers{0};
  std::atomic<bool> overlap{false};
  int shared_value = 0;
  auto reader = [&] {
    for (int i = 0; i < 200; ++i) {
      TReadGuard g(sync);
      int now = ++readers;
      int prev = max_readers.load();
      while (now > prev && !max_readers.compare_exchange_weak(prev, now)) {
      }
      if (writers.load() != 0) overlap = true;
      volatile int v = shared_value;
      (void)v;
      std::this_thread::yield();
      --readers;
    }
  };
  auto writer = [&] {
    for (int i = 0; i < 200; ++i) {
      TWriteGuard g(sync);
      if (++writers != 1 || readers.load() != 0) overlap = true;
      ++shared_value;
      --writers;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(reader);
  for (int i = 0; i < 2; ++i) threads.emplace_back(writer);
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(shared_value, 400);
}

class CountingThread : public TThread {
public:
  ~CountingThread() override { WaitFor(); }
  std::atomic<int> loops{0};
  bool fail = false;

protected:
  void Execute() override {
    if (fail) throw EThread("boom");
    while (!Terminated()) {
      ++loops;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SetReturnValue(7);
  }
};

TEST(Thread, StartsSuspendedTerminatesAndWaits) {
  CountingThread t;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(t.loops.load(), 0);  // nothing runs before Start
  EXPECT_FALSE(t.Started());
  t.Start();
  EXPECT_THROW(t.Start(), EThread);
  while (t.loops.load() == 0) std::this_thread::yield();
  t.Terminate();
  EXPECT_EQ(t.WaitFor(), 7);
  EXPECT_TRUE(t.Finished());
  EXPECT_FALSE(t.FatalException());
}

TEST(Thread, EscapingExceptionIsKept) {
  CountingThread t;
  t.fail = true;
  t.Start();
  t.WaitFor();
  ASSERT_TRUE(t.FatalException());
  EXPECT_THROW(std::rethrow_exception(t.FatalException()), EThread);
  EXPECT_TRUE(IsMainThread());
  EXPECT_EQ(MainThreadID(), std::this_thread::get_id());
}

}  // namespace
