// Owns: nothing; the byte rules of the answers the client reads and of the request targets it writes.
// May call: nothing beyond the standard library.
//
// The wire syntax the HTTP client holds a peer to and keeps itself: the
// status line, the lines of a received header block, and the bytes a
// request target may carry.
#pragma once

#include <string>
#include <string_view>

namespace IdHTTPSyntax {

// A status line of HTTP/1: "HTTP/1." and a digit, a space, a status code of
// three digits from 100 to 599, then the end of the line or a space and any
// reason phrase. Major version 1 with any minor one is what a 1.0 or 1.1
// connection can carry; "HTTP/2.0", "HTTP/01.1" or "HTTP/1.1 2000" are no
// such line. True with the code and the minor version.
bool ParseStatusLine(std::string_view ALine, int& VCode, int& VMinor);

// A byte of a token (RFC 9110 section 5.6.2): an ASCII letter or digit, or
// one of !#$%&'*+-.^_`|~.
bool IsTokenChar(char C);
// Whether AText is a token: a field name, a method, a scheme's name.
bool IsToken(std::string_view AText);

// Whether AName is the name of a field that says where a body ends.
bool IsFramingField(std::string_view AName);

// Judges the lines of one received header block, in order, before they are
// stored. A field line is a token, ":" and a value; a line that starts with
// a space or a tab continues the line above (obs-fold), which the header
// list reads joined by a space.
//
// Where a line says, or could be read by another parser to say, where the
// body ends, any fault refuses the answer: a malformed line whose bytes,
// blanks and control bytes left out, start with "Content-Length" or
// "Transfer-Encoding" (a blank before the colon, a CR or NUL in the name, a
// missing colon, a leading blank); a continuation of such a field; a value
// of one with a byte that is not visible ASCII, space or tab.
// Any other malformed line (no colon, an empty name, a name that is no
// token) is dropped: nothing reads it. A NUL or a bare CR in the value of
// any other field is made a space (RFC 9110 section 5.5).
class TIdFieldLineCheck {
public:
  enum TVerdict { fvKeep, fvDrop, fvRefuse };

  // The verdict on the next line of the block; fvKeep may have changed
  // VLine's NUL and CR bytes into spaces.
  TVerdict Judge(std::string& VLine);

private:
  TVerdict JudgeContinuation(std::string& VLine);
  TVerdict JudgeMalformed(std::string_view ALine);

  // What the last line that was not a continuation was.
  enum TAbove { abNothing, abField, abFramingField, abDropped };
  TAbove above_ = abNothing;
};

// ATarget, the path and query of a request target (or an absolute URI for
// a proxy), with every byte that RFC 3986 allows in neither written as
// %XX: controls, space, 8-bit bytes, '"', "#", "<", ">", "\", "^", "`",
// "{", "|", "}", and a "%" that does not start an escape. An escape that is one
// already stays as it is, so encoding an encoded target changes nothing.
std::string EncodeTarget(std::string_view ATarget);

// Whether AHost may stand as a host in a request: ASCII letters, digits
// and the bytes of a registered name, an IP literal or an escape ("-", ".",
// "_", "~", "!", "$", "&", "'", "(", ")", "*", "+", ",", ";", "=", "%", ":",
// "[", "]"). An "@", a blank, a control or an 8-bit byte is none of them.
bool IsHostText(std::string_view AHost);

}  // namespace IdHTTPSyntax
