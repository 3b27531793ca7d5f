// Tests of the string, date and address helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "TextFuzzBody.h"
#include "text/IdGlobal.h"

namespace {

// ---------------------------------------------------------------------------
// Searching and cutting
// ---------------------------------------------------------------------------

TEST(TextSearch, TakeTokenCutsAndRemovesTheDelimiter) {
  std::string s = "a b c";
  EXPECT_EQ(TakeToken(s, " "), "a");
  EXPECT_EQ(s, "b c");

  s = "abc";
  EXPECT_EQ(TakeToken(s, " "), "abc");
  EXPECT_EQ(s, "");

  s = "key::=value";
  EXPECT_EQ(TakeToken(s, "::="), "key");
  EXPECT_EQ(s, "value");

  s = "a b c";
  EXPECT_EQ(TakeToken(s, " ", false), "a");
  EXPECT_EQ(s, "a b c");
  EXPECT_EQ(TakeToken(s, "#", false), "a b c");
  EXPECT_EQ(s, "a b c");

  s = "xSEPy";
  EXPECT_EQ(TakeToken(s, "sep", true, false), "x");
  EXPECT_EQ(s, "y");
  s = "xSEPy";
  EXPECT_EQ(TakeToken(s, "sep", true, true), "xSEPy");

  s = std::string("ab\0cd", 5);
  EXPECT_EQ(TakeToken(s, std::string_view("\0", 1)), "ab");
  EXPECT_EQ(s, "cd");

  s = "";
  EXPECT_EQ(TakeToken(s, "/"), "");
  EXPECT_EQ(s, "");
}

TEST(TextSearch, PositionsAreOneBased) {
  EXPECT_EQ(TextPos("://", "web://h"), 4);
  EXPECT_EQ(TextPos("x", "abc"), 0);
  EXPECT_EQ(TextPos("", "abc"), 0);
  EXPECT_EQ(TextPos("abc", "ab"), 0);
  EXPECT_EQ(BytePos("b", "abab"), 2);
}

TEST(TextSearch, FindLastTextSearchesBackwardsIgnoringCase) {
  EXPECT_EQ(FindLastText("/", "a/b/c", -1), 4);
  EXPECT_EQ(FindLastText("/", "a/b/c", 3), 2);
  EXPECT_EQ(FindLastText("/", "a/b/c", 4), 4);
  EXPECT_EQ(FindLastText("/", "abc", -1), 0);
  EXPECT_EQ(FindLastText("/", "", -1), 0);
  EXPECT_EQ(FindLastText("/", "a/b", 100), 2);
  EXPECT_EQ(FindLastText("/", "/ab", 0), 0);
  EXPECT_EQ(FindLastText("BC", "abcabc", -1), 5);
  EXPECT_EQ(FindLastText("bc", "abcabc", 5), 5);
  EXPECT_EQ(FindLastText("bc", "abcabc", 4), 2);
  EXPECT_EQ(FindLastText("abcd", "abc", -1), 0);
  EXPECT_EQ(FindLastText("", "abc", -1), 0);
}

TEST(TextSearch, FindInBufferMatchesBytesExactly) {
  const char buf[] = {'a', 'b', '\r', '\n'};
  EXPECT_EQ(FindInBuffer("\r\n", buf, 4), 3);
  EXPECT_EQ(FindInBuffer("b", buf, 4), 2);
  EXPECT_EQ(FindInBuffer("a", buf, 4), 1);
  EXPECT_EQ(FindInBuffer("\r\n", buf, 3), 0);  // the LF lies outside the searched size
  EXPECT_EQ(FindInBuffer("B", buf, 4), 0);
  EXPECT_EQ(FindInBuffer("", buf, 4), 0);
  EXPECT_EQ(FindInBuffer("abcde", buf, 4), 0);
  EXPECT_EQ(FindInBuffer("a", nullptr, 4), 0);
  EXPECT_EQ(FindInBuffer("a", buf, -1), 0);
  const char zeros[] = {'x', '\0', '\0', 'y'};
  EXPECT_EQ(FindInBuffer(std::string_view("\0y", 2), zeros, 4), 3);
}

TEST(TextSearch, IndexInListAndNameLookups) {
  EXPECT_EQ(IndexInList("b", {"a", "b", "b"}, true), 1);
  EXPECT_EQ(IndexInList("B", {"a", "b"}, true), -1);
  EXPECT_EQ(IndexInList("B", {"a", "b"}, false), 1);
  EXPECT_EQ(IndexInList("x", {}, false), -1);
  const std::vector<std::string> owned = {"GET", "POST"};
  EXPECT_EQ(IndexInList("post", owned, false), 1);

  EXPECT_EQ(DayNumber("sun"), 1);
  EXPECT_EQ(DayNumber("SAT"), 7);
  EXPECT_EQ(DayNumber("Sunday"), 0);
  EXPECT_EQ(DayNumber(""), 0);
  EXPECT_EQ(MonthNumber("jan"), 1);
  EXPECT_EQ(MonthNumber("Dec"), 12);
  EXPECT_EQ(MonthNumber("November"), 0);
  EXPECT_EQ(ShortDayNames[1], "Sun");
  EXPECT_EQ(ShortDayNames[7], "Sat");
  EXPECT_EQ(ShortMonthNames[1], "Jan");
  EXPECT_EQ(ShortMonthNames[12], "Dec");
}

// ---------------------------------------------------------------------------
// Internet dates
// ---------------------------------------------------------------------------

struct DateCase {
  const char* input;
  // Expected date and time, or year 0 for a refused text.
  int year, month, day, hour, minute, second;
  const char* rest;  // what the parser leaves in the text
};

TDateTime Expected(const DateCase& c) {
  return EncodeDate(c.year, c.month, c.day) + EncodeTime(c.hour, c.minute, c.second, 0);
}

const DateCase kDateCases[] = {
    // The three HTTP forms and the cookie form.
    DateCase{"Sun, 06 Nov 1994 08:49:37 GMT", 1994, 11, 6, 8, 49, 37, "GMT"},
    DateCase{"Sunday, 06-Nov-94 08:49:37 GMT", 1994, 11, 6, 8, 49, 37, "GMT"},
    DateCase{"Sun Nov  6 08:49:37 1994", 1994, 11, 6, 8, 49, 37, ""},
    DateCase{"Sun, 06-Nov-1994 08:49:37 GMT", 1994, 11, 6, 8, 49, 37, "GMT"},
    // Zones stay in the text; surrounding blanks go.
    DateCase{"Sun, 06 Nov 1994 08:49:37 +0100", 1994, 11, 6, 8, 49, 37, "+0100"},
    DateCase{"  Sun, 06 Nov 1994 08:49:37 -0530 \r\n", 1994, 11, 6, 8, 49, 37, "-0530"},
    DateCase{"06 Nov 1994 08:49:37 UTC", 1994, 11, 6, 8, 49, 37, "UTC"},
    DateCase{"Nov 6 1994", 1994, 11, 6, 0, 0, 0, ""},
    DateCase{"06 Nov 1994 08:49 GMT", 1994, 11, 6, 8, 49, 0, "GMT"},
    // Two-digit years pivot at 80.
    DateCase{"Thu, 01-Jan-79 00:00:00 GMT", 2079, 1, 1, 0, 0, 0, "GMT"},
    DateCase{"Tue, 01-Jan-80 00:00:00 GMT", 1980, 1, 1, 0, 0, 0, "GMT"},
    DateCase{"Sat, 01-Jan-00 12:00:00 GMT", 2000, 1, 1, 12, 0, 0, "GMT"},
    DateCase{"Fri, 31-Dec-99 23:59:59 GMT", 1999, 12, 31, 23, 59, 59, "GMT"},
    // Year 1900 is a year like any other, in every form; only a date
    // without any year is put in 1900.
    DateCase{"Mon, 01 Jan 1900 12:34:56 GMT", 1900, 1, 1, 12, 34, 56, "GMT"},
    DateCase{"Monday, 01-Jan-1900 12:34:56 GMT", 1900, 1, 1, 12, 34, 56, "GMT"},
    DateCase{"Mon Jan  1 12:34:56 1900", 1900, 1, 1, 12, 34, 56, ""},
    DateCase{"06 Nov 1900 08:49:37 +0100", 1900, 11, 6, 8, 49, 37, "+0100"},
    DateCase{"Sun, 06 Nov 08:49:37 GMT", 1900, 11, 6, 8, 49, 37, ""},
    DateCase{"Sun Nov  6 08:49:37", 1900, 11, 6, 8, 49, 37, ""},
    DateCase{"Sat, 31 Dec 1899 23:59:59 GMT", 1899, 12, 31, 23, 59, 59, "GMT"},
    // Impossible dates and times, and texts that are no dates.
    DateCase{"Thu, 31 Feb 1994 08:49:37 GMT", 0, 0, 0, 0, 0, 0, nullptr},
    DateCase{"Sun, 06 Nov 1994 24:00:00 GMT", 0, 0, 0, 0, 0, 0, nullptr},
    DateCase{"Sun, 06 Nov 1994 08:60:00 GMT", 0, 0, 0, 0, 0, 0, nullptr},
    DateCase{"Sun, 06 Xyz 1994 08:49:37 GMT", 0, 0, 0, 0, 0, 0, nullptr},
    DateCase{"", 0, 0, 0, 0, 0, 0, ""},
    DateCase{" \t ", 0, 0, 0, 0, 0, 0, ""},
    DateCase{"garbage", 0, 0, 0, 0, 0, 0, nullptr},
    DateCase{"Sun,", 0, 0, 0, 0, 0, 0, nullptr},
    // Years outside the 16-bit field are refused, not wrapped: 67530
    // would wrap to 1994 and 67436 to 1900.
    DateCase{"Sun, 06 Nov 67530 08:49:37 GMT", 0, 0, 0, 0, 0, 0, nullptr},
    DateCase{"Sun, 06 Nov 67436 08:49:37 GMT", 0, 0, 0, 0, 0, 0, nullptr},
    DateCase{"Sun, 06 Nov -1 08:49:37 GMT", 0, 0, 0, 0, 0, 0, nullptr},
    DateCase{"Sun, 06 Nov 99999999999999999999999 08:49:37 GMT", 0, 0, 0, 0, 0, 0, nullptr},
    DateCase{"Sun Nov  6 08:49:37 67530", 0, 0, 0, 0, 0, 0, nullptr},
    // In range for the field but not for a date.
    DateCase{"Sun, 06 Nov 10000 08:49:37 GMT", 0, 0, 0, 0, 0, 0, nullptr},
};

TEST(InternetDate, ParseTableOfFormsZonesAndRefusals) {
  for (const DateCase& c : kDateCases) {
    SCOPED_TRACE(c.input);
    std::string text = c.input;
    const TDateTime got = ParseInternetDate(text);
    if (c.year == 0)
      EXPECT_EQ(got, 0);
    else
      EXPECT_NEAR(got, Expected(c), 1e-9);
    if (c.rest) {
      EXPECT_EQ(text, c.rest);
    }
  }
}

// The date-time value of 30 Dec 1899 00:00 is 0, the value that also says
// "no date"; the Try form tells them apart.
// The in-place reader of the one form servers send gives what the general
// reader gives, and leaves every other text (and every impossible date) to
// it. Random fixdates over the whole calendar, then the near misses.
TEST(InternetDate, FixDatesReadInPlaceAgreeWithTheGeneralReader) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::srand(1234);
  for (int i = 0; i < 20000; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[std::rand() % 7],
                  1 + std::rand() % 31, kMonths[std::rand() % 12], 100 + std::rand() % 9900, std::rand() % 25,
                  std::rand() % 61, std::rand() % 61);
    std::string work = text;
    TDateTime general = 0;
    const bool generalRead = TryParseInternetDate(work, general);
    TDateTime inPlace = 0;
    const bool inPlaceRead = TryParseFixDate(text, inPlace);
    EXPECT_EQ(inPlaceRead, generalRead) << text;
    if (inPlaceRead) {
      EXPECT_EQ(inPlace, general) << text;
    }
  }
  TDateTime value = 0;
  ASSERT_TRUE(TryParseFixDate("Sun, 06 Nov 1994 08:49:37 GMT", value));
  EXPECT_EQ(value, EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0));
  const char* const others[] = {
      "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 +0100",
      "sun, 06 nov 1994 08:49:37 GMT",  "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 0094 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun, 06 Nov 1994 08:49:3x GMT", ""};
  for (const char* text : others) EXPECT_FALSE(TryParseFixDate(text, value)) << text;
}

