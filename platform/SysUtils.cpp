/*
 * Turns program values into text, calendar fields or clock readings and back. Format walks a
 * template and passes each finished field to Pad, while Digits makes the number text for it and
 * for IntToHex. The other integer readers rest on TryStrToInt64, and the decoding half of the date
 * code rests on SplitDateTime. Apart from constants, the code keeps no state of its own between
 * calls. Failure shows as false, a default, an empty or zero result, or EConvertError, depending
 * on the function.
 */
#include "platform/SysUtils.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <limits>
#include <memory>
#include <thread>
#include <typeinfo>

// ---------------------------------------------------------------------------
// Formatting
// ---------------------------------------------------------------------------

namespace {

// The noreturn mark lets the checks in Format stand without a return after them. The one-argument
// constructor takes the text as it is, so percent signs inside Template are not formatted again.
[[noreturn]] void RaiseFormatError(const char* Template) {
  throw EConvertError(std::string("Format '") + Template + "' invalid or incompatible with argument");
}

// The width is a minimum: a longer body comes back uncut. Pad("42", 5, false) gives three blanks
// and then 42.
std::string Pad(std::string body, int width, bool left) {
  if (width > 0 && static_cast<int>(body.size()) < width) {
    std::string fill(static_cast<size_t>(width) - body.size(), ' ');
    return left ? body + fill : fill + body;
  }
  return body;
}

// Remainders arrive lowest digit first, so buf is read back from its end: 26 in base 16 stores A,
// then 1, and gives "1A". The do loop runs once even for 0, which gives "0". The 32 bytes cover
// base 10 (at most 20 digits) and base 16 (at most 16), but not base 2.
std::string Digits(uint64_t v, unsigned base) {
  static const char kDigits[] = "0123456789ABCDEF";
  char buf[32];
  int n = 0;
  do {
    buf[n++] = kDigits[v % base];
    v /= base;
  } while (v != 0);
  std::string out;
  out.reserve(static_cast<size_t>(n));
  while (n > 0) out.push_back(buf[--n]);
  return out;
}

}  // namespace

