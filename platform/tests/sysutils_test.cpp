/*
 * Pins down the results of the formatting, string, number and date helpers with fixed inputs and
 * expected values. Tables drive the checks with many similar cases and print the failing input,
 * while single expectations cover edges such as clamping, overflow and refused input. Dates are
 * floating-point day counts with the time of day as the fraction, and the tests go from calendar
 * fields or Unix seconds to that value and back. Only the last check reads the clock and the local
 * time zone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <vector>

#include "platform/SysUtils.h"

namespace {

struct FormatCase {
  const char* tmpl;
  std::vector<TVarRec> args;
  std::string expected;
};

// A case with more than three arguments needs a branch of its own, since the default passes on
// just the first three.
std::string FormatVec(const char* tmpl, const std::vector<TVarRec>& args) {
  // Format takes an initializer list; spell the small arities out.
  switch (args.size()) {
    case 0: return Format(tmpl, {});
    case 1: return Format(tmpl, {args[0]});
    case 2: return Format(tmpl, {args[0], args[1]});
    default: return Format(tmpl, {args[0], args[1], args[2]});
  }
}

// Precision means different things by type: it pads numbers with zeros (5 becomes "05", 123 stays
// whole) but cuts text ("abcdef" to "abc"). An unsigned -1 wraps at 32 bits, and surplus arguments
// are ignored.
TEST(Format, Placeholders) {
  const std::vector<FormatCase> cases = {
      {"Socket Error # %d\r\n%s", {10061, "Connection refused."}, "Socket Error # 10061\r\nConnection refused."},
      {"%s is not a valid service.", {"gopherx"}, "gopherx is not a valid service."},
      {" %0.2d%0.2d", {5, 30}, " 0530"},
      {"%0.2d", {123}, "123"},
      {"%d", {-42}, "-42"},
      {"%d", {LLONG_MIN}, "-9223372036854775808"},
      {"%5d|%-5d|", {42, 42}, "   42|42   |"},
      {"%x", {255}, "FF"},
      {"%u", {-1}, "4294967295"},
      {"100%%", {}, "100%"},
      {"Connected.", {"ignored"}, "Connected."},
      {"%s", {""}, ""},
      {"%.3s", {"abcdef"}, "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatVec(c.tmpl, c.args), c.expected) << c.tmpl;
}

// Covers the wrong type in both directions, a missing argument, a lone percent sign at the end and
// an unknown conversion letter.
TEST(Format, MismatchRaisesInsteadOfReadingGarbage) {
  EXPECT_THROW(Format("%d", {"text"}), EConvertError);
  EXPECT_THROW(Format("%s", {1}), EConvertError);
  EXPECT_THROW(Format("%s %s", {"only one"}), EConvertError);
  EXPECT_THROW(Format("trailing %", {1}), EConvertError);
  EXPECT_THROW(Format("%q", {1}), EConvertError);
}

TEST(Format, PercentInArgumentIsNotReinterpreted) {
  EXPECT_EQ(Format("%s", {"%s%d%n"}), "%s%d%n");
}

TEST(Exception, FormattingConstructorCarriesFinishedText) {
  Exception e("File \"%s\" not found", {"a.txt"});
  EXPECT_EQ(e.Message(), "File \"a.txt\" not found");
  EXPECT_STREQ(e.what(), "File \"a.txt\" not found");
  EConvertError c("x");
  EXPECT_EQ(c.ClassName(), "EConvertError");
}

// Positions count from 1. Copy treats a start of 0 as 1, cuts a count that runs past the end, and
// gives an empty text for a negative one.
TEST(Strings, CopyClampsAndPosIsOneBased) {
  EXPECT_EQ(Copy("hello", 2, 3), "ell");
  EXPECT_EQ(Copy("hello", 0, 2), "he");
  EXPECT_EQ(Copy("hello", 4, 100), "lo");
  EXPECT_EQ(Copy("hello", 6, 1), "");
  EXPECT_EQ(Copy("hello", 2, -1), "");
  EXPECT_EQ(CopyFrom("hello", 3), "llo");
  EXPECT_EQ(Pos("l", "hello"), 3);
  EXPECT_EQ(Pos("z", "hello"), 0);
  EXPECT_EQ(Pos("", "hello"), 0);
  // The search starts at position 4, but the result still counts from the start of the whole text.
  // A start past the end finds nothing.
  EXPECT_EQ(PosEx("l", "hello", 4), 4);
  EXPECT_EQ(PosEx("l", "hello", 6), 0);
}

TEST(Strings, TrimAndCase) {
  // Control characters such as 1 are cut along with blanks, but the blank inside the text stays.
  EXPECT_EQ(Trim(std::string("\x01 \tab c\r\n ")), "ab c");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(UpperCase("abcXYZ\xE9"), "ABCXYZ\xE9");  // only a to z are mapped
  EXPECT_EQ(LowerCase("ABC"), "abc");
  EXPECT_TRUE(SameText("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(SameText("a", "ab"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  // The inserted text is not searched again; otherwise a replacement containing the pattern would
  // never come to an end.
  EXPECT_EQ(StringReplaceAll("a-b-c", "-", "--"), "a--b--c");
}

// Leading blanks are accepted, trailing ones are not. The table holds both ends of the 64-bit
// range and the first value above it, which must be refused instead of wrapping.
TEST(Strings, IntegerConversion) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", true, 0},          {"42", true, 42},        {"-17", true, -17},       {"+5", true, 5},
      {"  7", true, 7},        {"$FF", true, 255},      {"0x10", true, 16},       {"", false, 0},
      {"7 ", false, 0},        {"1a", false, 0},        {"-", false, 0},          {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0}, {"-9223372036854775808", true, INT64_MIN},
  };
  for (const auto& c : cases) {
    int64_t v = -1;
    EXPECT_EQ(TryStrToInt64(c.text, v), c.ok) << c.text;
    // The output is compared only on success; what a failed conversion leaves in it is not
    // checked.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_EQ(StrToIntDef("x", 9), 9);
  EXPECT_EQ(StrToIntDef("2147483648", 9), 9);  // does not fit 32 bits
  try {
    StrToInt("12x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12x' is not a valid integer value");
  }
}

TEST(Dates, EncodeDecodeRoundTripAndDayOfWeek) {
  // Day 0 is 30 December 1899, so the first day of 1900 is 2 and the Unix epoch is 25569.
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_DOUBLE_EQ(EncodeDate(1970, 1, 1), 25569.0);
  EXPECT_EQ(DayOfWeek(EncodeDate(1994, 11, 6)), 1);  // a Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 22)), 3);  // a Tuesday
  for (int y : {1, 1600, 1899, 1900, 2000, 2024, 9999})
    for (int m : {1, 2, 12}) {
      // The last day of the month exposes leap-year mistakes: February has 29 days in 1600, 2000
      // and 2024 but 28 in 1900. Years before 1899 also exercise negative day counts.
      const int d = DaysInMonth(y, m);
      int yy, mm, dd;
      DecodeDate(EncodeDate(y, m, d), yy, mm, dd);
      EXPECT_EQ(yy, y);
      EXPECT_EQ(mm, m);
      EXPECT_EQ(dd, d);
    }
  // 8:49:37 is 31777 of 86400 seconds, a fraction a double cannot hold exactly. Decoding has to
  // round, or it could yield second 36 with 999 milliseconds.
  TDateTime t = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0);
  int h, n, s, ms;
  DecodeTime(t, h, n, s, ms);
  EXPECT_EQ(h, 8);
  EXPECT_EQ(n, 49);
  EXPECT_EQ(s, 37);
  EXPECT_EQ(ms, 0);
}

// The Try functions report bad fields by returning false, the plain ones by raising. Years run
// from 1 to 9999, and 1900 is no leap year because it divides by 100 but not by 400.
TEST(Dates, InvalidDatesAreRefused) {
  TDateTime v;
  EXPECT_FALSE(TryEncodeDate(1994, 2, 31, v));
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, v));  // not a leap year
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, v));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, v));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
  EXPECT_THROW(EncodeDate(1994, 13, 1), EConvertError);
  EXPECT_THROW(EncodeTime(1, 60, 0, 0), EConvertError);
}

TEST(Dates, ValuesWithoutACalendarReadingDecodeSafely) {
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
    // The fields start at -1, so a decoder that left the time untouched would give a sum of -4
    // instead of 0.
    int y = -1, m = -1, d = -1, h = -1, n = -1, s = -1, ms = -1;
    DecodeDate(v, y, m, d);
    DecodeTime(v, h, n, s, ms);
    EXPECT_EQ(h + n + s + ms, 0) << v;
    EXPECT_GE(DayOfWeek(v), 1);
    EXPECT_LE(DayOfWeek(v), 7);
  }
  int y, m, d;
  // Noon on the last supported day must not be pushed into year 10000.
  DecodeDate(EncodeDate(9999, 12, 31) + 0.5, y, m, d);
  EXPECT_EQ(y, 9999);
  DecodeDate(EncodeDate(1, 1, 1), y, m, d);
  EXPECT_EQ(y, 1);
}

TEST(Dates, UnixConversionAndNow) {
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(784111777)), 784111777);
  // Before 1899-12-30 the day counts down and the time of day still counts
  // up, so the moment 13:32:13 on 29 Dec 1899 is not -0.436 (which is
  // 10:27:47 on the 30th) but day -1 at 13:32:13.
  struct Moment {
    int64_t unix;
    int year, month, day, hour, minute, second;
  };
  // The rows sit on both sides of day 0 and on whole negative days. Noon on 1 January 1601 is day
  // -109205 with half a day, stored as -109205.5; simply adding the fraction would give -109204.5,
  // which reads as noon a day later.
  const Moment moments[] = {
      {784111777, 1994, 11, 6, 8, 49, 37},         {0, 1970, 1, 1, 0, 0, 0},
      {-2209161600LL, 1899, 12, 30, 0, 0, 0},      {-2209161599LL, 1899, 12, 30, 0, 0, 1},
      {-2209161601LL, 1899, 12, 29, 23, 59, 59},   {-2209199267LL, 1899, 12, 29, 13, 32, 13},
      {-2209248000LL, 1899, 12, 29, 0, 0, 0},      {-11644473600LL, 1601, 1, 1, 0, 0, 0},
      {-11644430400LL, 1601, 1, 1, 12, 0, 0},
  };
  for (const Moment& m : moments) {
    const TDateTime value = UnixToDateTime(m.unix);
    int y, mo, d, h, mi, s, ms;
    DecodeDate(value, y, mo, d);
    DecodeTime(value, h, mi, s, ms);
    // Comparing the six fields as one vector shows the whole wrong moment in a single failure.
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({m.year, m.month, m.day, m.hour, m.minute, m.second}))
        << m.unix;
    EXPECT_EQ(DateTimeToUnix(value), m.unix);
  }
  const TDateTime utc = NowUTC();
  EXPECT_GT(utc, EncodeDate(2020, 1, 1));
  int offset = 0;
  ASSERT_TRUE(LocalZoneOffsetMinutes(offset));
  // The offset in minutes becomes a fraction of a day, the unit of both values. Two seconds of
  // tolerance cover the time between the two clock readings.
  EXPECT_NEAR(Now() - utc, offset / MinsPerDay, 2.0 / SecsPerDay);
}

}  // namespace