TEST(InternetDate, TheZeroMomentIsADate) {
  std::string text = "Sat, 30 Dec 1899 00:00:00 GMT";
  TDateTime value = 42;
  EXPECT_TRUE(TryParseInternetDate(text, value));
  EXPECT_EQ(value, 0);
  EXPECT_EQ(text, "GMT");
  for (const char* refused : {"", "garbage", "Thu, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 67530 08:49:37 GMT"}) {
    text = refused;
    value = 42;
    EXPECT_FALSE(TryParseInternetDate(text, value)) << refused;
    EXPECT_EQ(value, 42) << refused;
  }
  text = "Sat, 30 Dec 1899 00:00:00 GMT";
  EXPECT_EQ(ParseInternetDate(text), 0);
}

TEST(InternetDate, DatesBeforeTheEpochKeepTheirTimeOfDay) {
  std::string text = "Wed, 06 Nov 1850 18:30:00 GMT";
  const TDateTime got = ParseInternetDate(text);
  int y, m, d, h, n, s, ms;
  DecodeDate(got, y, m, d);
  DecodeTime(got, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, d, h, n, s}), (std::array{1850, 11, 6, 18, 30, 0}));
}

TEST(InternetDate, ParseZoneOffsetReadsOnlyNumericZones) {
  const double hour = 1.0 / 24;
  EXPECT_NEAR(ParseZoneOffset("+0100"), hour, 1e-12);
  EXPECT_NEAR(ParseZoneOffset("-0530"), -5.5 * hour, 1e-12);
  EXPECT_NEAR(ParseZoneOffset("  +2359 trailing"), 23 * hour + hour / 60 * 59, 1e-12);
  EXPECT_EQ(ParseZoneOffset("GMT"), 0);
  EXPECT_EQ(ParseZoneOffset(""), 0);
  EXPECT_EQ(ParseZoneOffset("+01"), 0);
  EXPECT_EQ(ParseZoneOffset("+2400"), 0);
  EXPECT_EQ(ParseZoneOffset("+0160"), 0);
  EXPECT_EQ(ParseZoneOffset("+ab00"), 0);
}