// Placeholders take the arguments in order. Too few arguments raise EConvertError; surplus ones
// are ignored.
std::string Format(const char* Template, TFormatArgs Args) {
  if (Template == nullptr) return std::string();
  std::string out;
  const TVarRec* arg = Args.begin();
  const char* p = Template;
  while (*p) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    ++p;
    // Handled before flags and width, so a percent sign uses up no argument.
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    bool left = false;
    if (*p == '-') {
      left = true;
      ++p;
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    // -1 means that no precision was given. A dot without digits means 0, which cuts a text to
    // nothing but adds no zeros to a number.
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
    }
    char type = *p;
    // The terminator must be caught before p moves on; otherwise a template ending in "%5" would
    // send the loop past the end of the string.
    if (type == 0) RaiseFormatError(Template);
    ++p;
    if (arg == Args.end()) RaiseFormatError(Template);
    const TVarRec& a = *arg++;
    std::string body;
    switch (type) {
      case 'd':
      case 'D':
      case 'u':
      case 'U':
      case 'x':
      case 'X': {
        if (a.kind() != TVarRec::Kind::Integer) RaiseFormatError(Template);
        int64_t v = a.integer();
        bool negative = false;
        uint64_t magnitude;
        if (type == 'd' || type == 'D') {
          negative = v < 0;
          // Negating the lowest int64_t would overflow, so v is raised by one first and the one is
          // added back as unsigned: -5 becomes 4, then 5.
          magnitude = negative ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
        } else if (type == 'u' || type == 'U') {
          // A negative 32-bit value shows as its unsigned 32-bit reading.
          magnitude = (v < 0 && v >= INT32_MIN) ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
        } else {
          // Hex shows the 64-bit two's complement pattern, so -1 prints as sixteen F digits even
          // when it was passed as an int.
          magnitude = static_cast<uint64_t>(v);
        }
        body = Digits(magnitude, (type == 'x' || type == 'X') ? 16 : 10);
        // Zeros go in before the sign, so precision counts digits alone: -5 with "%6.3d" becomes
        // 005, then -005, and Pad puts two blanks in front.
        if (precision > 0 && static_cast<int>(body.size()) < precision)
          body.insert(0, static_cast<size_t>(precision) - body.size(), '0');
        if (negative) body.insert(0, 1, '-');
        break;
      }
      case 's':
      case 'S': {
        if (a.kind() != TVarRec::Kind::Text) RaiseFormatError(Template);
        std::string_view t = a.text();
        // For texts precision is an upper limit, counted in bytes: "%.3s" with "abcdef" gives
        // "abc".
        if (precision >= 0 && static_cast<size_t>(precision) < t.size()) t = t.substr(0, static_cast<size_t>(precision));
        body.assign(t);
        break;
      }
      default:
        RaiseFormatError(Template);
    }
    out += Pad(std::move(body), width, left);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------

Exception::~Exception() = default;

std::string Exception::ClassName() const {
  // Exception has virtual functions, so typeid reads the dynamic type and this one method serves
  // the subclasses too.
  const char* mangled = typeid(*this).name();
  int status = 0;
  // The demangler returns memory from malloc, hence free as the deleter. If it fails, the mangled
  // name is returned instead.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------

std::string Copy(std::string_view S, int64_t Index, int64_t Count) {
  // Index moves up to 1 without shortening Count, so Copy("hello", -2, 3) gives "hel".
  if (Index < 1) Index = 1;
  const int64_t len = static_cast<int64_t>(S.size());
  if (Index > len || Count <= 0) return std::string();
  // Comparing Count with what is left avoids the sum Index + Count, which would overflow for the
  // huge Count that CopyFrom passes. With "hello", Index 4 and Count 10, available is 2 and the
  // result is "lo".
  const int64_t available = len - Index + 1;
  if (Count > available) Count = available;
  return std::string(S.substr(static_cast<size_t>(Index - 1), static_cast<size_t>(Count)));
}

std::string CopyFrom(std::string_view S, int64_t Index) {
  return Copy(S, Index, std::numeric_limits<int64_t>::max());
}

int64_t Pos(std::string_view Sub, std::string_view S) { return PosEx(Sub, S, 1); }

// The result counts from the start of S, not from Offset: PosEx("a", "banana", 3) searches from
// index 2, finds index 3 and returns 4. An Offset outside S gives 0.
int64_t PosEx(std::string_view Sub, std::string_view S, int64_t Offset) {
  if (Sub.empty() || Offset < 1 || Offset > static_cast<int64_t>(S.size())) return 0;
  size_t at = S.find(Sub, static_cast<size_t>(Offset - 1));
  return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

namespace {
// Without the cast, bytes above 127 would be negative where char is signed and would count as
// blanks, so trimming would eat UTF-8 text.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
}  // namespace

std::string Trim(std::string_view S) { return std::string(TrimmedView(S)); }

// The view shares the storage behind S and must not outlive it. A text of blanks alone ends as an
// empty view.
std::string_view TrimmedView(std::string_view S) {
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
  return S;
}

std::string TrimLeft(std::string_view S) {
  size_t i = 0;
  while (i < S.size() && IsBlank(S[i])) ++i;
  return std::string(S.substr(i));
}

std::string TrimRight(std::string_view S) {
  size_t n = S.size();
  while (n > 0 && IsBlank(S[n - 1])) --n;
  return std::string(S.substr(0, n));
}

// Fixed ranges keep the result independent of the locale and leave bytes above 127 unchanged.
char UpCase(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }

namespace {
char LowCase(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }
}  // namespace

std::string UpperCase(std::string_view S) {
  std::string out(S);
  for (char& c : out) c = UpCase(c);
  return out;
}

std::string LowerCase(std::string_view S) {
  std::string out(S);
  for (char& c : out) c = LowCase(c);
  return out;
}

// Folding to lower case fixes the place of signs between Z and a: "_" (95) sorts before "a" (97),
// where upper-case folding would put it after. When one text begins the other, the shorter sorts
// first.
int CompareText(std::string_view A, std::string_view B) {
  const size_t n = A.size() < B.size() ? A.size() : B.size();
  for (size_t i = 0; i < n; ++i) {
    // Bytes compare as 0 to 255, so those above 127 sort after ASCII even where char is signed.
    const unsigned char a = static_cast<unsigned char>(LowCase(A[i]));
    const unsigned char b = static_cast<unsigned char>(LowCase(B[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

bool SameText(std::string_view A, std::string_view B) {
  // Folding never changes a length, so unequal sizes settle the answer at once.
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    const char a = A[i], b = B[i];
    if (a != b && LowCase(a) != LowCase(b)) return false;
  }
  return true;
}

// Case counts here. The result is narrowed to -1, 0 or 1 because compare promises no more than a
// sign.
int CompareStr(std::string_view A, std::string_view B) {
  const int c = A.compare(B);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool StartsText(std::string_view Prefix, std::string_view S) {
  return S.size() >= Prefix.size() && SameText(S.substr(0, Prefix.size()), Prefix);
}

bool EndsStr(std::string_view Suffix, std::string_view S) {
  // The size test must come first: the subtraction would wrap around for a longer Suffix and
  // substr would throw. Unlike StartsText, this match is case-sensitive.
  return S.size() >= Suffix.size() && S.substr(S.size() - Suffix.size()) == Suffix;
}

std::string StringOfChar(char C, int64_t Count) {
  // A negative Count would turn into an enormous size_t, so it yields an empty string.
  return Count > 0 ? std::string(static_cast<size_t>(Count), C) : std::string();
}

std::string StringReplaceAll(std::string_view S, std::string_view From, std::string_view To) {
  // An empty From would match at start without moving it on, and the loop would never end.
  if (From.empty()) return std::string(S);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t at = S.find(From, start);
    if (at == std::string_view::npos) break;
    out.append(S.substr(start, at - start));
    out.append(To);
    // The search resumes behind the match in S, so inserted text is not searched again: replacing
    // "aa" by "a" in "aaa" gives "aa".
    start = at + From.size();
  }
  out.append(S.substr(start));
  return out;
}

// ---------------------------------------------------------------------------
// Integer conversion
// ---------------------------------------------------------------------------

std::string IntToStr(int64_t Value) { return std::to_string(Value); }
std::string UIntToStr(uint64_t Value) { return std::to_string(Value); }

// Digits_ is a minimum: 255 with 4 gives "00FF", and a longer number is not cut. A parameter
// called Digits would hide the helper used below.
std::string IntToHex(uint64_t Value, int Digits_) {
  std::string body = Digits(Value, 16);
  if (static_cast<int>(body.size()) < Digits_) body.insert(0, static_cast<size_t>(Digits_) - body.size(), '0');
  return body;
}

// Value is written just before true is returned, so a failed call leaves the caller's variable
// unchanged.
bool TryStrToInt64(std::string_view S, int64_t& Value) {
  size_t i = 0;
  while (i < S.size() && S[i] == ' ') ++i;
  bool negative = false;
  if (i < S.size() && (S[i] == '+' || S[i] == '-')) {
    negative = S[i] == '-';
    ++i;
  }
  unsigned base = 10;
  // The prefix comes after the sign, so "-$10" reads as -16.
  if (i < S.size() && S[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Catches an empty text, a lone sign and a bare prefix such as "0x", which would otherwise read
  // as 0.
  if (i >= S.size()) return false;
  // The negative side reaches one further, to 2^63. Hex obeys the same limit, so
  // "$FFFFFFFFFFFFFFFF" is refused rather than read as -1.
  const uint64_t limit = negative ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                                  : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t acc = 0;
  for (; i < S.size(); ++i) {
    const char c = S[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // Tests before multiplying, so acc cannot pass limit. For 9223372036854775808, acc is
    // 922337203685477580 at the last digit; the bound is one less without a minus sign (refused)
    // and equal with one (accepted).
    if (acc > (limit - d) / base) return false;
    acc = acc * base + d;
  }
  // Negating while still unsigned lets 2^63 become the lowest int64_t without signed overflow.
  Value = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

bool TryStrToInt(std::string_view S, int& Value) {
  int64_t v;
  // The order matters: v holds a number only once the parse has succeeded.
  if (!TryStrToInt64(S, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  Value = static_cast<int>(v);
  return true;
}

int StrToInt(std::string_view S) {
  int v;
  if (!TryStrToInt(S, v)) throw EConvertError("'%s' is not a valid integer value", {S});
  return v;
}

int64_t StrToInt64(std::string_view S) {
  int64_t v;
  if (!TryStrToInt64(S, v)) throw EConvertError("'%s' is not a valid integer value", {S});
  return v;
}

// Default also stands in for a well-formed number that does not fit an int.
int StrToIntDef(std::string_view S, int Default) {
  int v;
  return TryStrToInt(S, v) ? v : Default;
}

int64_t StrToInt64Def(std::string_view S, int64_t Default) {
  int64_t v;
  return TryStrToInt64(S, v) ? v : Default;
}

// ---------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------

bool IsLeapYear(int Year) { return (Year % 4 == 0) && ((Year % 100 != 0) || (Year % 400 == 0)); }

int DaysInMonth(int Year, int Month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return kDays[Month - 1] + ((Month == 2 && IsLeapYear(Year)) ? 1 : 0);
}

namespace {

// Days from 0001-01-01 to the given date (proleptic Gregorian).
int64_t DaysFromCivilStart(int Year, int Month, int Day) {
  int64_t days = 0;
  const int64_t y = Year - 1;
  days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < Month; ++m) days += DaysInMonth(Year, m);
  return days + Day - 1;
}

// 1899-12-30 counted from 0001-01-01.
const int64_t kDelphiEpochDays = DaysFromCivilStart(1899, 12, 30);

}  // namespace

// Value becomes a whole number, which is midnight of that day: 1970-01-01 gives 25569. It stays
// untouched on failure.
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Value) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
  Value = static_cast<double>(DaysFromCivilStart(Year, Month, Day) - kDelphiEpochDays);
  return true;
}

// The result lies in [0, 1): 06:00 is 21600000 ms of 86400000, or 0.25. A leap second (Sec 60) is
// refused.
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Value) {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999) return false;
  Value = (static_cast<double>(Hour) * 3600000.0 + Min * 60000.0 + Sec * 1000.0 + MSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime v;
  if (!TryEncodeDate(Year, Month, Day, v)) throw EConvertError("Invalid argument to date encode");
  return v;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime v;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, v)) throw EConvertError("Invalid argument to time encode");
  return v;
}

namespace {

constexpr double kMaxDateValue = 2958466.0;  // 10000-01-01
constexpr double kMinDateValue = -693594.0;  // 0001-01-01

// Whole days and milliseconds of the day of a date value. Negative values
// count backwards for the date while the fraction still means the time of
// day (the date-time convention).
// Dates outside the years 1 to 9999, and values that are no number at all,
// have no calendar reading; they split into day 0, time 0.
void SplitDateTime(TDateTime Value, int64_t& Days, int64_t& MSecs) {
  if (!std::isfinite(Value) || Value >= kMaxDateValue || Value < kMinDateValue) {
    Days = 0;
    MSecs = 0;
    return;
  }
  double whole = std::trunc(Value);
  double frac = std::fabs(Value - whole);
  // Most times have no exact binary fraction, so truncating could lose a millisecond; rounding
  // restores the encoded one.
  int64_t ms = static_cast<int64_t>(std::llround(frac * MSecsPerDay));
  Days = static_cast<int64_t>(whole);
  // Rounding can reach a full 86400000 ms. Taking it off keeps MSecs below one day, so DecodeTime
  // cannot report hour 24.
  if (ms >= static_cast<int64_t>(MSecsPerDay)) {
    ms -= static_cast<int64_t>(MSecsPerDay);
    Days += Value < 0 ? -1 : 1;
  }
  MSecs = ms;
}

}  // namespace

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
  int64_t days, ms;
  SplitDateTime(Value, days, ms);
  int64_t n = days + kDelphiEpochDays;  // days since 0001-01-01
  if (n < 0) {
    Year = Month = Day = 0;
    return;
  }
  // 400-year cycles of 146097 days, then centuries, 4-year groups and years.
  int64_t y400 = n / 146097;
  n %= 146097;
  int64_t y100 = n / 36524;
  // The last day of a 400-year cycle would open a fifth century. For 2000-12-31 n is 146096 here,
  // and 146096 / 36524 is 4; capping it at 3 keeps the day in year 2000.
  if (y100 == 4) y100 = 3;
  n -= y100 * 36524;
  int64_t y4 = n / 1461;
  n %= 1461;
  int64_t y1 = n / 365;
  // The same cap for the last day of a leap year: with n at 1460 the division gives 4, and 3
  // leaves n at 365, which is 31 December.
  if (y1 == 4) y1 = 3;
  n -= y1 * 365;
  int year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  int month = 1;
  while (month <= 12 && n >= DaysInMonth(year, month)) {
    n -= DaysInMonth(year, month);
    ++month;
  }
  Year = year;
  Month = month;
  Day = static_cast<int>(n) + 1;
}

void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec) {
  int64_t days, ms;
  SplitDateTime(Value, days, ms);
  Hour = static_cast<int>(ms / 3600000);
  Min = static_cast<int>(ms / 60000 % 60);
  Sec = static_cast<int>(ms / 1000 % 60);
  MSec = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime Value) {
  int64_t days, ms;
  SplitDateTime(Value, days, ms);
  // Day 0 (1899-12-30) was a Saturday (7).
  int64_t d = (days + 6) % 7;
  // The remainder keeps the sign of its left side: day -8 gives -2, raised to 5, and the result is
  // 6, a Friday.
  if (d < 0) d += 7;
  return static_cast<int>(d) + 1;
}

// A date value before 1899-12-30 holds its day as a negative whole number and
// its time of day as a fraction counted away from zero (-1.25 is 29 Dec 1899,
// 06:00), so a moment there is not the day count on a straight line: the
// conversions split it into day and time of day.
TDateTime UnixToDateTime(int64_t Seconds) {
  constexpr int64_t kSecsPerDay = 86400;
  constexpr int64_t kUnixEpochDay = 25569;  // 1970-01-01
  int64_t day = Seconds / kSecsPerDay;
  int64_t second = Seconds % kSecsPerDay;
  // Division truncates toward zero, so times before 1970 are moved to the day they fall in.
  // -2209226400 gives day -25569 and second -64800, corrected to -25570 and 21600; the result is
  // -1.25.
  if (second < 0) {
    second += kSecsPerDay;
    --day;
  }
  day += kUnixEpochDay;
  const double time = static_cast<double>(second) / SecsPerDay;
  return day < 0 ? static_cast<double>(day) - time : static_cast<double>(day) + time;
}

int64_t DateTimeToUnix(TDateTime Value) {
  int64_t days, ms;
  SplitDateTime(Value, days, ms);
  // Milliseconds round to the nearest second. A value without a calendar reading converts like day
  // 0.
  return (days - 25569) * 86400 + static_cast<int64_t>(std::llround(static_cast<double>(ms) / 1000.0));
}

namespace {

TDateTime FromTimePoint(std::chrono::system_clock::time_point tp, bool local) {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ms / 1000);
  // Stays 0 when the zone lookup fails, so the local time then equals UTC.
  int64_t offset = 0;
  if (local) {
    struct tm tmv;
    if (localtime_r(&secs, &tmv) != nullptr) offset = tmv.tm_gmtoff;
  }
  return 25569.0 + (static_cast<double>(ms) / 1000.0 + static_cast<double>(offset)) / SecsPerDay;
}

}  // namespace

TDateTime Now() { return FromTimePoint(std::chrono::system_clock::now(), true); }
TDateTime NowUTC() { return FromTimePoint(std::chrono::system_clock::now(), false); }

bool LocalZoneOffsetMinutes(int& Minutes) {
  time_t now = time(nullptr);
  struct tm tmv;
  if (now == static_cast<time_t>(-1) || localtime_r(&now, &tmv) == nullptr) return false;
  // tm_gmtoff is in seconds and includes daylight saving time when that is in force.
  Minutes = static_cast<int>(tmv.tm_gmtoff / 60);
  return true;
}

// ---------------------------------------------------------------------------
// System
// ---------------------------------------------------------------------------

void Sleep(uint32_t Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }

// Setting the system clock does not disturb this count. Its starting point is unspecified, so just
// differences between two readings mean something.
uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string SysErrorMessage(int Code) {
  char buf[256];
  buf[0] = 0;
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(Code, buf, sizeof buf);
  // The copy is made while buf still exists, since text may point into it.
  return text ? std::string(text) : std::string();
}
