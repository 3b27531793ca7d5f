#include "tools/PixgetOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "core/IdResourceStrings.h"
#include "tools/PixgetErrors.h"

namespace {

// Takes the error code as a parameter, so errno is read at the call, before building the message
// can change it.
[[noreturn]] void RaiseFileError(TIdMsg AText, const std::string& AName, int ACode) {
  throw EPixgetFileError(IdText(AText), {AName, SysErrorMessage(ACode)});
}

// The file a name leads to: a symbolic link is followed, so the link stays
// and its target is replaced. VStat is what the name leads to; false when
// nothing is there. One look-up for a name that is no link: in a folder of
// thousands of downloads each look-up counts.
std::string ResolvedTarget(const std::string& AName, struct stat& VStat, bool& VExists) {
  VExists = ::lstat(AName.c_str(), &VStat) == 0;
  if (!VExists || !S_ISLNK(VStat.st_mode)) return AName;
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(AName.c_str(), nullptr), std::free);
  VExists = ::stat(AName.c_str(), &VStat) == 0;
  return resolved ? std::string(resolved.get()) : AName;
}

// A name no other file has yet, beside AName, hidden from directory
// listings while the download runs.
std::string TemporaryNameBeside(const std::string& AName, unsigned AAttempt) {
  // "out/a.jpg" splits into "out/" and "a.jpg". Keeping the directory lets the later rename stay
  // within one file system.
  const size_t slash = AName.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : AName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? AName : AName.substr(slash + 1);
  const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  return dir + "." + base + ".pixget-" + std::to_string(::getpid()) + "-" + std::to_string(stamp % 1000000007ULL) +
         "-" + std::to_string(AAttempt);
}

// An unnamed file in the folder of AName (O_TMPFILE), to be linked under
// the name once complete: no name stands for it before, and none is left
// by any end of the process, a kill included. -1 where the file system
// makes none, or without /proc, through which it is linked.
int OpenUnnamedBeside(const std::string& AName) {
  static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
  if (!proc) return -1;
  const size_t slash = AName.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : AName.substr(0, std::max<size_t>(slash, 1));
  return ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

std::string ProcPath(int AFd) { return "/proc/self/fd/" + std::to_string(AFd); }

}  // namespace

// ---------------------------------------------------------------------------
// TPixgetFd
// ---------------------------------------------------------------------------

TPixgetFd& TPixgetFd::operator=(TPixgetFd&& AOther) noexcept {
  if (this != &AOther) {
    Close();
    // The source is left with -1, so just one object closes the descriptor.
    fd_ = std::exchange(AOther.fd_, -1);
  }
  return *this;
}

TPixgetFd::~TPixgetFd() { Close(); }

bool TPixgetFd::Close() {
  // An empty holder counts as success, so closing twice does no harm.
  if (fd_ < 0) return true;
  // The descriptor is gone after close even when it reports an error.
  return ::close(std::exchange(fd_, -1)) == 0;
}

std::string ReadAllFrom(int AFd, const std::string& AName) {
  std::string text;
  char block[16384];
  for (;;) {
    const ssize_t n = ::read(AFd, block, sizeof block);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EPixgetReadError(IdText(TIdMsg::PixgetCannotRead), {AName, SysErrorMessage(errno)});
    }
    text.append(block, static_cast<size_t>(n));
  }
}

std::string ReadWholeFile(const std::string& AFileName) {
  TPixgetFd fd(::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) throw EPixgetReadError(IdText(TIdMsg::PixgetCannotRead), {AFileName, SysErrorMessage(errno)});
  return ReadAllFrom(fd.Get(), AFileName);
}

// ---------------------------------------------------------------------------
// TPixgetFdStream
// ---------------------------------------------------------------------------

TPixgetFdStream::TPixgetFdStream(int AFd, std::string AName, TPixgetFdKind AKind)
    : fd_(AFd), name_(std::move(AName)), kind_(AKind) {}

int64_t TPixgetFdStream::Read(void*, int64_t) { return 0; }

