#include "text/IdGlobal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/Threads.h"

// ---------------------------------------------------------------------------
// Searching and cutting
// ---------------------------------------------------------------------------

int BytePos(std::string_view Sub, std::string_view Text) {
  if (Sub.empty()) return 0;
  const size_t p = Text.find(Sub);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

const TIdPosFunction TextPos = &BytePos;

std::string TakeToken(std::string& Input, std::string_view Delimiter, bool Remove, bool MatchCase) {
  int p;
  if (Delimiter.size() == 1 && Delimiter[0] == '\0')
    p = BytePos(Delimiter, Input);
  else if (MatchCase)
    p = TextPos(Delimiter, Input);
  else
    p = TextPos(UpperCase(Delimiter), UpperCase(Input));

  if (p == 0) {
    if (!Remove) return Input;
    std::string result = std::move(Input);
    Input.clear();
    return result;
  }
  const size_t cut = static_cast<size_t>(p) - 1;
  std::string result = Input.substr(0, cut);
  if (Remove) Input.erase(0, cut + Delimiter.size());
  return result;
}

int FindLastText(std::string_view Sub, std::string_view Text, int Start) {
  const int l = static_cast<int>(Sub.size());
  if (l == 0) return 0;
  const int len = static_cast<int>(Text.size());
  if (Start == -1) Start = len;
  for (int i = std::min(Start, len - l + 1); i >= 1; --i) {
    if (SameText(Text.substr(static_cast<size_t>(i) - 1, static_cast<size_t>(l)), Sub)) return i;
  }
  return 0;
}

int FindInBuffer(std::string_view Sub, const void* Buffer, int Size) {
  if (Sub.empty() || Buffer == nullptr || Size < 0) return 0;
  // The library search skips to candidate first bytes with memchr instead of
  // stepping byte by byte; this runs over every buffered byte of a line read.
  const std::string_view data(static_cast<const char*>(Buffer), static_cast<size_t>(Size));
  const size_t offset = data.find(Sub);
  return offset == std::string_view::npos ? 0 : static_cast<int>(offset) + 1;
}

namespace {

template <class Items>
int IndexInItems(std::string_view Text, const Items& AItems, bool MatchCase) {
  int index = 0;
  for (const auto& item : AItems) {
    if (MatchCase ? std::string_view(item) == Text : SameText(item, Text)) return index;
    ++index;
  }
  return -1;
}

constexpr std::array<std::string_view, 7> kDayKeys = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
constexpr std::array<std::string_view, 12> kMonthKeys = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

}  // namespace

int IndexInList(std::string_view Text, std::span<const std::string_view> Items, bool MatchCase) {
  return IndexInItems(Text, Items, MatchCase);
}

int IndexInList(std::string_view Text, std::span<const std::string> Items, bool MatchCase) {
  return IndexInItems(Text, Items, MatchCase);
}

int IndexInList(std::string_view Text, std::initializer_list<std::string_view> Items, bool MatchCase) {
  return IndexInItems(Text, Items, MatchCase);
}

// ---------------------------------------------------------------------------
// Internet dates
// ---------------------------------------------------------------------------

int DayNumber(std::string_view Text) { return IndexInList(UpperCase(Text), kDayKeys, true) + 1; }

int MonthNumber(std::string_view Text) { return IndexInList(UpperCase(Text), kMonthKeys, true) + 1; }

namespace {

// The year of a date that has none written in it.
constexpr int kDefaultYear = 1900;

bool AllDigits(std::string_view S) {
  if (!S.empty() && (S[0] == '+' || S[0] == '-')) S.remove_prefix(1);
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads a year token into VYear, which stays empty when the token is no
// number: then the token was the time of the form whose year comes last.
// The year field holds 16 bits: a number outside 0..65535 is refused
// (false) instead of being wrapped into some other year.
bool ReadYear(std::string_view Token, std::optional<int>& VYear) {
  VYear.reset();
  int64_t v;
  if (TryStrToInt64(Token, v)) {
    if (v < 0 || v > 0xFFFF) return false;
    VYear = static_cast<int>(v);
    return true;
  }
  return !AllDigits(Token);  // a number too long for any integer is refused
}

// A time of day as a day fraction, without the 24-hour limit of EncodeTime
// (a zone offset may in principle reach a day).
TDateTime HoursAndMinutes(int Hours, int Minutes) {
  return (static_cast<double>(Hours) * 3600000.0 + Minutes * 60000.0) / MSecsPerDay;
}

// Date plus time of day; before the epoch the fraction counts the other way.
TDateTime CombineDateTime(TDateTime Date, TDateTime Time) { return Date < 0 ? Date - Time : Date + Time; }

// The parse proper, on a trimmed non-empty text. False as soon as a part
// turns out impossible; Text keeps the state reached by then.
bool ParseTrimmedDate(std::string& Text, TDateTime& VValue) {
  if (DayNumber(Copy(Text, 1, 3)) > 0) {
    TakeToken(Text, " ");
    Text = TrimLeft(Text);
  }

  const int dash = TextPos("-", Text);
  const std::string_view sep = (dash >= 2 && dash < TextPos(" ", Text)) ? "-" : " ";

  int day = 1, month = 0;
  auto readDay = [&] {
    day = StrToIntDef(TakeToken(Text, sep), 1);
    Text = TrimLeft(Text);
  };
  auto readMonth = [&] {
    month = MonthNumber(TakeToken(Text, sep));
    Text = TrimLeft(Text);
  };
  if (MonthNumber(TakeToken(Text, sep, false)) > 0) {
    readMonth();
    readDay();
  } else {
    readDay();
    readMonth();
  }

  std::string yearToken = TakeToken(Text, " ");
  std::optional<int> written;
  if (!ReadYear(yearToken, written)) return false;
  if (!written) {
    // 'Sun Nov  6 08:49:37 1994': what we took was the time; the year is the rest.
    if (!ReadYear(Text, written)) return false;
    Text = std::move(yearToken);
  }
  int year = written.value_or(kDefaultYear);
  if (year < 80)
    year += 2000;
  else if (year < 100)
    year += 1900;

  TDateTime result;
  if (!TryEncodeDate(year, month, day, result)) return false;

  if (TextPos(":", Text) > 0) {
    std::string t = TakeToken(Text, " ");
    const int hour = StrToIntDef(TakeToken(t, ":"), 0);
    const int minute = StrToIntDef(TakeToken(t, ":"), 0);
    const int second = StrToIntDef(TakeToken(t, " "), 0);
    TDateTime time;
    if (!TryEncodeTime(hour, minute, second, 0, time)) return false;
    result = CombineDateTime(result, time);
  }
  Text = TrimLeft(Text);
  VValue = result;
  return true;
}

}  // namespace

bool TryParseInternetDate(std::string& Text, TDateTime& VValue) {
  Text = Trim(Text);
  if (Text.empty()) return false;
  try {
    return ParseTrimmedDate(Text, VValue);
  } catch (const Exception&) {
    return false;
  }
}

namespace {

// Two or four ASCII digits at the start of AText.
bool ReadDigits(std::string_view AText, size_t ACount, int& VValue) {
  if (AText.size() < ACount) return false;
  int value = 0;
  for (size_t i = 0; i < ACount; ++i) {
    if (AText[i] < '0' || AText[i] > '9') return false;
    value = value * 10 + (AText[i] - '0');
  }
  VValue = value;
  return true;
}

// 1..12 for the month abbreviation at the start of AText, as servers write
// it ("Nov"); 0 for anything else.
int FixDateMonth(std::string_view AText) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 0; m < 12; ++m)
    if (AText.substr(0, 3) == kMonths[m]) return m + 1;
  return 0;
}

bool IsFixDateDay(std::string_view AText) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (std::string_view day : kDays)
    if (AText.substr(0, 3) == day) return true;
  return false;
}

}  // namespace

