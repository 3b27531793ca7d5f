/*
 * Serves a multipart/form-data body as a read-only, seekable stream without holding file contents
 * in memory. Each added part becomes segments, either text or the path and length of a file, and
 * size_ keeps their running total. Size, Read and Seek first append the closing boundary line, and
 * adding another part takes it off again, so parts may still follow a call to Size. A file is
 * measured when it is added but opened only when Read reaches it, so it must stay in place until
 * then.
 */
#include "http/IdMultipartFormData.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "text/IdGlobal.h"

namespace {

constexpr const char* kCRLF = "\r\n";

// Gives 24 dashes and 24 hex digits, 48 characters in all; the 96 random bits make it improbable
// that a part's content holds the same text.
std::string RandomBoundary() {
  static const char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string boundary(24, '-');
  for (int i = 0; i < 24; ++i) boundary += kHex[random() & 0x0F];
  return boundary;
}

// A quoted name cannot hold a quote or a line break: either would end the
// parameter, or the head, early.
void CheckQuotable(const std::string& AText) {
  // The explicit length of 4 keeps the NUL in the set; built from the bare literal, the string
  // would end before it.
  if (AText.find_first_of(std::string("\"\r\n\0", 4)) != std::string::npos)
    throw EIdException(IdText(TIdMsg::HTTPFormBadName), {AText});
}

int64_t FileSize(const std::string& APath) {
  struct stat st {};
  if (::stat(APath.c_str(), &st) != 0) throw EIdException(IdText(TIdMsg::HTTPFormFileFailed), {APath, SysErrorMessage(errno)});
  // A directory or pipe has no st_size that tells how many bytes a read will give. stat succeeded
  // here, so errno says nothing and EINVAL stands in for it.
  if (!S_ISREG(st.st_mode)) throw EIdException(IdText(TIdMsg::HTTPFormFileFailed), {APath, SysErrorMessage(EINVAL)});
  return static_cast<int64_t>(st.st_size);
}

}  // namespace

TIdMultipartFormDataStream::TIdMultipartFormDataStream(std::string ABoundary)
    : boundary_(ABoundary.empty() ? RandomBoundary() : std::move(ABoundary)) {}

TIdMultipartFormDataStream::~TIdMultipartFormDataStream() = default;

// Part heads copy boundary_ when they are added, so it must stay the same from the first part on
// for this header to match the body.
std::string TIdMultipartFormDataStream::RequestContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