int64_t TPixgetFdStream::Write(const void* Buffer, int64_t Count) {
  const char* data = static_cast<const char*>(Buffer);
  for (int64_t left = Count; left > 0;) {
    // write may take part of the data: if 60 of 100 bytes go out, the next round sends the other
    // 40.
    const ssize_t n = ::write(fd_, data, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFileError(TIdMsg::PixgetCannotWrite, name_, errno);
    }
    data += n;
    left -= n;
  }
  position_ += Count;
  // After a seek back, overwriting earlier bytes must not shrink the size.
  size_ = std::max(size_, position_);
  return Count;
}

void TPixgetFdStream::RaiseCannotResize() const { throw EStreamError(IdText(TIdMsg::PixgetCannotResize), {name_}); }

int64_t TPixgetFdStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? position_ : size_;
  const int64_t wanted = base + Offset;
  // A seek to the current place succeeds for either kind, so a caller can ask for the position
  // even on a pipe.
  if (wanted == position_) return position_;
  // The order of the tests keeps lseek from running for a sequential target or a negative
  // position.
  if (kind_ != fkOwnFile || wanted < 0 || ::lseek(fd_, wanted, SEEK_SET) < 0)
    throw EStreamError(IdText(TIdMsg::PixgetCannotSeek), {name_});
  position_ = wanted;
  return position_;
}

void TPixgetFdStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) RaiseCannotResize();
  // Bytes already sent cannot be taken back. At position 500, a size of 1000 is just recorded,
  // while 100 is refused.
  if (kind_ == fkSequential) {
    if (NewSize < position_) RaiseCannotResize();
    size_ = NewSize;
    return;
  }
  if (::ftruncate(fd_, NewSize) != 0) RaiseCannotResize();
  size_ = NewSize;
  // ftruncate leaves the file offset alone; without this seek the next write would leave a gap of
  // zeros.
  if (position_ > size_) Seek(size_, TSeekOrigin::soBeginning);
}

// ---------------------------------------------------------------------------
// TPixgetOutputFile
// ---------------------------------------------------------------------------

TPixgetOutputFile::TPixgetOutputFile(const std::string& AFinalName, bool AAppend) {
  struct stat st {};
  bool exists = false;
  final_name_ = ResolvedTarget(AFinalName, st, exists);
  if (exists && S_ISDIR(st.st_mode)) RaiseFileError(TIdMsg::PixgetCannotCreate, AFinalName, EISDIR);
  if (AAppend || (exists && !S_ISREG(st.st_mode))) {
    const int flags = AAppend ? O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC : O_WRONLY | O_CLOEXEC;
    fd_ = TPixgetFd(::open(final_name_.c_str(), flags, 0666));
    if (!fd_.Valid()) RaiseFileError(TIdMsg::PixgetCannotCreate, AFinalName, errno);
    stream_ = std::make_unique<TPixgetFdStream>(fd_.Get(), AFinalName, fkSequential);
    return;
  }
  // A new file is made unnamed; one that is replaced is written under a
  // temporary name and renamed over it, which keeps its permissions.
  if (!exists) fd_ = TPixgetFd(OpenUnnamedBeside(final_name_));
  unnamed_ = fd_.Valid();
  if (!unnamed_) OpenTemporary();
  if (exists) (void)::fchmod(fd_.Get(), st.st_mode & 07777);
  stream_ = std::make_unique<TPixgetFdStream>(fd_.Get(), AFinalName, fkOwnFile);
}

namespace {

// The first free temporary name beside AFinal that AMake makes a file under
// (true), or fails on with errno set (false; EEXIST tries the next name).
// The name is listed before the file exists: an interruption between the
// two removes a name that is not there, which does no harm.
template <class MakeFn>
std::string ClaimTemporaryName(const std::string& AFinal, TIdMsg AText, MakeFn&& AMake) {
  constexpr unsigned kAttempts = 100;
  for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = TemporaryNameBeside(AFinal, attempt);
    TPixgetTemporaryFiles::Add(name);
    if (AMake(name)) return name;
    const int code = errno;
    TPixgetTemporaryFiles::Remove(name);
    if (code != EEXIST) RaiseFileError(AText, AFinal, code);
  }
  RaiseFileError(AText, AFinal, EEXIST);
}

}  // namespace