bool TryParseFixDate(std::string_view AText, TDateTime& VValue) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters in fixed places.
  if (AText.size() != 29 || !IsFixDateDay(AText) || AText.substr(3, 2) != ", " || AText[7] != ' ' ||
      AText[11] != ' ' || AText[16] != ' ' || AText[19] != ':' || AText[22] != ':' || AText.substr(25) != " GMT")
    return false;
  int day, year, hour, minute, second;
  const int month = FixDateMonth(AText.substr(8));
  if (month == 0 || !ReadDigits(AText.substr(5), 2, day) || !ReadDigits(AText.substr(12), 4, year) ||
      !ReadDigits(AText.substr(17), 2, hour) || !ReadDigits(AText.substr(20), 2, minute) ||
      !ReadDigits(AText.substr(23), 2, second))
    return false;
  // Two-digit years are the general reader's to widen.
  if (year < 100) return false;
  TDateTime date, time;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time)) return false;
  VValue = CombineDateTime(date, time);
  return true;
}

TDateTime ParseInternetDate(std::string& Text) {
  TDateTime value = 0;
  return TryParseInternetDate(Text, value) ? value : 0;
}

TDateTime ParseZoneOffset(std::string_view Text) {
  const std::string s = Copy(Trim(Text), 1, 5);
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return 0;
  int hours, minutes;
  if (!TryStrToInt(Copy(s, 2, 2), hours) || !TryStrToInt(Copy(s, 4, 2), minutes)) return 0;
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return 0;
  const TDateTime offset = HoursAndMinutes(hours, minutes);
  return s[0] == '-' ? -offset : offset;
}

