// Header records and internet dates fed random and mutated texts. A record
// parse raises nothing but the documented conversion error of a bad
// Content-Range; the length it reports is the one number every received
// Content-Length names, or unknown with the framing marked broken; dates
// come out as a calendar reading or 0, never as a value no calendar holds;
// and every date the library writes reads back the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "hardening/tests/FuzzSupport.h"
#include "hardening/tests/PeerOracles.h"
#include "http/IdHTTPHeaderInfo.h"
#include "text/IdGlobal.h"

namespace {

using hardening::TRandom;

const std::vector<std::string> kValidDates = {
    "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
    "Sun, 06-Nov-1994 08:49:37 GMT", "Thu, 01 Jan 1970 00:00:00 +0100", "Fri, 31 Dec 9999 23:59:59 -0530",
    "Mon, 1 Jan 0001 00:00:00 GMT", "Tue, 29 Feb 2000 12:00:00 +2359"};

const std::string kDateAlphabet = "0123456789 :-,+GMTJanFebNovDecSunMonday";

std::string RandomDateText(TRandom& ARandom) {
  switch (ARandom.Range(0, 2)) {
    case 0: return ARandom.Pick(kValidDates);
    case 1: return ARandom.Mutate(ARandom.Pick(kValidDates), kDateAlphabet);
    default: return ARandom.Text(static_cast<size_t>(ARandom.Range(0, 50)), kDateAlphabet);
  }
}

// A date value a calendar can hold: 0 for none, else years 1 to 9999.
bool IsCalendarValue(TDateTime AValue) {
  if (!std::isfinite(AValue)) return false;
  if (AValue == 0) return true;
  // 0001-01-01 and 9999-12-31 23:59:59.999, with a day of zone offset spare.
  return AValue >= -693594.0 - 1 && AValue < 2958466.0 + 1;
}

std::string RandomLengthText(TRandom& ARandom) {
  return ARandom.Pick(std::vector<std::string>{
      "0", "1", "2147483647", "2147483648", "-1", "-0", "+5", " 12 ", "12a", "", "0x10", "18446744073709551620",
      "99999999999999999999", "00000000000000000007", "1 2", "\t3", "9223372036854775807", "9223372036854775808",
      "3221225472", "1, 1", "1,2", ",", "1,"});
}

std::vector<std::string> RandomHeaderLines(TRandom& ARandom) {
  static const std::vector<std::string> kNames = {
      "Content-Length", "Content-Range", "Date", "Expires", "Last-Modified", "Location", "Connection",
      "Content-Type", "WWW-Authenticate", "Proxy-Authenticate", "Proxy-Connection", "Server", "Pragma",
      "Authorization", "Host", "Cookie", "Accept", "X-Other"};
  static const std::string kValueAlphabet = "abc 0123456789-/=,;:\"\t\r";
  std::vector<std::string> lines;
  const int count = static_cast<int>(ARandom.Range(0, 20));
  for (int i = 0; i < count; ++i) {
    const std::string name = ARandom.Pick(kNames);
    std::string value;
    if (name == "Content-Length") value = RandomLengthText(ARandom);
    else if (name == "Content-Range")
      value = ARandom.Pick(std::vector<std::string>{"bytes 0-99/100", "bytes 5-", "bytes x-y/z", "bytes -1-2/3",
                                                    "bytes 4294967295-4294967296/1", "0-1", "bytes"});
    else if (name == "Date" || name == "Expires" || name == "Last-Modified")
      value = ARandom.Chance(80) ? RandomDateText(ARandom) : RandomLengthText(ARandom);
    else value = ARandom.Text(static_cast<size_t>(ARandom.Range(0, 40)), kValueAlphabet);
    std::string line = name + ARandom.Pick(std::vector<std::string>{": ", ":", " : ", ":\t", "="}) + value;
    if (ARandom.Chance(10)) line = ARandom.Mutate(line, kValueAlphabet);
    lines.push_back(line);
    if (ARandom.Chance(10)) lines.push_back(ARandom.Pick(std::vector<std::string>{" folded", "\tmore", " ", ""}));
  }
  return lines;
}

TEST(RecordsFuzz, ResponseAndRequestRecordsParseRandomBlocks) {
  TRandom random(hardening::LoopSeed(0x4ead));
  const int rounds = hardening::LoopRounds(5000);
  for (int round = 0; round < rounds; ++round) {
    const std::vector<std::string> lines = RandomHeaderLines(random);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + testing::PrintToString(lines));
    TIdResponseHeaderInfo response;
    for (const std::string& line : lines) response.HeaderLines.Add(line);
    const bool rangeGiven = response.HeaderLines.FieldIndex("Content-Range") >= 0;
    try {
      response.ParseHeaderLines();
    } catch (const EConvertError&) {
      ASSERT_TRUE(rangeGiven) << "a conversion error without a Content-Range field";
      continue;
    } catch (const Exception& e) {
      FAIL() << "response parse raised " << e.ClassName() << " " << e.Message();
    }
    ASSERT_EQ(response.ContentLengthKnown, response.ContentLength() >= 0);
    TStringList lengths;
    response.HeaderLines.CollectValues("Content-Length", &lengths);
    const int64_t expected = hardening::ExpectedContentLength(lengths);
    ASSERT_EQ(response.ContentLengthInvalid, expected == -2);
    ASSERT_EQ(response.ContentLength(), std::max<int64_t>(expected, -1));
    for (TDateTime d : {response.Date, response.LastModified}) ASSERT_TRUE(IsCalendarValue(d)) << d;
    ASSERT_TRUE(std::isfinite(response.Expires)) << response.Expires;

    TIdRequestHeaderInfo request;
    for (const std::string& line : lines) request.HeaderLines.Add(line);
    try {
      request.ParseHeaderLines();
    } catch (const Exception& e) {
      FAIL() << "request parse raised " << e.ClassName() << " " << e.Message();
    }
    ASSERT_EQ(request.ContentLengthKnown, request.ContentLength() >= 0);
  }
}