// Runs a test body under a given TZ and puts the old one back afterwards.
class ZoneFixture : public ::testing::Test {
protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    if (old) saved_ = old;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* Tz) {
    setenv("TZ", Tz, 1);
    tzset();
  }

private:
  std::optional<std::string> saved_;
};

// Fixed POSIX zone rules, so no zone database is needed and no daylight
// change can shift the offsets.
struct Zone {
  const char* tz;
  int minutesEast;
  const char* label;
};
constexpr Zone kZones[] = {
    {"UTC0", 0, "+0000"},
    {"XST-1", 60, "+0100"},
    {"YST5:30", -330, "-0530"},
    {"ZST-5:45", 345, "+0545"},
};

using InternetDateZones = ZoneFixture;

TEST_F(InternetDateZones, LocalUtcOffsetFollowsTheZone) {
  for (const Zone& z : kZones) {
    UseZone(z.tz);
    EXPECT_NEAR(LocalUtcOffset(), z.minutesEast / MinsPerDay, 1e-12) << z.tz;
  }
}

TEST_F(InternetDateZones, FormatLabelsLocalTimeWithTheZoneOffset) {
  const TDateTime value = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0);
  for (const Zone& z : kZones) {
    UseZone(z.tz);
    EXPECT_EQ(FormatInternetDate(value, false), std::string("Sun, 6 Nov 1994 08:49:37 ") + z.label) << z.tz;
  }
  UseZone("UTC0");
  EXPECT_EQ(FormatInternetDate(value, true), "Sun, 6 Nov 1994 08:49:37 GMT");
  UseZone("XST-1");
  EXPECT_EQ(FormatInternetDate(value, true), "Sun, 6 Nov 1994 08:49:37 +0100");
  EXPECT_EQ(FormatInternetDate(EncodeDate(2024, 2, 29) + EncodeTime(23, 5, 9, 0), false),
            "Thu, 29 Feb 2024 23:05:09 +0100");
}

