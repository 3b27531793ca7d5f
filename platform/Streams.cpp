/*
 * Builds exact-count reads, writes and copying on the Read, Write and Seek of each stream kind,
 * and backs those with a memory block, a string or a POSIX descriptor. Read and Write may handle
 * fewer bytes than asked and return 0 when they get nowhere; ReadBuffer and WriteBuffer loop over
 * them and turn that 0 into an exception. A memory stream's address and size change together
 * through SetPointer, while capacity and position are kept separately. No locks are taken here, so
 * threads sharing a stream must serialise their calls.
 */
#include "platform/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------
// Base stream
// ---------------------------------------------------------------------------

int64_t TStream::Size() {
  // The size is found by seeking to the end, so the old position has to be saved first and
  // restored afterwards.
  const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return end;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  char* out = static_cast<char*>(Buffer);
  while (Count > 0) {
    const int64_t n = Read(out, Count);
    // Zero must end the loop too, or a stream at its end would spin forever. Bytes read before the
    // failure stay in Buffer and the position stays advanced.
    if (n <= 0) throw EReadError("Stream read error");
    out += n;
    Count -= n;
  }
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  const char* in = static_cast<const char*>(Buffer);
  while (Count > 0) {
    const int64_t n = Write(in, Count);
    if (n <= 0) throw EWriteError("Stream write error");
    in += n;
    Count -= n;
  }
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    // Rewinding comes first because the whole size becomes the count, and reading that many from a
    // later position would run out early.
    Source.SetPosition(0);
    Count = Source.Size();
  }
  constexpr int64_t kChunk = 64 * 1024;
  // The buffer is no larger than the copy needs, and at least one byte, so a negative Count never
  // becomes a huge size_t. Copying 100000 bytes takes one chunk of 65536 and one of 34464.
  std::vector<char> buffer(static_cast<size_t>(std::min(Count, kChunk) > 0 ? std::min(Count, kChunk) : 1));
  int64_t copied = 0;
  while (copied < Count) {
    const int64_t n = std::min<int64_t>(Count - copied, static_cast<int64_t>(buffer.size()));
    Source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    copied += n;
  }
  return copied;
}

// ---------------------------------------------------------------------------
// Memory streams
// ---------------------------------------------------------------------------

void TCustomMemoryStream::SetPointer(void* Ptr, int64_t Size) {
  // The position is left alone and the previous block is not freed; both are up to the caller.
  memory_ = static_cast<char*>(Ptr);
  size_ = Size;
}

int64_t TCustomMemoryStream::Read(void* Buffer, int64_t Count) {
  // Seek may leave the position past the end, so this test also keeps the subtraction below
  // positive.
  if (Count <= 0 || position_ >= size_) return 0;
  const int64_t n = std::min(Count, size_ - position_);
  std::memcpy(Buffer, memory_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case TSeekOrigin::soBeginning: position_ = Offset; break;
    case TSeekOrigin::soCurrent: position_ += Offset; break;
    case TSeekOrigin::soEnd: position_ = size_ + Offset; break;
  }
  // Only the lower bound is enforced. A position past the end is allowed, and TMemoryStream::Write
  // fills the resulting gap.
  if (position_ < 0) position_ = 0;
  return position_;
}

void TCustomMemoryStream::SaveToStream(TStream& Stream) {
  if (size_ > 0) Stream.WriteBuffer(memory_, size_);
}

void TCustomMemoryStream::SaveToFile(const std::string& FileName) {
  TFileStream file(FileName, fmCreate);
  SaveToStream(file);
}

// The base class never frees its block, so the owning subclass does.
TMemoryStream::~TMemoryStream() { std::free(Memory()); }

void TMemoryStream::Reserve(int64_t NewCapacity) {
  if (NewCapacity <= capacity_) return;
  // Grow geometrically so appending stays linear overall.
  int64_t target = std::max<int64_t>(NewCapacity, capacity_ + capacity_ / 2);
  // Rounds up to a multiple of 4096. With 4096 held and 5000 asked for, growth by half gives 6144,
  // which becomes 8192.
  target = (target + 0xFFF) & ~int64_t(0xFFF);
  void* p = std::realloc(Memory(), static_cast<size_t>(target));
  // A failed realloc leaves the old block valid, and neither pointer nor capacity has changed yet,
  // so the stream keeps its content.
  if (p == nullptr) throw EOutOfMemory("Out of memory while expanding memory stream");
  capacity_ = target;
  // realloc may move the block, so addresses taken earlier from Memory or AppendSpace are invalid
  // after growth.
  SetPointer(p, TCustomMemoryStream::Size());
}

char* TMemoryStream::AppendSpace(int64_t Count) {
  const int64_t size = TCustomMemoryStream::Size();
  Reserve(size + std::max<int64_t>(Count, 0));
  return static_cast<char*>(Memory()) + size;
}