void TPixgetOutputFile::OpenTemporary() {
  temporary_name_ = ClaimTemporaryName(final_name_, TIdMsg::PixgetCannotCreate, [this](const std::string& AName) {
    fd_ = TPixgetFd(::open(AName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    return fd_.Valid();
  });
}

TPixgetOutputFile::~TPixgetOutputFile() {
  if (committed_) return;
  fd_.Close();
  if (!temporary_name_.empty()) TPixgetTemporaryFiles::Remove(temporary_name_);
}

void TPixgetOutputFile::LinkUnnamed() {
  const std::string path = ProcPath(fd_.Get());
  if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, final_name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    linked_ = true;
    return;
  }
  if (errno != EEXIST) RaiseFileError(TIdMsg::PixgetCannotWrite, final_name_, errno);
  // A file came under the name meanwhile: it is replaced as any other is,
  // through a temporary name.
  temporary_name_ = ClaimTemporaryName(final_name_, TIdMsg::PixgetCannotWrite, [&path](const std::string& AName) {
    return ::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, AName.c_str(), AT_SYMLINK_FOLLOW) == 0;
  });
}

void TPixgetOutputFile::Commit() {
  if (committed_) return;
  // An unnamed file goes away when it is closed: it is linked first.
  if (unnamed_) {
    LinkUnnamed();
    unnamed_ = false;
  }
  if (!fd_.Close()) {
    const int code = errno;
    if (linked_) ::unlink(final_name_.c_str());
    RaiseFileError(TIdMsg::PixgetCannotWrite, final_name_, code);
  }
  if (!temporary_name_.empty() && !TPixgetTemporaryFiles::Rename(temporary_name_, final_name_))
    RaiseFileError(TIdMsg::PixgetCannotWrite, final_name_, errno);
  temporary_name_.clear();
  committed_ = true;
}

bool TPixgetOutputFile::Restart() {
  if ((temporary_name_.empty() && !unnamed_) || !fd_.Valid()) return false;
  stream_->SetSize(0);
  stream_->Seek(0, TSeekOrigin::soBeginning);
  return true;
}

// ---------------------------------------------------------------------------
// TPixgetTemporaryFiles
// ---------------------------------------------------------------------------

namespace {

// The names, under a lock held only to change them; and a gate that every
// rename passes shared, so that renames of parallel transfers do not wait
// for one another, and that the interruption closes for good, so that no
// rename follows its removals.
struct TTemporaryList {
  std::mutex Lock;
  std::set<std::string> Names;
  std::shared_mutex Gate;
};

TTemporaryList& Temporaries() {
  // Never destroyed: the interrupting thread may use it while the process
  // ends.
  static TTemporaryList* list = new TTemporaryList;
  return *list;
}

}  // namespace

void TPixgetTemporaryFiles::Add(const std::string& AName) {
  TTemporaryList& list = Temporaries();
  std::lock_guard<std::mutex> hold(list.Lock);
  list.Names.insert(AName);
}

void TPixgetTemporaryFiles::Remove(const std::string& AName) {
  TTemporaryList& list = Temporaries();
  // An interruption in between removes it once more, which does no harm.
  ::unlink(AName.c_str());
  std::lock_guard<std::mutex> hold(list.Lock);
  list.Names.erase(AName);
}

bool TPixgetTemporaryFiles::Rename(const std::string& AName, const std::string& AFinal) {
  TTemporaryList& list = Temporaries();
  std::shared_lock<std::shared_mutex> pass(list.Gate);
  if (::rename(AName.c_str(), AFinal.c_str()) != 0) return false;
  std::lock_guard<std::mutex> hold(list.Lock);
  list.Names.erase(AName);
  return true;
}

void TPixgetTemporaryFiles::RemoveAllAndExit(int AExitCode) {
  TTemporaryList& list = Temporaries();
  // Waits for the renames under way; none starts after.
  list.Gate.lock();
  list.Lock.lock();
  for (const std::string& name : list.Names) ::unlink(name.c_str());
  ::_exit(AExitCode);
}

void CreateParentFolders(const std::string& APath) {
  for (size_t slash = APath.find('/', 1); slash != std::string::npos; slash = APath.find('/', slash + 1)) {
    const std::string folder = APath.substr(0, slash);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) RaiseFileError(TIdMsg::PixgetCannotCreate, folder, errno);
  }
}
