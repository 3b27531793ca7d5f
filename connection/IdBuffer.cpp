#include "connection/IdBuffer.h"

#include <algorithm>
#include <cstring>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"

namespace {

// An emptied input buffer keeps a block up to this size for the next chunks,
// so a connection that drains its buffer after every receive does not free
// and allocate memory each time; a larger block is released. Receives go
// straight into the block with room for a whole receive, so it holds a few
// receive sizes (32 KiB by default); this keeps receive sizes up to about
// 512 KiB without a new block per receive.
constexpr int64_t kRetainedCapacity = 1024 * 1024;

std::string TextOf(const char* AData, int64_t ACount) {
  if (ACount == 0) return std::string();
  return std::string(AData, static_cast<size_t>(ACount));
}

}  // namespace

// ---------------------------------------------------------------------------
// TIdSimpleBuffer
// ---------------------------------------------------------------------------

TIdSimpleBuffer::TIdSimpleBuffer(TIdBufferConsumedEvent AOnConsumed) : OnConsumed(std::move(AOnConsumed)) {}

void TIdSimpleBuffer::CheckAvailable(int64_t ACount) {
  if (ACount < 0 || ACount > Size()) throw EIdNotEnoughDataInBuffer(IdText(TIdMsg::NotEnoughDataInBuffer));
}

void TIdSimpleBuffer::NotifyConsumed(int64_t ACount) {
  if (OnConsumed) OnConsumed(this, ACount);
}

std::string TIdSimpleBuffer::TakeText(int64_t ACount) {
  CheckAvailable(ACount);
  std::string result = TextOf(static_cast<const char*>(Memory()), ACount);
  Discard(ACount);
  return result;
}

void TIdSimpleBuffer::Discard(int64_t ACount) {
  CheckAvailable(ACount);
  const int64_t size = Size();
  if (ACount == size) {
    Clear();
  } else if (ACount > 0) {
    char* memory = static_cast<char*>(Memory());
    std::memmove(memory, memory + ACount, static_cast<size_t>(size - ACount));
    position_ = std::max<int64_t>(position_ - ACount, 0);
    SetSize(size - ACount);
  }
  NotifyConsumed(ACount);
}

// ---------------------------------------------------------------------------
// TIdManagedBuffer
// ---------------------------------------------------------------------------

TIdManagedBuffer::TIdManagedBuffer(TIdBufferConsumedEvent AOnConsumed, int32_t ACompactThreshold)
    : TIdSimpleBuffer(std::move(AOnConsumed)), CompactThreshold(std::max<int32_t>(ACompactThreshold, 1)) {}

int64_t TIdManagedBuffer::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (Origin == TSeekOrigin::soBeginning) Offset += consumed_;
  TCustomMemoryStream::Seek(Offset, Origin);
  // The consumed prefix is not part of the stream.
  if (position_ < consumed_) position_ = consumed_;
  return position_ - consumed_;
}

int64_t TIdManagedBuffer::Size() { return PhysicalSize() - consumed_; }

void TIdManagedBuffer::SetSize(int64_t NewSize) {
  TMemoryStream::SetSize(consumed_ + std::max<int64_t>(NewSize, 0));
}

std::string TIdManagedBuffer::TakeText(int64_t ACount) {
  CheckAvailable(ACount);
  std::string result = TextOf(DataStart(), ACount);
  Discard(ACount);
  return result;
}

void TIdManagedBuffer::Discard(int64_t ACount) {
  CheckAvailable(ACount);
  if (ACount == Size()) {
    EmptyAll();
  } else {
    consumed_ += ACount;
    if (position_ < consumed_) position_ = consumed_;
    if (consumed_ >= CompactThreshold) Compact();
  }
  NotifyConsumed(ACount);
}

void TIdManagedBuffer::Compact() {
  if (consumed_ <= 0) return;
  const int64_t count = Size();
  const int64_t position = position_ - consumed_;
  if (count > 0) std::memmove(Memory(), DataStart(), static_cast<size_t>(count));
  consumed_ = 0;
  TMemoryStream::SetSize(count);
  position_ = std::clamp<int64_t>(position, 0, count);
}

void TIdManagedBuffer::EmptyAll() {
  consumed_ = 0;
  if (Capacity() <= kRetainedCapacity) {
    TMemoryStream::SetSize(0);
    position_ = 0;
  } else {
    Clear();
  }
}

void TIdManagedBuffer::Clear() {
  consumed_ = 0;
  TMemoryStream::Clear();
}

void TIdManagedBuffer::SaveToStream(TStream& Stream) {
  const int64_t count = Size();
  if (count > 0) Stream.WriteBuffer(DataStart(), count);
}

void TIdManagedBuffer::LoadFromStream(TStream& Stream) {
  EmptyAll();
  TMemoryStream::LoadFromStream(Stream);
}
