// Owns: where the framing of one chunked body stands between the bytes it was given.
// May call: the message catalogue.
//
// The framing of a chunked body (RFC 9112, section 7.1): each chunk's size
// line with its optional extensions, the line end after each chunk's data,
// the last chunk and the trailer section. It reads the caller's buffered
// bytes in place, byte by byte but only where framing stands, and never
// looks at chunk data: it says how many data bytes follow and the caller
// moves them. It goes on where it stopped when the bytes run out in the
// middle of a line, so the bytes may come in any pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TIdChunkedFraming {
public:
  // Longest size line (digits, extensions, blanks) accepted. Extensions are
  // skipped, never stored; the bound stops a peer that never ends the line.
  static constexpr int64_t MaxSizeLineBytes = 16 * 1024;

  // The trailer section is bounded as a header block is: at most
  // AMaxTrailerLines field lines and AMaxTrailerBytes bytes.
  TIdChunkedFraming(int AMaxTrailerLines, int64_t AMaxTrailerBytes)
      : max_trailer_lines_(AMaxTrailerLines), max_trailer_bytes_(AMaxTrailerBytes) {}

  // Reads framing from the ALength bytes at AData and returns how many it
  // took. It stops before chunk data (DataLeft() then counts the chunk's
  // bytes), after the empty line that ends the body (Complete()), or at the
  // end of the bytes. Raises EIdHTTPMessageError for a size line that is not
  // hex digits followed by optional blanks and ";name[=value]" extensions, a
  // chunk not followed by a line end, or a trailer beyond its bounds.
  size_t Read(const char* AData, size_t ALength);
  // Bytes of chunk data the caller takes before the framing goes on.
  int64_t DataLeft() const { return data_left_; }
  // The caller took ACount of the DataLeft() bytes.
  void TakeData(int64_t ACount);
  // The last chunk and the trailer section have been read.
  bool Complete() const { return state_ == TState::Complete; }

private:
  enum class TState : uint8_t {
    Size,            // the hex digits of a size line
    AfterSize,       // blanks after the digits or after an extension
    ExtensionStart,  // after ";": blanks, then a name
    ExtensionName,
    AfterName,       // blanks after a name: "=", ";" or the line end
    ValueStart,      // after "=": blanks, then a token or a quoted string
    TokenValue,
    QuotedValue,
    QuotedPair,      // the byte after a backslash in a quoted value
    SizeLineCR,      // a CR in the size line: only LF may follow
    Data,            // the caller's
    DataEnd,         // the line end after chunk data
    DataEndCR,       // its CR read: LF must follow
    TrailerLineStart,
    TrailerLineCR,   // a CR at the start of a trailer line
    TrailerLine,
    Complete,
  };

  static constexpr bool BlanksAllowed(TState AState) {
    return AState == TState::AfterSize || AState == TState::ExtensionStart || AState == TState::AfterName ||
           AState == TState::ValueStart;
  }
  // The framing almost every chunk has, the line end after its data and a
  // size line of hex digits alone, read in one step when all of it is in
  // [AFrom, AEnd): returns where the chunk's data starts, or null, having
  // read nothing, for any other framing.
  const char* ReadPlainFraming(const char* AFrom, const char* AEnd);
  // The size line ended at AAt (its LF): the data of a chunk follows, or the
  // trailer after the last chunk.
  void EndSizeLine(const char* ALineStart, const char* AAt);
  // Counts the size line's bytes from ALineStart to AAt into its length
  // (called before the state leaves the size line).
  void CountSizeLine(const char* ALineStart, const char* AAt);
  // Keeps the first bytes of a size line that the bytes of this call end in,
  // for the message if the line turns out bad.
  void HoldSizeLine(const char* ALineStart, const char* AEnd);
  // Raises the error of a bad size line: its bytes held from earlier calls,
  // then this call's from AFrom up to ATo, or up to and with the bad byte
  // at AAt.
  [[noreturn]] void RaiseInvalidSize(const char* ALineStart, const char* AAt) const;
  [[noreturn]] void RaiseSizeLine(const char* AFrom, const char* ATo) const;
  [[noreturn]] static void RaiseNoLineEnd();
  void CountTrailer(int64_t ABytes);

  const int max_trailer_lines_;
  const int64_t max_trailer_bytes_;
  TState state_ = TState::Size;
  bool digits_ = false;
  int64_t size_ = 0;
  int64_t data_left_ = 0;
  // Bytes of the current size line read by earlier calls, and the first of
  // them.
  int64_t size_line_bytes_ = 0;
  std::string held_;
  int trailer_lines_ = 0;
  int64_t trailer_bytes_ = 0;
};
