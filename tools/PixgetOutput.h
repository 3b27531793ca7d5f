// Where pixget writes: a byte stream over a file descriptor that also works
// on pipes, terminals and devices, and an output file that appears under
// its final name only once it is complete; and the one reader of a whole
// descriptor, for the request body and the cookie jar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/Streams.h"

// An owned file descriptor, closed when it goes.
class TPixgetFd {
public:
  TPixgetFd() = default;
  explicit TPixgetFd(int AFd) : fd_(AFd) {}
  TPixgetFd(TPixgetFd&& AOther) noexcept : fd_(std::exchange(AOther.fd_, -1)) {}
  TPixgetFd& operator=(TPixgetFd&& AOther) noexcept;
  TPixgetFd(const TPixgetFd&) = delete;
  TPixgetFd& operator=(const TPixgetFd&) = delete;
  ~TPixgetFd();

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Closes now and reports whether the system took every byte.
  bool Close();

private:
  int fd_ = -1;
};

// Everything AFd holds from where it stands to its end (a file, a pipe,
// standard input). Raises EPixgetFileError with the system's reason; AName
// names the source in the message.
std::string ReadAllFrom(int AFd, const std::string& AName);
// The whole of a file; raises EPixgetReadError when it cannot be read.
std::string ReadWholeFile(const std::string& AFileName);

// How a descriptor may be written: a regular file of pixget's own, whose
// position and size can be set as on any file stream; or any other
// destination (standard output, which may be a file opened for appending, a
// pipe, a terminal, a device), where bytes once written cannot be taken back.
enum TPixgetFdKind { fkOwnFile, fkSequential };

// A write-only stream over a descriptor it does not own. It counts its own
// position, so it works where the system cannot seek. On a sequential
// destination the position stays where writing left it, and the size is
// only a mark that may be set anywhere from the position on, as a reader
// that sizes its target before filling it and cuts it back to the position
// afterwards expects; anything else raises EStreamError.
class TPixgetFdStream : public TStream {
public:
  // AName names the destination in error messages.
  TPixgetFdStream(int AFd, std::string AName, TPixgetFdKind AKind);

  int64_t Read(void* Buffer, int64_t Count) override;
  // Writes all Count bytes or raises EPixgetFileError with the system's
  // reason.
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return size_; }
  void SetSize(int64_t NewSize) override;

  const std::string& Name() const { return name_; }

private:
  [[noreturn]] void RaiseCannotResize() const;

  int fd_;
  std::string name_;
  TPixgetFdKind kind_;
  int64_t position_ = 0;
  int64_t size_ = 0;
};

// One output file. A new file is written without a name in its directory
// (O_TMPFILE) and linked under its final name by Commit; a regular file
// that is replaced, or a new one where the file system makes no unnamed
// files, is written under a temporary name beside it and renamed over the
// final name; a device, pipe or other special file (/dev/null,
// /dev/stdout) is written directly. Without Commit the unnamed file goes
// with its descriptor and the temporary file is removed, so a failed
// download never leaves a half-written file under the final name.
//
// Every temporary file is listed in TPixgetTemporaryFiles while it exists,
// so an interrupted run can remove them all; an unnamed one needs no
// removing, even after a kill.
class TPixgetOutputFile {
public:
  // Raises EPixgetFileError when the file cannot be created. With AAppend
  // the file itself is written, after what it holds (a resumed download).
  explicit TPixgetOutputFile(const std::string& AFinalName, bool AAppend = false);
  ~TPixgetOutputFile();
  TPixgetOutputFile(const TPixgetOutputFile&) = delete;
  TPixgetOutputFile& operator=(const TPixgetOutputFile&) = delete;

  TStream& Stream() { return *stream_; }
  // Closes the file and gives it its final name; raises EPixgetFileError
  // when that fails.
  void Commit();
  // Empties a file of pixget's own for a new attempt; false when what was
  // written cannot be taken back (a device, an appended file).
  bool Restart();

private:
  void OpenTemporary();
  // Gives the unnamed file its final name, or a temporary one when a file
  // came under the final name meanwhile.
  void LinkUnnamed();

  std::string final_name_;
  std::string temporary_name_;  // empty when written directly or unnamed
  // A new file is made without a name (O_TMPFILE) where the file system
  // allows it, and linked under its final name by Commit.
  bool unnamed_ = false;
  // Linked under the final name by Commit, not renamed there.
  bool linked_ = false;
  TPixgetFd fd_;
  std::unique_ptr<TPixgetFdStream> stream_;
  bool committed_ = false;
};

// The temporary files of the whole process, for the one thread that
// removes them all when the process is interrupted. The removal waits for
// the renames under way and lets none start after it, so a file is either
// renamed to its final name or removed, never left behind; renames of
// parallel transfers do not wait for one another.
class TPixgetTemporaryFiles {
public:
  static void Add(const std::string& AName);
  static void Remove(const std::string& AName);
  // Renames a listed file to AFinal and takes it off the list; false (with
  // errno set) when the rename fails.
  static bool Rename(const std::string& AName, const std::string& AFinal);
  // Removes every listed file and ends the process with AExitCode, holding
  // the lock so that no rename can follow.
  [[noreturn]] static void RemoveAllAndExit(int AExitCode);
};

// Creates the folders of APath that do not exist yet (--create-dirs).
void CreateParentFolders(const std::string& APath);
