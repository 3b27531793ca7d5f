// Locks: a recursive critical section, a multi-reader single-writer lock
// whose writer may re-enter, and scoped guards for both.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/Classes.h"

// A lock one thread holds at a time; the holder may enter it again.
class TCriticalSection : public TObject {
public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  // For std::lock_guard and friends.
  void lock() { Enter(); }
  void unlock() { Leave(); }

private:
  std::recursive_mutex mutex_;
};

// Holds a critical section for the life of the guard.
class TCriticalSectionGuard {
public:
  explicit TCriticalSectionGuard(TCriticalSection& ALock) : lock_(ALock) { lock_.Enter(); }
  ~TCriticalSectionGuard() { lock_.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

private:
  TCriticalSection& lock_;
};

// Many readers or one writer. The writing thread may take the write lock
// again and may read while it writes. A thread that holds only read locks may
// take the write lock when it is the only reader; otherwise it waits for the
// other readers. Waiting writers keep new readers out, so writers are not
// starved (a thread that already reads may still read again).
class TMultiReadExclusiveWriteSynchronizer : public TObject {
public:
  TMultiReadExclusiveWriteSynchronizer() = default;
  ~TMultiReadExclusiveWriteSynchronizer() override;

  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();

private:
  int& MyReads();

  std::mutex mutex_;
  std::condition_variable changed_;
  int readers_ = 0;  // read locks held by all threads
  int waiting_writers_ = 0;
  std::thread::id writer_;
  int write_depth_ = 0;
};

class TReadGuard {
public:
  explicit TReadGuard(TMultiReadExclusiveWriteSynchronizer& ALock) : lock_(ALock) { lock_.BeginRead(); }
  ~TReadGuard() { lock_.EndRead(); }
  TReadGuard(const TReadGuard&) = delete;
  TReadGuard& operator=(const TReadGuard&) = delete;

private:
  TMultiReadExclusiveWriteSynchronizer& lock_;
};

class TWriteGuard {
public:
  explicit TWriteGuard(TMultiReadExclusiveWriteSynchronizer& ALock) : lock_(ALock) { lock_.BeginWrite(); }
  ~TWriteGuard() { lock_.EndWrite(); }
  TWriteGuard(const TWriteGuard&) = delete;
  TWriteGuard& operator=(const TWriteGuard&) = delete;

private:
  TMultiReadExclusiveWriteSynchronizer& lock_;
};

// Stores Value in Target and returns what Target held before, atomically.
template <class T>
T InterlockedExchange(std::atomic<T>& Target, T Value) {
  return Target.exchange(Value);
}
