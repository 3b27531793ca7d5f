#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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
  m.SetPosition(20);  // past the end: the next write fills the gap
  m.WriteString("x");
  EXPECT_EQ(m.Size(), 21);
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

TEST(CriticalSection, IsRecursive) {
  TCriticalSection cs;
  TCriticalSectionGuard a(cs);
  TCriticalSectionGuard b(cs);  // the holder may enter again
  SUCCEED();
}

TEST(MultiReadExclusiveWrite, WriterReentersAndReadsWhileWriting) {
  TMultiReadExclusiveWriteSynchronizer sync;
  sync.BeginWrite();
  sync.BeginWrite();
  sync.BeginRead();
  sync.EndRead();
  sync.EndWrite();
  sync.EndWrite();
  // A lone reader may become the writer.
  sync.BeginRead();
  sync.BeginWrite();
  sync.EndWrite();
  sync.EndRead();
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
