// libFuzzer target: received header blocks through the response and request
// records, and the internet date reader and writer.
//
// Input: 8 bytes that choose a moment (and its zone form) to write and read
// back, then the header block, one line per LF.
//
// Rules: a record parse raises nothing but the conversion error of a bad
// Content-Range; its length is the one every Content-Length field and list
// member names, or none with the framing marked broken; dates are 0 or
// within the calendar; the block's first line read as a date gives a
// calendar value or 0; and every moment written as an internet date reads
// back as that moment, to the second.
#include <cmath>
#include <cstdint>
#include <string>

#include "hardening/fuzz/FuzzInput.h"
#include "hardening/tests/PeerOracles.h"
#include "http/IdHTTPHeaderInfo.h"
#include "text/IdGlobal.h"

namespace {

// 0 for none, else a day of the years 1 to 9999, with a day of zone offset
// to spare either way.
bool IsCalendarValue(TDateTime AValue) {
  if (!std::isfinite(AValue)) return false;
  return AValue == 0 || (AValue >= -693594.0 - 1 && AValue < 2958466.0 + 1);
}

void CheckWrittenDateReadsBack(uint64_t AChoice) {
  constexpr int64_t kFirst = -11644473600LL;               // 1601-01-01
  constexpr int64_t kLast = 253402300799LL - 2 * 86400;    // two days before the end of 9999
  const auto seconds = kFirst + static_cast<int64_t>(AChoice % static_cast<uint64_t>(kLast - kFirst));
  const TDateTime value = UnixToDateTime(seconds);
  int year = 0, month = 0, day = 0;
  DecodeDate(value, year, month, day);
  // The reader takes a year of 1900 as the sign of the form whose year
  // follows the time, so such a date reads back without its time of day.
  if (year == 1900) return;
  const std::string text = FormatInternetDate(value, (AChoice >> 63) != 0);
  const TDateTime back = InternetDateToLocal(text);
  if (std::fabs(back - value) > 1.0 / 86400) fuzzing::Fail("the written date " + text + " reads back otherwise");
}

template <class TRecord>
void CheckRecord(TRecord& ARecord, bool AConversionErrorAllowed) {
  try {
    ARecord.ParseHeaderLines();
  } catch (const EConvertError&) {
    fuzzing::Check(AConversionErrorAllowed, "a conversion error without a Content-Range field");
    return;
  } catch (const Exception& e) {
    fuzzing::Fail(std::string("a record parse raised ") + e.ClassName() + " " + e.Message());
  }
  fuzzing::Check(ARecord.ContentLengthKnown == (ARecord.ContentLength() >= 0), "length known and length disagree");
  TStringList lengths;
  ARecord.HeaderLines.CollectValues("Content-Length", &lengths);
  const int64_t expected = hardening::ExpectedContentLength(lengths);
  fuzzing::Check(ARecord.ContentLengthInvalid == (expected == -2), "the framing verdict is wrong");
  fuzzing::Check(ARecord.ContentLength() == (expected < 0 ? -1 : expected), "the length is wrong");
  fuzzing::Check(IsCalendarValue(ARecord.Date) && IsCalendarValue(ARecord.LastModified), "a date off the calendar");
  fuzzing::Check(std::isfinite(ARecord.Expires), "an expiry that is no number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  fuzzing::TFuzzInput input(AData, ASize);
  // Byte by byte, lowest first: an input shorter than 8 bytes (the empty one
  // among them, whose bytes may have no address) reads as zeros past its end.
  uint64_t choice = 0;
  for (int i = 0; i < 8; ++i) choice |= uint64_t{input.Byte()} << (8 * i);
  CheckWrittenDateReadsBack(choice);

  TIdResponseHeaderInfo response;
  TIdRequestHeaderInfo request;
  std::string first;
  for (bool isFirst = true; !input.Empty(); isFirst = false) {
    const std::string line(input.TakeUntil('\n'));
    if (isFirst) first = line;
    response.HeaderLines.Add(line);
    request.HeaderLines.Add(line);
  }
  std::string rest = first;
  fuzzing::Check(IsCalendarValue(ParseInternetDate(rest)), "a date text read as a value off the calendar");

  CheckRecord(response, response.HeaderLines.FieldIndex("Content-Range") >= 0);
  // A request record reads "Range" leniently and never raises.
  CheckRecord(request, false);
  return 0;
}