void TMemoryStream::CommitAppend(int64_t Count) {
  // The count is limited to the room held: at size 100 and capacity 4096, committing 5000 ends at
  // 4096.
  const int64_t end = TCustomMemoryStream::Size() + std::clamp<int64_t>(Count, 0, capacity_ - TCustomMemoryStream::Size());
  SetPointer(Memory(), end);
  position_ = end;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const int64_t end = position_ + Count;
  const int64_t old = TCustomMemoryStream::Size();
  if (end > old) {
    // Growing comes before any use of Memory(), which may change here. With size 10, position 15
    // and Count 5, bytes 10 to 14 are zeroed and the size becomes 20.
    Reserve(end);
    // A write after a seek past the end leaves a gap, which reads as zeros
    // (as SetSize fills it), never as whatever the memory held.
    if (position_ > old) std::memset(static_cast<char*>(Memory()) + old, 0, static_cast<size_t>(position_ - old));
    SetPointer(Memory(), end);
  }
  std::memcpy(static_cast<char*>(Memory()) + position_, Buffer, static_cast<size_t>(Count));
  position_ = end;
  return Count;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  const int64_t old = TCustomMemoryStream::Size();
  Reserve(NewSize);
  // Shrinking keeps the block and its old bytes, and Reserve clears nothing, so the regained range
  // has to be zeroed here.
  if (NewSize > old) std::memset(static_cast<char*>(Memory()) + old, 0, static_cast<size_t>(NewSize - old));
  SetPointer(Memory(), NewSize);
  if (position_ > NewSize) position_ = NewSize;
}

void TMemoryStream::Clear() {
  std::free(Memory());
  SetPointer(nullptr, 0);
  // Capacity must drop to zero with the block, or the next Reserve would return early and leave a
  // null pointer to write through.
  capacity_ = 0;
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
  Stream.SetPosition(0);
  const int64_t n = Stream.Size();
  // Sizing first gives ReadBuffer a block of n bytes to fill; the previous content is overwritten
  // or cut off.
  SetSize(n);
  if (n > 0) Stream.ReadBuffer(Memory(), n);
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream file(FileName, fmOpenRead);
  LoadFromStream(file);
}

// ---------------------------------------------------------------------------
// String stream
// ---------------------------------------------------------------------------

int64_t TStringStream::Read(void* Buffer, int64_t Count) {
  const int64_t size = Size();
  if (Count <= 0 || position_ >= size) return 0;
  const int64_t n = std::min(Count, size - position_);
  std::memcpy(Buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TStringStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const int64_t end = position_ + Count;
  // Seek and SetSize keep the position within the string, so growth starts at or before the old
  // end and leaves no gap.
  if (end > Size()) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, Buffer, static_cast<size_t>(Count));
  position_ = end;
  return Count;
}

int64_t TStringStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case TSeekOrigin::soBeginning: position_ = Offset; break;
    case TSeekOrigin::soCurrent: position_ += Offset; break;
    case TSeekOrigin::soEnd: position_ = Size() + Offset; break;
  }
  // Unlike the memory streams, this one also clamps at the end; ReadString relies on that for its
  // clamp bounds and for substr.
  position_ = std::clamp<int64_t>(position_, 0, Size());
  return position_;
}

void TStringStream::SetSize(int64_t NewSize) {
  data_.resize(static_cast<size_t>(std::max<int64_t>(NewSize, 0)));
  if (position_ > Size()) position_ = Size();
}

std::string TStringStream::ReadString(int64_t Count) {
  const int64_t n = std::clamp<int64_t>(Count, 0, Size() - position_);
  std::string out = data_.substr(static_cast<size_t>(position_), static_cast<size_t>(n));
  position_ += n;
  return out;
}

// ---------------------------------------------------------------------------
// File stream
// ---------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& FileName, unsigned Mode) : file_name_(FileName) {
  // The whole value is compared, since the low two bits of fmCreate are zero and would otherwise
  // select read-only. An existing file is emptied.
  if (Mode == fmCreate) {
    fd_ = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw EFCreateError("Cannot create file \"%s\". %s", {FileName, SysErrorMessage(errno)});
    return;
  }
  int flags = O_CLOEXEC;
  switch (Mode & 3) {
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  fd_ = ::open(FileName.c_str(), flags);
  if (fd_ < 0) throw EFOpenError("Cannot open file \"%s\". %s", {FileName, SysErrorMessage(errno)});
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, Buffer, static_cast<size_t>(Count));
    if (n >= 0) return n;
    // A call interrupted by a signal is retried; other errors return 0, which ReadBuffer reports
    // as a read error.
    if (errno != EINTR) return 0;
  }
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  for (;;) {
    const ssize_t n = ::write(fd_, Buffer, static_cast<size_t>(Count));
    if (n >= 0) return n;
    if (errno != EINTR) return 0;
  }
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int whence = SEEK_SET;
  if (Origin == TSeekOrigin::soCurrent) whence = SEEK_CUR;
  if (Origin == TSeekOrigin::soEnd) whence = SEEK_END;
  const off_t r = ::lseek(fd_, static_cast<off_t>(Offset), whence);
  // On failure, as on a pipe, the result is -1 and the file offset does not move.
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void TFileStream::SetSize(int64_t NewSize) {
  if (::ftruncate(fd_, static_cast<off_t>(NewSize)) != 0) throw EStreamError("Cannot change the size of file \"%s\"", {file_name_});
  // ftruncate does not move the offset, so after shrinking it is pulled back to the new end.
  if (Position() > NewSize) SetPosition(NewSize);
}

bool FileExists(const std::string& FileName) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts, while a directory does not.
  return ::stat(FileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