TEST_F(InternetDateZones, ToLocalShiftsByNumericZonesOnly) {
  const TDateTime at0849 = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0);
  const double hour = 1.0 / 24;
  UseZone("UTC0");
  EXPECT_NEAR(InternetDateToLocal("Sun, 06 Nov 1994 08:49:37 +0100"), at0849 - hour, 1e-9);
  EXPECT_NEAR(InternetDateToLocal("Sun, 06 Nov 1994 08:49:37 GMT"), at0849, 1e-9);
  EXPECT_NEAR(InternetDateToLocal("Sun, 06 Nov 1994 08:49:37 EST"), at0849, 1e-9);
  UseZone("XST-1");
  EXPECT_NEAR(InternetDateToLocal("Sun, 06 Nov 1994 08:49:37 GMT"), at0849 + hour, 1e-9);
  EXPECT_NEAR(InternetDateToLocal("Sun Nov  6 08:49:37 1994"), at0849 + hour, 1e-9);
  UseZone("YST5:30");
  EXPECT_NEAR(InternetDateToLocal("Sun, 06 Nov 1994 08:49:37 -0530"), at0849, 1e-9);
  // A text that is no date still gets the local offset added.
  EXPECT_NEAR(InternetDateToLocal("no date"), -5.5 * hour, 1e-9);
}

