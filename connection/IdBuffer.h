// The connection's byte buffers: a simple growable buffer that hands out and
// drops bytes from its front, and the managed input buffer whose front is
// dropped cheaply many times per received chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Streams.h"

class TIdSimpleBuffer;

// Called after ACount bytes were dropped from the front of ASender.
using TIdBufferConsumedEvent = std::function<void(TIdSimpleBuffer* ASender, int64_t ACount)>;

// A memory stream that can hand out and drop bytes from its front. Dropping
// moves the remaining bytes to the front, so it suits buffers that are
// dropped whole or in a few large pieces.
class TIdSimpleBuffer : public TMemoryStream {
public:
  explicit TIdSimpleBuffer(TIdBufferConsumedEvent AOnConsumed = nullptr);

  // Returns the first ACount bytes as text and drops them. Raises
  // EIdNotEnoughDataInBuffer (nothing changes) when ACount is negative or
  // larger than the buffered count.
  virtual std::string TakeText(int64_t ACount);
  // Drops the first ACount bytes, with the same check as TakeText. The
  // position keeps pointing at the byte it pointed at, or at the new front
  // when that byte was dropped.
  virtual void Discard(int64_t ACount);

  // Fixed at construction; may be empty.
  const TIdBufferConsumedEvent OnConsumed;

protected:
  // Raises EIdNotEnoughDataInBuffer unless 0 <= ACount <= Size().
  void CheckAvailable(int64_t ACount);
  void NotifyConsumed(int64_t ACount);
};

// The input buffer. Dropped bytes stay in memory as a consumed prefix that
// the stream's view hides: Size() counts the unconsumed bytes and position 0
// is the first of them. The prefix is moved away only once it reaches
// CompactThreshold bytes, so dropping from the front costs constant time.
//
// Invariant: 0 <= ConsumedBytes() < CompactThreshold after every operation.
class TIdManagedBuffer : public TIdSimpleBuffer {
public:
  static constexpr int32_t DefaultCompactThreshold = 32768;

  // AThreshold below 1 is taken as 1 (compact on every partial drop).
  explicit TIdManagedBuffer(TIdBufferConsumedEvent AOnConsumed = nullptr,
                            int32_t ACompactThreshold = DefaultCompactThreshold);

  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  // Sets the number of unconsumed bytes.
  void SetSize(int64_t NewSize) override;

  std::string TakeText(int64_t ACount) override;
  void Discard(int64_t ACount) override;

  // Address of the first unconsumed byte.
  char* DataStart() const { return static_cast<char*>(Memory()) + consumed_; }
  // Moves the unconsumed bytes to the start of the memory.
  void Compact();
  // Empties the buffer; sends no notification.
  void EmptyAll();

  // The memory stream's whole-content operations, on the unconsumed bytes.
  // Clear empties the buffer and releases its memory.
  void Clear();
  void SaveToStream(TStream& Stream);
  void LoadFromStream(TStream& Stream);

  int64_t ConsumedBytes() const { return consumed_; }
  const int32_t CompactThreshold;

private:
  int64_t PhysicalSize() { return TCustomMemoryStream::Size(); }

  int64_t consumed_ = 0;
};