std::string TIdMultipartFormDataStream::ContentTypeForFile(const std::string& AFileName) {
  struct TKnown {
    const char* Extension;
    const char* Type;
  };
  static constexpr TKnown kKnown[] = {
      {".gif", "image/gif"},       {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
      {".png", "image/png"},       {".svg", "image/svg+xml"},   {".txt", "text/plain"},
      {".htm", "text/html"},       {".html", "text/html"},      {".pdf", "application/pdf"},
      {".xml", "application/xml"}, {".json", "application/json"},
  };
  // The name is compared in lower case and with the dot, so "PHOTO.JPG" gives image/jpeg while
  // "myjpg" falls through to the default.
  for (const TKnown& known : kKnown)
    if (LowerCase(AFileName).ends_with(known.Extension)) return known.Type;
  return "application/octet-stream";
}

std::string TIdMultipartFormDataStream::PartHead(const std::string& AName, const std::string* AFileName,
                                                 const std::string& AContentType) const {
  CheckQuotable(AName);
  std::string head = "--" + boundary_ + kCRLF + "Content-Disposition: form-data; name=\"" + AName + "\"";
  if (AFileName != nullptr) {
    CheckQuotable(*AFileName);
    head += "; filename=\"" + *AFileName + "\"";
  }
  head += kCRLF;
  if (!AContentType.empty()) {
    // The type stands outside quotes, so a quote is allowed in it, as in charset="utf-8"; only
    // bytes that would break the header line are refused.
    if (AContentType.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      throw EIdException(IdText(TIdMsg::HTTPFormBadName), {AContentType});
    head += "Content-Type: " + AContentType + kCRLF;
  }
  // This second line break makes the empty line that separates the head from the content.
  return head + kCRLF;
}

void TIdMultipartFormDataStream::AddText(std::string AText) {
  // Counted before the move, which leaves AText with an unspecified length.
  size_ += static_cast<int64_t>(AText.size());
  segments_.push_back({std::move(AText), {}, 0});
}

void TIdMultipartFormDataStream::AddFormField(const std::string& AName, const std::string& AValue,
                                              const std::string& AContentType) {
  CloseTail();
  AddText(PartHead(AName, nullptr, AContentType) + AValue + kCRLF);
}

void TIdMultipartFormDataStream::AddFile(const std::string& AName, const std::string& APath,
                                         const std::string& AContentType, const std::string& AFileName) {
  CloseTail();
  // For "/tmp/a.txt" this gives "a.txt"; without a slash rfind returns npos, npos + 1 wraps to 0
  // and the whole path is the name.
  const std::string name = AFileName.empty() ? APath.substr(APath.rfind('/') + 1) : AFileName;
  // FileSize and PartHead can both throw, and both run before the first segment is stored, so a
  // refused file leaves no half part behind.
  const int64_t length = FileSize(APath);
  AddText(PartHead(AName, &name, AContentType.empty() ? ContentTypeForFile(name) : AContentType));
  segments_.push_back({{}, APath, length});
  // AddText counts only text, so the file's length is added by hand.
  size_ += length;
  AddText(kCRLF);
}

void TIdMultipartFormDataStream::EnsureTail() {
  if (tail_added_) return;
  AddText("--" + boundary_ + "--" + kCRLF);
  tail_added_ = true;
}

void TIdMultipartFormDataStream::CloseTail() {
  if (!tail_added_) return;
  // Relies on the tail being the last segment, which is why parts are added only after this call.
  // With a 48-character boundary it takes off 54 bytes.
  size_ -= static_cast<int64_t>(segments_.back().Text.size());
  segments_.pop_back();
  tail_added_ = false;
}

int64_t TIdMultipartFormDataStream::Size() {
  EnsureTail();
  return size_;
}

// Gives fewer than Count bytes only at the end of the body. With segments of 100 and 50 bytes,
// position 90 and Count 30, it copies 10 bytes from offset 90 of the first, then 20 from offset 0
// of the second.
int64_t TIdMultipartFormDataStream::Read(void* Buffer, int64_t Count) {
  EnsureTail();
  char* target = static_cast<char*>(Buffer);
  int64_t done = 0;
  // Walks the segments from the start to the one holding the position: a
  // body has a few of them, and each read moves on from the last one.
  int64_t start = 0;
  for (size_t i = 0; i < segments_.size() && done < Count; ++i) {
    const TSegment& segment = segments_[i];
    const int64_t length = segment.Path.empty() ? static_cast<int64_t>(segment.Text.size()) : segment.Length;
    const int64_t end = start + length;
    // Passes over segments that end at or before the position, and with them empty files, which
    // are thus never opened.
    if (position_ < end) {
      const int64_t offset = position_ - start;
      const int64_t n = std::min(Count - done, end - position_);
      if (segment.Path.empty()) {
        std::copy_n(segment.Text.data() + offset, n, target + done);
      } else {
        // Size has already counted these bytes, so a file that has become shorter must fail here;
        // going on would move every later part forward.
        if (ReadFile(segment, offset, target + done, n) != n)
          throw EIdException(IdText(TIdMsg::HTTPFormFileFailed), {segment.Path, "the file changed its size"});
      }
      done += n;
      position_ += n;
    }
    start = end;
  }
  return done;
}

int64_t TIdMultipartFormDataStream::ReadFile(const TSegment& ASegment, int64_t AOffset, char* ATarget, int64_t ACount) {
  // One file stays open between calls, so reading a large file in small pieces opens it once.
  if (!file_ || file_->FileName() != ASegment.Path) {
    file_.reset();
    try {
      file_ = std::make_unique<TFileStream>(ASegment.Path, fmOpenRead);
    } catch (const Exception& e) {
      throw EIdException(IdText(TIdMsg::HTTPFormFileFailed), {ASegment.Path, e.Message()});
    }
  }
  // Reads in sequence need no seek; it matters after a Seek on this stream, or when the same path
  // was added twice in a row.
  if (file_->Position() != AOffset) file_->Seek(AOffset, TSeekOrigin::soBeginning);
  int64_t got = 0;
  // A single read may return less than asked, so it repeats until the count is reached or the file
  // ends; the caller judges a short result.
  while (got < ACount) {
    const int64_t n = file_->Read(ATarget + got, ACount - got);
    if (n <= 0) break;
    got += n;
  }
  return got;
}

int64_t TIdMultipartFormDataStream::Write(const void*, int64_t) {
  throw EStreamError(IdText(TIdMsg::HTTPFormNotWritable));
}

int64_t TIdMultipartFormDataStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // The tail must be in place first, or soEnd and the upper bound would leave out the closing
  // line.
  EnsureTail();
  const int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? position_ : size_;
  // A target outside the body is clamped, not refused: at position 150 of 200, moving by 100 gives
  // 200.
  position_ = std::clamp<int64_t>(base + Offset, 0, size_);
  return position_;
}
