// A stream that counts what is written to it and keeps nothing, for
// transfers whose bytes matter only by their number (a benchmark's bodies, a
// test's multi-gigabyte download): its position and size are the bytes
// written so far.
#pragma once

#include "platform/Streams.h"

class TDiscardStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t Count) override {
    position_ += Count;
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    position_ = Origin == TSeekOrigin::soBeginning ? Offset : position_ + Offset;
    return position_;
  }
  int64_t Size() override { return position_; }
  // Presizing has nothing to reserve.
  void SetSize(int64_t) override {}

private:
  int64_t position_ = 0;
};
