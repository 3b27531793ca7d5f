// String, date and address helpers shared by the protocol code: substring
// search, token cutting, backward and in-memory search, word-list lookup,
// internet dates with zone offsets, IPv4 and host-name tests, URL path
// merging, line wrapping, a read-only stream over caller memory and a few
// system wrappers.
//
// Strings are 8-bit; positions are 1-based with 0 meaning "not found", list
// indexes are 0-based with -1 meaning "not found".
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/Streams.h"
#include "platform/SysUtils.h"

// ---------------------------------------------------------------------------
// Searching and cutting
// ---------------------------------------------------------------------------

using TIdPosFunction = int (*)(std::string_view Sub, std::string_view Text);

// Position of the first Sub in Text compared byte by byte, or 0. An empty
// Sub is never found.
int BytePos(std::string_view Sub, std::string_view Text);

// The forward substring search every protocol routine uses. Our code page has
// no double-byte characters, so it is the byte search; it is fixed before any
// other code runs and never changes.
extern const TIdPosFunction TextPos;

// Cuts the text before Delimiter off the front of Input and returns it. With
// Remove, Input keeps only what follows the delimiter (or becomes empty when
// there is none); without it Input is left alone (a look-ahead). MatchCase
// false compares with a-z folded to upper case.
std::string TakeToken(std::string& Input, std::string_view Delimiter, bool Remove = true, bool MatchCase = true);

// Last position of Sub in Text that starts at or before Start (-1: from the
// end), ignoring case; 0 when there is none or Sub is empty.
int FindLastText(std::string_view Sub, std::string_view Text, int Start = -1);

// 1-based offset of the bytes of Sub in the Size bytes at Buffer, or 0.
int FindInBuffer(std::string_view Sub, const void* Buffer, int Size);

// 0-based index of the first item equal to Text (ignoring case unless
// MatchCase), or -1.
int IndexInList(std::string_view Text, std::span<const std::string_view> Items, bool MatchCase);
int IndexInList(std::string_view Text, std::span<const std::string> Items, bool MatchCase);
int IndexInList(std::string_view Text, std::initializer_list<std::string_view> Items, bool MatchCase);

// ---------------------------------------------------------------------------
// Internet dates
// ---------------------------------------------------------------------------

// 1-based tables: ShortDayNames[1] is "Sun" (matching DayOfWeek), and
// ShortMonthNames[1] is "Jan". Entry 0 is empty.
inline constexpr std::array<std::string_view, 8> ShortDayNames = {"", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr std::array<std::string_view, 13> ShortMonthNames = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 1..7 for "SUN".."SAT" in any case, otherwise 0. The whole text must match.
int DayNumber(std::string_view Text);
// 1..12 for "JAN".."DEC" in any case, otherwise 0.
int MonthNumber(std::string_view Text);

// Reads an HTTP date ('Sun, 06 Nov 1994 08:49:37 GMT', 'Sunday, 06-Nov-94
// 08:49:37 GMT', 'Sun Nov  6 08:49:37 1994') or the cookie form ('Sun,
// 06-Nov-1994 08:49:37 GMT'). Returns 0 when the text is no valid date. Text
// is left holding the zone part ('GMT', '+0100' or empty). Years 0..79 read
// as 2000..2079 and 80..99 as 1980..1999; a date without any year is in 1900.
// The valid date 30 Dec 1899 00:00 is 0 as well; TryParseInternetDate tells
// the two apart.
TDateTime ParseInternetDate(std::string& Text);
// The date of an IMF-fixdate such as 'Sun, 06 Nov 1994 08:49:37 GMT', the
// one form current servers send, read in place without copies; the same
// value ParseInternetDate gives it (its zone is GMT). False for any other
// text, which the general reader then reads.
bool TryParseFixDate(std::string_view AText, TDateTime& VValue);
// The same parse: true with the date in VValue, or false (VValue untouched)
// when the text is no valid date.
bool TryParseInternetDate(std::string& Text, TDateTime& VValue);

// The offset of a numeric zone such as '+0100' or '-0530' as a signed day
// fraction; 0 for anything else.
TDateTime ParseZoneOffset(std::string_view Text);

// The local zone's current offset from UTC, east positive, as a day
// fraction. Raises EIdFailedToRetreiveTimeZoneInfo when it cannot be read.
TDateTime LocalUtcOffset();

// An internet date text converted to local time. Only numeric zones shift
// the time; zone names count as UTC.
TDateTime InternetDateToLocal(const std::string& Text);

// "GMT" (for 0 when UseGMT) or a sign and four digits: '+0100', '-0530'.
std::string FormatZoneOffset(TDateTime Offset, bool UseGMT);

// Value, taken as local time, as 'Sun, 6 Nov 1994 08:49:37 +0100' with the
// local zone's current offset.
std::string FormatInternetDate(TDateTime Value, bool UseGMT);

// ---------------------------------------------------------------------------
// Addresses and paths
// ---------------------------------------------------------------------------

// Whether the trimmed Text starts with four dot-separated numbers 0..255.
// Whatever follows a fourth "." is not looked at.
bool IsDottedQuad(std::string_view Text);
// False when Text starts with "." or is a dotted quad; true otherwise.
bool IsPlainHostName(std::string_view Text);
// The host from its first "." on ('srv.zone.lan' -> '.zone.lan'); a host
// without "." whole.
std::string DomainPart(std::string_view Host);

// Path relative to Base, with runs of delimiters collapsed and ".." segments
// resolved (never above the root); "." segments stay. An absolute Path is
// returned unchanged.
std::string MergePath(std::string_view Base, std::string_view Path, std::string_view Delimiter);

// Cuts Line after one of BreakChars once the column passes Width, inserting
// BreakText at each cut. Text in double quotes is never cut, nor is a run
// without break characters; an existing BreakText counts as a cut.
std::string WrapAtBreaks(std::string_view Line, std::string_view BreakText, std::string_view BreakChars, int Width);

// ---------------------------------------------------------------------------
// Streams and system
// ---------------------------------------------------------------------------

// A read-only stream over a block of memory that the caller owns and keeps
// alive. Writing transfers nothing; the block is never freed or copied.
class TIdReadMemoryStream : public TCustomMemoryStream {
public:
  TIdReadMemoryStream() = default;
  TIdReadMemoryStream(const void* Buffer, int64_t Size) { AttachBuffer(Buffer, Size); }

  // Exposes Size bytes at Buffer and rewinds. A missing block or a negative
  // size gives an empty stream.
  void AttachBuffer(const void* Buffer, int64_t Size);
  int64_t Write(const void* Buffer, int64_t Count) override;
};

// The calling thread sleeps for Milliseconds.
void PauseFor(uint32_t Milliseconds);
// Whether the calling thread is the program's main thread.
bool OnMainThread();
// B when B < A, otherwise A.
inline int SmallerOf(int A, int B) { return B < A ? B : A; }
inline int64_t SmallerOf(int64_t A, int64_t B) { return B < A ? B : A; }