TEST_F(InternetDateZones, FormattedDatesReadBackToTheSameLocalTime) {
  const TDateTime values[] = {EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0),
                              EncodeDate(2000, 2, 29) + EncodeTime(0, 0, 0, 0),
                              EncodeDate(2037, 12, 31) + EncodeTime(23, 59, 59, 0)};
  for (const Zone& z : kZones) {
    UseZone(z.tz);
    for (TDateTime v : values) {
      const std::string text = FormatInternetDate(v, false);
      EXPECT_NEAR(InternetDateToLocal(text), v, 1e-8) << z.tz << " " << text;
    }
  }
}

TEST(InternetDate, FormatZoneOffsetTable) {
  const double hour = 1.0 / 24;
  EXPECT_EQ(FormatZoneOffset(0, true), "GMT");
  EXPECT_EQ(FormatZoneOffset(0, false), "+0000");
  EXPECT_EQ(FormatZoneOffset(-5.5 * hour, false), "-0530");
  EXPECT_EQ(FormatZoneOffset(-5.5 * hour, true), "-0530");
  EXPECT_EQ(FormatZoneOffset(hour, true), "+0100");
  EXPECT_EQ(FormatZoneOffset(14 * hour, false), "+1400");
  EXPECT_EQ(FormatZoneOffset(ParseZoneOffset("-0945"), false), "-0945");
}

// ---------------------------------------------------------------------------
// Addresses and paths
// ---------------------------------------------------------------------------

TEST(Addresses, DottedQuadAndPlainHostNames) {
  struct Case {
    const char* text;
    bool quad;
    bool plain;
  };
  const Case cases[] = {
      {"10.0.0.1", true, false},   {" 10.0.0.1 ", true, false}, {"0.0.0.0", true, false},
      {"255.255.255.255", true, false}, {"1.2.3.4.5", true, false}, {"256.1.1.1", false, true},
      {"1.2.3.-1", false, true},   {"a.b.c.d", false, true},    {"1.2.3", false, true},
      {"1.2.3.", false, true},     {"", false, true},           {"localhost", false, true},
      {"www.example.lan", false, true}, {".example.lan", false, false}, {".", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDottedQuad(c.text), c.quad) << '"' << c.text << '"';
    EXPECT_EQ(IsPlainHostName(c.text), c.plain) << '"' << c.text << '"';
  }
  EXPECT_EQ(DomainPart("srv.zone.lan"), ".zone.lan");
  EXPECT_EQ(DomainPart("localhost"), "localhost");
  EXPECT_EQ(DomainPart(".lan"), ".lan");
  EXPECT_EQ(DomainPart(""), "");
}