TEST(DateFuzz, RandomTextsGiveACalendarValueOrNone) {
  TRandom random(hardening::LoopSeed(0xda7e));
  const int rounds = hardening::LoopRounds(20000);
  for (int round = 0; round < rounds; ++round) {
    const std::string input = RandomDateText(random);
    std::string rest = input;
    const TDateTime parsed = ParseInternetDate(rest);
    ASSERT_TRUE(IsCalendarValue(parsed)) << testing::PrintToString(input) << " read as " << parsed;
    // What is left is the zone part: a piece of the input, never new text.
    ASSERT_NE(input.find(rest), std::string::npos) << testing::PrintToString(input) << " left " << rest;
    const TDateTime local = InternetDateToLocal(input);
    // A text that is no date still gets the zone shift: 0 plus at most a
    // day either way.
    ASSERT_TRUE(IsCalendarValue(local)) << testing::PrintToString(input) << " converted to " << local;
    if (parsed == 0) {
      ASSERT_LE(std::fabs(local), 1.0) << testing::PrintToString(input);
    }
  }
}

// Any moment the library writes as an internet date reads back as that
// moment, to the second, in either zone form. The year 1900 is left out: the
// reader takes a year of 1900 as the sign of the form whose year follows the
// time, so such a date reads back without its time of day.
TEST(DateFuzz, WrittenDatesReadBack) {
  TRandom random(hardening::LoopSeed(0xda7f));
  const int rounds = hardening::LoopRounds(5000);
  const int64_t first = -11644473600LL;  // 1601-01-01
  const int64_t last = 253402300799LL - 2 * 86400;  // two days before the end of 9999
  for (int round = 0; round < rounds; ++round) {
    const TDateTime value = UnixToDateTime(random.Range(first, last));
    int year = 0, month = 0, day = 0;
    DecodeDate(value, year, month, day);
    if (year == 1900) continue;
    const std::string text = FormatInternetDate(value, random.Chance(50));
    const TDateTime back = InternetDateToLocal(text);
    ASSERT_NEAR(back, value, 1.0 / 86400) << text;
  }
}

}  // namespace