TDateTime LocalUtcOffset() {
  int minutes;
  if (!LocalZoneOffsetMinutes(minutes)) throw EIdFailedToRetreiveTimeZoneInfo(IdText(TIdMsg::FailedTimeZoneInfo));
  const int magnitude = std::abs(minutes);
  const TDateTime offset = HoursAndMinutes(magnitude / 60, magnitude % 60);
  return minutes < 0 ? -offset : offset;
}

TDateTime InternetDateToLocal(const std::string& Text) {
  std::string work = Text;
  const TDateTime date = ParseInternetDate(work);
  const TDateTime zone = work.size() < 5 ? 0 : ParseZoneOffset(work);
  return date - zone + LocalUtcOffset();
}

std::string FormatZoneOffset(TDateTime Offset, bool UseGMT) {
  if (Offset == 0 && UseGMT) return "GMT";
  int hours, minutes, seconds, msecs;
  DecodeTime(std::fabs(Offset), hours, minutes, seconds, msecs);
  std::string result = Format(" %0.2d%0.2d", {hours, minutes});
  result[0] = Offset < 0 ? '-' : '+';
  return result;
}

std::string FormatInternetDate(TDateTime Value, bool UseGMT) {
  int year, month, day;
  DecodeDate(Value, year, month, day);
  int hours, minutes, seconds, msecs;
  DecodeTime(Value, hours, minutes, seconds, msecs);
  const std::string time = Format("%0.2d:%0.2d:%0.2d", {hours, minutes, seconds});
  // DecodeDate gives month 0 for values before year 1; the table's empty
  // entry keeps that harmless.
  const size_t monthIndex = (month >= 1 && month <= 12) ? static_cast<size_t>(month) : 0;
  return Format("%s, %d %s %d %s %s", {ShortDayNames[static_cast<size_t>(DayOfWeek(Value))], day,
                                       ShortMonthNames[monthIndex], year, time, FormatZoneOffset(LocalUtcOffset(), UseGMT)});
}

// ---------------------------------------------------------------------------
// Addresses and paths
// ---------------------------------------------------------------------------

bool IsDottedQuad(std::string_view Text) {
  std::string rest = Trim(Text);
  for (int i = 0; i < 4; ++i) {
    const int part = StrToIntDef(TakeToken(rest, "."), -1);
    if (part < 0 || part > 255) return false;
  }
  return true;
}

bool IsPlainHostName(std::string_view Text) {
  return !(Text.starts_with('.') || IsDottedQuad(Text));
}

std::string DomainPart(std::string_view Host) {
  const size_t dot = Host.find('.');
  return std::string(dot == std::string_view::npos ? Host : Host.substr(dot));
}

namespace {

// Whether the text at Index is a whole ".." segment: two dots followed by a
// delimiter or the end. Names such as "..x" or "..." are ordinary segments.
bool IsParentSegment(std::string_view Work, size_t Index, char Delimiter) {
  return Work.substr(Index, 2) == ".." && (Index + 2 == Work.size() || Work[Index + 2] == Delimiter);
}

}  // namespace

