#include "tools/PixgetOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "core/IdResourceStrings.h"
#include "tools/PixgetErrors.h"

namespace {

[[noreturn]] void RaiseFileError(TIdMsg AText, const std::string& AName, int ACode) {
  throw EPixgetFileError(IdText(AText), {AName, SysErrorMessage(ACode)});
}

// The file a name leads to: a symbolic link is followed, so the link stays
// and its target is replaced.
std::string ResolvedTarget(const std::string& AName) {
  struct stat st {};
  if (::lstat(AName.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return AName;
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(AName.c_str(), nullptr), std::free);
  return resolved ? std::string(resolved.get()) : AName;
}

// A name no other file has yet, beside AName, hidden from directory
// listings while the download runs.
std::string TemporaryNameBeside(const std::string& AName, unsigned AAttempt) {
  const size_t slash = AName.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : AName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? AName : AName.substr(slash + 1);
  const auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  return dir + "." + base + ".pixget-" + std::to_string(::getpid()) + "-" + std::to_string(stamp % 1000000007ULL) +
         "-" + std::to_string(AAttempt);
}

}  // namespace

// ---------------------------------------------------------------------------
// TPixgetFd
// ---------------------------------------------------------------------------

TPixgetFd& TPixgetFd::operator=(TPixgetFd&& AOther) noexcept {
  if (this != &AOther) {
    Close();
    fd_ = std::exchange(AOther.fd_, -1);
  }
  return *this;
}

TPixgetFd::~TPixgetFd() { Close(); }

bool TPixgetFd::Close() {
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
      RaiseFileError(TIdMsg::PixgetCannotRead, AName, errno);
    }
    text.append(block, static_cast<size_t>(n));
  }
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
    const ssize_t n = ::write(fd_, data, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFileError(TIdMsg::PixgetCannotWrite, name_, errno);
    }
    data += n;
    left -= n;
  }
  position_ += Count;
  size_ = std::max(size_, position_);
  return Count;
}

void TPixgetFdStream::RaiseCannotResize() const { throw EStreamError(IdText(TIdMsg::PixgetCannotResize), {name_}); }

int64_t TPixgetFdStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? position_ : size_;
  const int64_t wanted = base + Offset;
  if (wanted == position_) return position_;
  if (kind_ != fkOwnFile || wanted < 0 || ::lseek(fd_, wanted, SEEK_SET) < 0)
    throw EStreamError(IdText(TIdMsg::PixgetCannotSeek), {name_});
  position_ = wanted;
  return position_;
}

void TPixgetFdStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) RaiseCannotResize();
  if (kind_ == fkSequential) {
    if (NewSize < position_) RaiseCannotResize();
    size_ = NewSize;
    return;
  }
  if (::ftruncate(fd_, NewSize) != 0) RaiseCannotResize();
  size_ = NewSize;
  if (position_ > size_) Seek(size_, TSeekOrigin::soBeginning);
}

// ---------------------------------------------------------------------------
// TPixgetOutputFile
// ---------------------------------------------------------------------------

TPixgetOutputFile::TPixgetOutputFile(const std::string& AFinalName) : final_name_(ResolvedTarget(AFinalName)) {
  struct stat st {};
  const bool exists = ::stat(final_name_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) RaiseFileError(TIdMsg::PixgetCannotCreate, AFinalName, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = TPixgetFd(::open(final_name_.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd_.Valid()) RaiseFileError(TIdMsg::PixgetCannotCreate, AFinalName, errno);
    stream_ = std::make_unique<TPixgetFdStream>(fd_.Get(), AFinalName, fkSequential);
    return;
  }
  OpenTemporary();
  // A file that is replaced keeps its permissions.
  if (exists) (void)::fchmod(fd_.Get(), st.st_mode & 07777);
  stream_ = std::make_unique<TPixgetFdStream>(fd_.Get(), AFinalName, fkOwnFile);
}

void TPixgetOutputFile::OpenTemporary() {
  constexpr unsigned kAttempts = 100;
  for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = TemporaryNameBeside(final_name_, attempt);
    fd_ = TPixgetFd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd_.Valid()) {
      temporary_name_ = name;
      return;
    }
    if (errno != EEXIST) RaiseFileError(TIdMsg::PixgetCannotCreate, final_name_, errno);
  }
  RaiseFileError(TIdMsg::PixgetCannotCreate, final_name_, EEXIST);
}

TPixgetOutputFile::~TPixgetOutputFile() {
  if (committed_) return;
  fd_.Close();
  if (!temporary_name_.empty()) ::unlink(temporary_name_.c_str());
}

void TPixgetOutputFile::Commit() {
  if (committed_) return;
  if (!fd_.Close()) RaiseFileError(TIdMsg::PixgetCannotWrite, final_name_, errno);
  if (!temporary_name_.empty() && ::rename(temporary_name_.c_str(), final_name_.c_str()) != 0)
    RaiseFileError(TIdMsg::PixgetCannotWrite, final_name_, errno);
  temporary_name_.clear();
  committed_ = true;
}
