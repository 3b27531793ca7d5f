/*
 * A lock shared by readers or held by one writer, re-entrant for both. One mutex guards the shared
 * counts, a condition variable wakes waiters, and a per-thread map records each thread's own
 * reads. Queued writers hold back new readers.
 */
#include "platform/SyncObjs.h"

#include <unordered_map>

namespace {
// Read locks each thread holds, per synchroniser.
thread_local std::unordered_map<const void*, int> t_reads;
}  // namespace

TMultiReadExclusiveWriteSynchronizer::~TMultiReadExclusiveWriteSynchronizer() { t_reads.erase(this); }

int& TMultiReadExclusiveWriteSynchronizer::MyReads() { return t_reads[this]; }

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  std::unique_lock<std::mutex> lock(mutex_);
  int& mine = MyReads();
  const auto me = std::this_thread::get_id();
  // The writer may read under its own lock without waiting on itself. That read outlives EndWrite
  // if still open.
  if (write_depth_ > 0 && writer_ == me) {
    ++mine;
    ++readers_;
    return;
  }
  // A thread that already reads must not wait for a queued writer, which in
  // turn waits for that thread's read lock.
  changed_.wait(lock, [&] { return write_depth_ == 0 && (waiting_writers_ == 0 || mine > 0); });
  ++mine;
  ++readers_;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  std::lock_guard<std::mutex> lock(mutex_);
  int& mine = MyReads();
  // An unmatched call is ignored, keeping readers_ from falling below the reads really held.
  if (mine <= 0) return;
  --mine;
  --readers_;
  changed_.notify_all();
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto me = std::this_thread::get_id();
  if (write_depth_ > 0 && writer_ == me) {
    ++write_depth_;
    return;
  }
  ++waiting_writers_;
  int& mine = MyReads();
  // The thread's own reads are discounted: with mine 1 and readers_ 3, it waits for two other
  // reads to end.
  changed_.wait(lock, [&] { return write_depth_ == 0 && readers_ == mine; });
  --waiting_writers_;
  writer_ = me;
  write_depth_ = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (write_depth_ <= 0 || writer_ != std::this_thread::get_id()) return;
  if (--write_depth_ == 0) {
    writer_ = std::thread::id();
    changed_.notify_all();
  }
}
