// Exceptions, printf-style formatting, 8-bit string helpers with 1-based
// positions, integer conversions and date-time values.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// Formatting
// ---------------------------------------------------------------------------

// One argument of Format: an integer or a text. Arguments are typed, so a
// mismatch between a placeholder and its argument raises EConvertError
// instead of reading garbage.
class TVarRec {
public:
  enum class Kind { Integer, Text };

  TVarRec(int v) : kind_(Kind::Integer), int_(v) {}
  TVarRec(long v) : kind_(Kind::Integer), int_(v) {}
  TVarRec(long long v) : kind_(Kind::Integer), int_(v) {}
  TVarRec(unsigned v) : kind_(Kind::Integer), int_(v) {}
  TVarRec(unsigned long v) : kind_(Kind::Integer), int_(static_cast<int64_t>(v)) {}
  TVarRec(unsigned long long v) : kind_(Kind::Integer), int_(static_cast<int64_t>(v)) {}
  TVarRec(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}
  TVarRec(const std::string& s) : kind_(Kind::Text), text_(s) {}
  TVarRec(std::string_view s) : kind_(Kind::Text), text_(s) {}

  Kind kind() const { return kind_; }
  int64_t integer() const { return int_; }
  std::string_view text() const { return text_; }

private:
  Kind kind_;
  int64_t int_ = 0;
  std::string_view text_;
};

using TFormatArgs = std::initializer_list<TVarRec>;

// Formats Template with Args. Placeholders: %[-][width][.precision]type with
// type d (signed decimal), u (unsigned decimal), x (hex), s (text); "%%" is a
// percent sign. A precision on d/u/x pads with zeros ("%0.2d" gives "05").
// The template is a `const char*` on purpose: templates are program texts
// (catalogue entries, literals), never peer or user text.
std::string Format(const char* Template, TFormatArgs Args);

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------

// Root of every error the program raises. It carries a finished message.
class Exception : public std::exception {
public:
  explicit Exception(std::string AMessage) : message_(std::move(AMessage)) {}
  // Formatting constructor: formats Template with Args before the error is
  // built, so the exception carries the finished text.
  Exception(const char* Template, TFormatArgs Args) : message_(Format(Template, Args)) {}
  ~Exception() override;

  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string AMessage) { message_ = std::move(AMessage); }
  const char* what() const noexcept override { return message_.c_str(); }

  // The class name of the most derived exception type, as a program would
  // show it ("EConvertError").
  std::string ClassName() const;

private:
  std::string message_;
};

// A conversion failed: a text that is no number, a bad date, an impossible
// assignment between two objects, a Format mismatch.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};
// An object was used as a type it is not.
class EInvalidCast : public Exception {
public:
  using Exception::Exception;
};
// An operation the object cannot carry out in its current state.
class EInvalidOperation : public Exception {
public:
  using Exception::Exception;
};
// A list index outside the list.
class EListError : public Exception {
public:
  using Exception::Exception;
};
// A thread could not be created or waited for.
class EThread : public Exception {
public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------
// Strings (8-bit, positions 1-based, 0 meaning not found)
// ---------------------------------------------------------------------------

// Count characters of S from position Index (1-based); clamps both to S.
std::string Copy(std::string_view S, int64_t Index, int64_t Count);
// Everything of S from position Index (1-based) to its end.
std::string CopyFrom(std::string_view S, int64_t Index);
// Position of the first Sub in S, or 0. An empty Sub is never found.
int64_t Pos(std::string_view Sub, std::string_view S);
// Position of the first Sub in S at or after Offset (1-based), or 0.
int64_t PosEx(std::string_view Sub, std::string_view S, int64_t Offset);

// Trimming removes characters with codes 0 to 32.
std::string Trim(std::string_view S);
// The same as Trim, as a view into S: no copy.
std::string_view TrimmedView(std::string_view S);
std::string TrimLeft(std::string_view S);
std::string TrimRight(std::string_view S);

// Case mapping of a to z (and A to Z) only.
std::string UpperCase(std::string_view S);
std::string LowerCase(std::string_view S);
char UpCase(char C);
// Comparisons ignoring the case of a to z: <0, 0 or >0.
int CompareText(std::string_view A, std::string_view B);
bool SameText(std::string_view A, std::string_view B);
int CompareStr(std::string_view A, std::string_view B);

bool StartsText(std::string_view Prefix, std::string_view S);
bool EndsStr(std::string_view Suffix, std::string_view S);
std::string StringOfChar(char C, int64_t Count);
// Replaces every occurrence of From in S by To (From not empty).
std::string StringReplaceAll(std::string_view S, std::string_view From, std::string_view To);

// ---------------------------------------------------------------------------
// Integer conversion
// ---------------------------------------------------------------------------

std::string IntToStr(int64_t Value);
std::string UIntToStr(uint64_t Value);
// Hex digits in upper case, at least Digits of them.
std::string IntToHex(uint64_t Value, int Digits);

// Reads a whole number: optional leading blanks, an optional sign, then
// decimal digits, or hex digits after "$" or "0x". Nothing may follow.
bool TryStrToInt64(std::string_view S, int64_t& Value);
bool TryStrToInt(std::string_view S, int& Value);
// As TryStrToInt, raising EConvertError "'%s' is not a valid integer value".
int StrToInt(std::string_view S);
int64_t StrToInt64(std::string_view S);
int StrToIntDef(std::string_view S, int Default);
int64_t StrToInt64Def(std::string_view S, int64_t Default);

// ---------------------------------------------------------------------------
// Date and time: days since 1899-12-30, the fraction is the time of day
// ---------------------------------------------------------------------------

using TDateTime = double;

constexpr double HoursPerDay = 24;
constexpr double MinsPerDay = 24 * 60;
constexpr double SecsPerDay = 24 * 60 * 60;
constexpr double MSecsPerDay = SecsPerDay * 1000;

bool IsLeapYear(int Year);
int DaysInMonth(int Year, int Month);
// Year 1..9999. Invalid dates give false.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Value);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Value);
// As the Try forms, raising EConvertError on an invalid date or time.
TDateTime EncodeDate(int Year, int Month, int Day);
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime Value);
// The current local date and time.
TDateTime Now();
// The current UTC date and time.
TDateTime NowUTC();
// Conversions between Unix time (seconds since 1970-01-01 UTC) and date values.
TDateTime UnixToDateTime(int64_t Seconds);
int64_t DateTimeToUnix(TDateTime Value);

// The local zone's offset from UTC in minutes at this moment (east positive),
// read from the C library's zone rules. False when it cannot be told.
bool LocalZoneOffsetMinutes(int& Minutes);

// ---------------------------------------------------------------------------
// System
// ---------------------------------------------------------------------------

// Suspends the calling thread.
void Sleep(uint32_t Milliseconds);
// Milliseconds of a monotonic clock.
uint64_t GetTickCount64();
// The text of an operating system error number (errno).
std::string SysErrorMessage(int Code);