TEST(Paths, MergePathTable) {
  struct Case {
    const char* base;
    const char* path;
    const char* merged;
  };
  const Case cases[] = {
      {"/a/b/", "../c/", "/a/c/"},
      {"/a/b", "c", "/a/b/c"},
      {"/a/", "/x", "/x"},
      {"/a//b/", "", "/a/b/"},
      {"/a/", "./b", "/a/./b"},
      {"/a/b/", "c/d", "/a/b/c/d"},
      {"/a/b/c/", "../../d", "/a/d"},
      {"/a/", "../../../x", "/x"},  // never above the root
      {"/", "", "/"},
      {"", "", ""},
      {"", "x", "x"},
      {"/a/b/", "..", "/a"},
      {"/a/b/", "c//d/", "/a/b/c/d/"},
      // Only a whole ".." segment climbs; names that start with dots do not.
      {"/a/", "..b", "/a/..b"},
      {"/a/b/", ".../c", "/a/b/.../c"},
      {"/a/", "../../..x", "/..x"},
      {"/", "..", "/"},
      {"/a/", "../..", "/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MergePath(c.base, c.path, "/"), c.merged) << c.base << " + " << c.path;
}

TEST(Paths, MergePathSurvivesLongRunsOfDelimitersAndDots) {
  const std::string slashes(10000, '/');
  EXPECT_EQ(MergePath(slashes, slashes, "/"), slashes);  // absolute path stays as given
  EXPECT_EQ(MergePath(slashes, "a", "/"), "/a");
  std::string ups;
  for (int i = 0; i < 2000; ++i) ups += "../";
  EXPECT_EQ(MergePath("/a/b/", ups + "z", "/"), "/z");
}

// ---------------------------------------------------------------------------
// Wrapping
// ---------------------------------------------------------------------------

TEST(Wrapping, WrapAtBreaksCutsAfterBreakCharactersPastTheWidth) {
  const std::string brk = "\r\n ";
  const std::string chars = " \t,";
  struct Case {
    const char* line;
    int width;
    const char* wrapped;
  };
  const Case cases[] = {
      // Short enough: unchanged.
      {"aaaa bbbb", 78, "aaaa bbbb"},
      // Cut after the blank that ends the run past the width.
      {"aaaa bbbb cccc", 10, "aaaa bbbb \r\n cccc"},
      // A run without break characters is never cut; the cut comes after it.
      {"aaaaaaaaaaaaaaa bb", 5, "aaaaaaaaaaaaaaa \r\n bb"},
      {"aaaaaaaaaaaaaaaaaa", 5, "aaaaaaaaaaaaaaaaaa"},
      // Commas stay at the end of their piece; a single character left after
      // a cut still goes on a line of its own.
      {"a,b,c,d", 3, "a,\r\n b,c,\r\n d"},
      {"aaaa bbbb c", 10, "aaaa bbbb \r\n c"},
      // Break characters after a cut are not cut at again.
      {"aaaa bbbb ,, cccc", 10, "aaaa bbbb \r\n ,, cccc"},
      // Break characters inside double quotes do not count.
      {"\"a b c d e f\" gh", 4, "\"a b c d e f\" \r\n gh"},
      // An existing break is kept as it is and restarts the count.
      {"ab\r\n cd", 78, "ab\r\n cd"},
      {"", 10, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WrapAtBreaks(c.line, brk, chars, c.width), c.wrapped) << c.line;
}

TEST(Wrapping, EveryInputByteSurvivesWrapping) {
  // Wrapping only inserts break texts: removing them gives back the line.
  std::string line;
  for (int i = 0; i < 300; ++i) line += (i % 7 == 0) ? ", " : (i % 11 == 0 ? "\"" : "word");
  for (int width : {0, 1, 5, 40, 78, 1000}) {
    EXPECT_EQ(textfuzz::Unwrapped(WrapAtBreaks(line, "\r\n ", " \t,", width), "\r\n "), line) << width;
  }
}

// ---------------------------------------------------------------------------
// Streams and system
// ---------------------------------------------------------------------------

TEST(ReadMemoryStream, ReadsCallerMemoryAndNeverWrites) {
  char block[] = {'h', 'e', 'l', 'l', 'o'};
  TIdReadMemoryStream stream;
  stream.AttachBuffer(block, 5);
  EXPECT_EQ(stream.Size(), 5);
  EXPECT_EQ(stream.Memory(), block);  // no copy
  char out[8] = {};
  EXPECT_EQ(stream.Read(out, 3), 3);
  EXPECT_EQ(std::string(out, 3), "hel");
  EXPECT_EQ(stream.Write("XY", 2), 0);
  EXPECT_EQ(std::string(block, 5), "hello");
  EXPECT_THROW(stream.WriteBuffer("XY", 2), EWriteError);
  EXPECT_EQ(stream.Read(out, 8), 2);
  EXPECT_EQ(stream.Read(out, 8), 0);

  stream.AttachBuffer(block + 1, 2);  // rewinds onto the new block
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Read(out, 8), 2);
  EXPECT_EQ(std::string(out, 2), "el");

  stream.AttachBuffer(nullptr, 10);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Read(out, 8), 0);
}

TEST(SystemWrappers, MainThreadPauseAndSmallerOf) {
  EXPECT_TRUE(OnMainThread());
  bool other = true;
  std::thread t([&] { other = OnMainThread(); });
  t.join();
  EXPECT_FALSE(other);

  const uint64_t start = GetTickCount64();
  PauseFor(20);
  EXPECT_GE(GetTickCount64() - start, 19u);

  EXPECT_EQ(SmallerOf(3, 5), 3);
  EXPECT_EQ(SmallerOf(5, 3), 3);
  EXPECT_EQ(SmallerOf(-1, -1), -1);
  EXPECT_EQ(SmallerOf(int64_t{1} << 40, int64_t{7}), 7);
}

}  // namespace
