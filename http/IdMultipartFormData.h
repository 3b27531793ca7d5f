// Owns: the parts of one multipart/form-data body: texts in memory, files by name only.
// May call: the file system (to size and read the files) and the message catalogue.
//
// A request body in the multipart/form-data format of HTML forms (RFC 7578):
// fields with text values and files, each a part under its own
// Content-Disposition, between boundary lines. The body is a stream the
// client sends as any other: its size is known before the first byte goes
// out, and the files are read piece by piece while it is sent, never loaded
// whole. Seeking back to the start sends it again, as a repeated request needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Streams.h"

class TIdMultipartFormDataStream : public TStream {
public:
  // ABoundary empty: one of 24 random hexadecimal digits after dashes.
  explicit TIdMultipartFormDataStream(std::string ABoundary = {});
  ~TIdMultipartFormDataStream() override;

  // A field with a text value; AContentType empty leaves the part without
  // a type (text/plain by the format's rule).
  void AddFormField(const std::string& AName, const std::string& AValue, const std::string& AContentType = {});
  // A file part: the file's contents under AFileName (empty: the last part
  // of APath), typed AContentType (empty: guessed from the name's
  // extension, application/octet-stream when unknown). The file is sized
  // now and read when its part is sent; raises EIdException when it cannot
  // be opened, and when the parts are read and it has changed its size.
  void AddFile(const std::string& AName, const std::string& APath, const std::string& AContentType = {},
               const std::string& AFileName = {});

  const std::string& Boundary() const { return boundary_; }
  // The request's Content-Type: "multipart/form-data; boundary=...".
  std::string RequestContentType() const;
  // The type the format gives a file of this name.
  static std::string ContentTypeForFile(const std::string& AFileName);

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;

private:
  // A piece of the body: text held here, or a file's bytes read from it.
  struct TSegment {
    std::string Text;
    std::string Path;
    int64_t Length = 0;
  };

  void AddText(std::string AText);
  // The text before a part's content; raises for a name a quote or line
  // break would end early.
  std::string PartHead(const std::string& AName, const std::string* AFileName, const std::string& AContentType) const;
  // The closing boundary follows the last part; a part added after the
  // body was sized or read goes before it.
  void EnsureTail();
  void CloseTail();
  int64_t ReadFile(const TSegment& ASegment, int64_t AOffset, char* ATarget, int64_t ACount);

  std::string boundary_;
  std::vector<TSegment> segments_;
  // Whether the last segment is the closing boundary.
  bool tail_added_ = false;
  int64_t size_ = 0;
  int64_t position_ = 0;
  // The file being read.
  std::unique_ptr<TFileStream> file_;
};