std::string MergePath(std::string_view Base, std::string_view Path, std::string_view Delimiter) {
  if (Delimiter.empty()) return std::string(Base) + std::string(Path);
  if (TextPos(Delimiter, Path) == 1) return std::string(Path);
  const char delim = Delimiter[0];
  const bool keepTrailing = Path.empty() || Path.back() == delim;

  std::string work(Base);
  if (!work.empty() && work.back() != delim) work.push_back(delim);
  work.append(Path);

  std::string result;
  result.reserve(work.size());
  for (size_t i = 0; i < work.size(); ++i) {
    const char c = work[i];
    const bool afterDelimiter = !result.empty() && result.back() == delim;
    if (c == delim) {
      if (i == 0)
        result.assign(1, delim);
      else if (!afterDelimiter)
        result.push_back(delim);
    } else if (c == '.' && afterDelimiter && IsParentSegment(work, i, delim)) {
      // ".." climbs one segment: drop the delimiter, then the segment before
      // it. At the root there is nothing to climb to, so it stays there.
      if (result.size() > 1) {
        result.pop_back();
        while (!result.empty() && result.back() != delim) result.pop_back();
      }
      ++i;
    } else {
      result.push_back(c);
    }
  }
  if (result.size() > 1 && result.back() == delim && !keepTrailing) result.pop_back();
  return result;
}

std::string WrapAtBreaks(std::string_view Line, std::string_view BreakText, std::string_view BreakChars, int Width) {
  // Positions are 1-based as in the rest of the text helpers; at(p) is the
  // character at position p.
  auto at = [&](int p) { return Line[static_cast<size_t>(p) - 1]; };
  auto isBreakChar = [&](char c) { return BreakChars.find(c) != std::string_view::npos; };
  const int len = static_cast<int>(Line.size());
  const int breakLen = static_cast<int>(BreakText.size());

  std::string result;
  result.reserve(Line.size() + Line.size() / 8);
  int pos = 1, col = 1, linePos = 1, breakPos = 0;
  bool inQuotes = false, existingBreak = false;
  while (pos <= len) {
    const char ch = at(pos);
    // The code page has no lead bytes, so no character spans two positions.
    if (breakLen > 0 && ch == BreakText[0]) {
      if (!inQuotes) {
        existingBreak = SameText(Line.substr(static_cast<size_t>(pos) - 1, BreakText.size()), BreakText);
        if (existingBreak) {
          pos += breakLen - 1;
          breakPos = pos;
        }
      }
    } else if (isBreakChar(ch)) {
      if (!inQuotes) breakPos = pos;
    } else if (ch == '"') {
      inQuotes = !inQuotes;
    }
    ++pos;
    ++col;

    if (!inQuotes && (existingBreak || (col > Width && breakPos > linePos))) {
      col = pos - breakPos;
      result.append(Line.substr(static_cast<size_t>(linePos) - 1, static_cast<size_t>(breakPos - linePos + 1)));
      if (ch != '"') {
        // Only the scan moves on: the skipped characters still start the next
        // piece, but none of them may serve as the next cut.
        while (pos <= len && (isBreakChar(at(pos)) || at(pos) == '\r' || at(pos) == '\n')) ++pos;
      }
      // A break goes in whenever text remains after the cut, even a single
      // character, so no line stays wider than Width for want of one.
      if (!existingBreak && pos <= len) result.append(BreakText);
      ++breakPos;
      linePos = breakPos;
      existingBreak = false;
    }
  }
  if (linePos <= len) result.append(Line.substr(static_cast<size_t>(linePos) - 1));
  return result;
}

// ---------------------------------------------------------------------------
// Streams and system
// ---------------------------------------------------------------------------

void TIdReadMemoryStream::AttachBuffer(const void* Buffer, int64_t Size) {
  // The block is only ever read through this stream; the base class merely
  // has no const pointer type.
  if (Buffer == nullptr || Size < 0) Size = 0;
  SetPointer(const_cast<void*>(Buffer), Size);
  position_ = 0;
}

int64_t TIdReadMemoryStream::Write(const void*, int64_t) { return 0; }

void PauseFor(uint32_t Milliseconds) { Sleep(Milliseconds); }

bool OnMainThread() { return IsMainThread(); }
