// Byte streams with 64-bit positions: the base stream, memory streams (own
// or caller memory), a string stream and a file stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Classes.h"

class EStreamError : public Exception {
public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EOutOfMemory : public Exception {
public:
  using Exception::Exception;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
  // Reads at most Count bytes; returns how many were read (0 at the end).
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Writes at most Count bytes; returns how many were written.
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Moves the position; returns the new position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t Value) { Seek(Value, TSeekOrigin::soBeginning); }
  virtual int64_t Size();
  // Streams that cannot change their size raise EStreamError.
  virtual void SetSize(int64_t NewSize);
  // Makes room for a stream of at least ACapacity bytes without changing its
  // size or content, so a long write does not grow it step by step. A
  // stream that has no such room (a file, a pipe, a device) ignores it.
  virtual void Reserve(int64_t /*ACapacity*/) {}

  // Read or write exactly Count bytes, or raise EReadError "Stream read
  // error" / EWriteError "Stream write error".
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  void WriteString(std::string_view S) { WriteBuffer(S.data(), static_cast<int64_t>(S.size())); }

  // Copies Count bytes from Source's position; Count 0 copies all of Source
  // from its start. Returns the count copied.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A stream over one block of memory. Reading and seeking work on the block;
// the subclass decides where the block comes from and whether writing grows it.
class TCustomMemoryStream : public TStream {
public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return size_; }

  void* Memory() const { return memory_; }
  void SaveToStream(TStream& Stream);
  void SaveToFile(const std::string& FileName);

protected:
  void SetPointer(void* Ptr, int64_t Size);
  int64_t position_ = 0;

private:
  char* memory_ = nullptr;
  int64_t size_ = 0;
};

// A memory stream that owns its block and grows when written. Its block
// bookkeeping works on the block's own size, never through the virtual Size(),
// so a subclass may present a view of part of the block.
class TMemoryStream : public TCustomMemoryStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;

  int64_t Write(const void* Buffer, int64_t Count) override;
  // Bytes added by growing the stream are zero.
  void SetSize(int64_t NewSize) override;
  void Clear();
  // The memory held for the stream's bytes: at least its size.
  int64_t Capacity() const { return capacity_; }
  // Holds memory for at least NewCapacity bytes, growing geometrically,
  // without changing the size or zero-filling anything: room for bytes that
  // are about to be written. Never shrinks the block.
  void Reserve(int64_t NewCapacity) override;
  // Room for Count more bytes after the last one, for a caller that fills
  // them in place (a receive, for instance): the address where they go. The
  // size does not change until CommitAppend.
  char* AppendSpace(int64_t Count);
  // Makes Count bytes written at AppendSpace's address part of the stream;
  // the position moves to the new end, as a write there would leave it.
  void CommitAppend(int64_t Count);
  void LoadFromStream(TStream& Stream);
  void LoadFromFile(const std::string& FileName);

private:
  int64_t capacity_ = 0;
};

// A stream whose bytes are a string.
class TStringStream : public TStream {
public:
  explicit TStringStream(std::string AString = std::string()) : data_(std::move(AString)) {}

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t NewSize) override;
  void Reserve(int64_t Capacity) override { data_.reserve(static_cast<size_t>(std::max<int64_t>(Capacity, 0))); }

  const std::string& DataString() const { return data_; }
  // Reads Count bytes (at most) from the position.
  std::string ReadString(int64_t Count);

private:
  std::string data_;
  int64_t position_ = 0;
};

// Open modes of a file stream.
enum TFileMode : unsigned {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmCreate = 0xFF00,
};

// A stream over a file. Opening raises EFOpenError "Cannot open file \"%s\".
// %s" and creation EFCreateError "Cannot create file \"%s\". %s".
class TFileStream : public TStream {
public:
  TFileStream(const std::string& FileName, unsigned Mode);
  ~TFileStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

  // The operating system's file descriptor.
  int Handle() const { return fd_; }
  const std::string& FileName() const { return file_name_; }

private:
  int fd_ = -1;
  std::string file_name_;
};

bool FileExists(const std::string& FileName);
