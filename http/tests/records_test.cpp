// The HTTP header records: defaults after construction and reset, building
// header lines, parsing received lines, and copying between records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "http/IdHTTPHeaderInfo.h"
#include "text/IdGlobal.h"

namespace {

std::vector<std::string> Lines(const TIdHeaderList& AList) {
  std::vector<std::string> lines;
  for (int i = 0; i < AList.Count(); ++i) lines.push_back(AList[i]);
  return lines;
}

// A record class the way the HTTP client derives its own: it adds fields
// but no reset, and must still get every default.
class TDerivedRequest : public TIdRequestHeaderInfo {
public:
  int Extra = 7;
};

// Runs the test under another local zone and restores the old one.
class ScopedZone {
public:
  explicit ScopedZone(const char* AZone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", AZone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  bool had_ = false;
  std::string old_;
};

std::unique_ptr<TIdResponseHeaderInfo> ParsedResponse(std::initializer_list<const char*> ALines) {
  auto response = std::make_unique<TIdResponseHeaderInfo>();
  for (const char* line : ALines) response->HeaderLines.Add(line);
  response->ParseHeaderLines();
  return response;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and reset
// ---------------------------------------------------------------------------

TEST(HeaderRecordDefaults, EachRecordHasItsOwnDefaultsRightAfterConstruction) {
  TIdRequestHeaderInfo request;
  EXPECT_EQ(request.Accept, "text/html, */*");
  EXPECT_EQ(request.UserAgent, "Mozilla/3.0 (compatible; Pixfetch Library)");
  EXPECT_EQ(request.ContentType, "text/html");
  EXPECT_EQ(request.ContentLength(), -1);
  EXPECT_FALSE(request.ContentLengthKnown);
  EXPECT_FALSE(request.BasicAuthentication);
  EXPECT_EQ(request.HeaderLines.FoldWidth, 1024);
  EXPECT_EQ(request.CustomHeaders().FoldWidth, 78);

  TDerivedRequest derived;
  EXPECT_EQ(derived.Accept, "text/html, */*");
  EXPECT_EQ(derived.UserAgent, "Mozilla/3.0 (compatible; Pixfetch Library)");
  EXPECT_EQ(derived.ContentType, "text/html");

  TIdResponseHeaderInfo response;
  EXPECT_EQ(response.ContentType, "text/html");
  EXPECT_EQ(response.ContentLength(), -1);
  EXPECT_EQ(response.WWWAuthenticate().Count(), 0);
  EXPECT_EQ(response.ProxyAuthenticate().Count(), 0);

  TIdProxyConnectionInfo proxy;
  EXPECT_EQ(proxy.ProxyPort(), 0);
  EXPECT_EQ(proxy.ProxyServer(), "");
  EXPECT_FALSE(proxy.BasicAuthentication);
  EXPECT_EQ(proxy.AuthHandler, nullptr);
}

TEST(HeaderRecordDefaults, ResetRestoresDefaultsAndKeepsTheUnresetFields) {
  TIdRequestHeaderInfo request;
  request.Accept = "image/jpeg";
  request.AcceptCharSet = "utf-8";
  request.AcceptEncoding = "gzip";
  request.UserAgent = "probe";
  request.BasicAuthentication = true;
  request.Username = "u";
  request.Host = "web.site.lan";
  request.ContentType = "image/png";
  request.SetContentLength(10);
  request.ContentRangeStart = 5;
  request.Date = 40000;
  request.CacheControl = "no-cache";
  request.Pragma = "no-cache";
  request.CustomHeaders().Add("X-Probe: 1");
  request.HeaderLines.Add("Old: line");

  request.ResetFields();

  EXPECT_EQ(request.Accept, "text/html, */*");
  EXPECT_EQ(request.AcceptCharSet, "");
  EXPECT_EQ(request.UserAgent, "Mozilla/3.0 (compatible; Pixfetch Library)");
  EXPECT_FALSE(request.BasicAuthentication);
  EXPECT_EQ(request.ContentType, "text/html");
  EXPECT_EQ(request.ContentLength(), -1);
  EXPECT_EQ(request.ContentRangeStart, 0u);
  EXPECT_EQ(request.Date, 0);
  EXPECT_EQ(request.HeaderLines.Count(), 0);
  // Not part of the reset.
  EXPECT_EQ(request.AcceptEncoding, "gzip");
  EXPECT_EQ(request.Username, "u");
  EXPECT_EQ(request.Host, "web.site.lan");
  EXPECT_EQ(request.CacheControl, "no-cache");
  EXPECT_EQ(request.Pragma, "no-cache");
  EXPECT_EQ(request.CustomHeaders().Count(), 1);
  EXPECT_TRUE(request.ContentLengthKnown);

  auto response = ParsedResponse({"Location: /x", "Server: probe", "WWW-Authenticate: Basic realm=\"a\""});
  response->ResetFields();
  EXPECT_EQ(response->Location, "");
  EXPECT_EQ(response->Server, "");
  EXPECT_EQ(response->WWWAuthenticate().Count(), 0);

  TIdProxyConnectionInfo proxy;
  proxy.SetProxyServer("proxy.lan");
  proxy.SetProxyPort(3128);
  proxy.ProxyUsername = "pu";
  proxy.BasicAuthentication = true;
  proxy.ResetFields();
  EXPECT_EQ(proxy.ProxyServer(), "");
  EXPECT_EQ(proxy.ProxyPort(), 0);
  EXPECT_EQ(proxy.ProxyUsername, "");
  EXPECT_TRUE(proxy.BasicAuthentication);
}

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

TEST(HeaderRecordBuild, FreshRequestWithHostBuildsExactlyFourLinesInOrder) {
  TIdRequestHeaderInfo request;
  request.Host = "web.site.lan";
  request.BuildHeaderLines();
  EXPECT_EQ(Lines(request.HeaderLines),
            (std::vector<std::string>{"Content-Type: text/html", "Host: web.site.lan", "Accept: text/html, */*",
                                      "User-Agent: Mozilla/3.0 (compatible; Pixfetch Library)"}));
}

TEST(HeaderRecordBuild, EveryFieldInTheRecordsOrder) {
  TIdRequestHeaderInfo request;
  request.Connection = "keep-alive";
  request.ContentVersion = "1";
  request.ContentEncoding = "gzip";
  request.ContentLanguage = "en";
  request.SetContentLength(0);
  request.CacheControl = "no-cache";
  request.Date = EncodeDate(2024, 3, 1) + EncodeTime(8, 9, 10, 0);
  request.Expires = EncodeDate(2024, 3, 2);
  request.Pragma = "no-cache";
  request.ProxyConnection = "keep-alive";
  request.Host = "h";
  request.AcceptCharSet = "utf-8";
  request.AcceptEncoding = "identity";
  request.AcceptLanguage = "de";
  request.From = "me@h";
  request.Referer = "http://h/";
  request.LastModified = EncodeDate(2024, 2, 29);
  request.ContentRangeStart = 100;
  request.BuildHeaderLines();

  EXPECT_EQ(Lines(request.HeaderLines),
            (std::vector<std::string>{
                "Connection: keep-alive",
                "Content-Version: 1",
                "Content-Encoding: gzip",
                "Content-Language: en",
                "Content-Type: text/html",
                "Content-Length: 0",
                "Cache-control: no-cache",
                "Date: " + FormatInternetDate(request.Date, false),
                "Expires: " + FormatInternetDate(request.Expires, false),
                "Pragma: no-cache",
                "Proxy-Connection: keep-alive",
                "Host: h",
                "Accept: text/html, */*",
                "Accept-Charset: utf-8",
                "Accept-Encoding: identity",
                "Accept-Language: de",
                "From: me@h",
                "Referer: http://h/",
                "User-Agent: Mozilla/3.0 (compatible; Pixfetch Library)",
                "If-Modified-Since: " + FormatInternetDate(request.LastModified, false),
                "Range: bytes=100-",
            }));
}

TEST(HeaderRecordBuild, RangeForms) {
  struct Case {
    uint64_t start, end;
    const char* expected;  // null: no Range field
  };
  const Case cases[] = {
      {100, 0, "bytes=100-"},
      {0, 200, "bytes=0-200"},
      {10, 20, "bytes=10-20"},
      {4000000000u, 4294967295u, "bytes=4000000000-4294967295"},
      {5000000000ull, 0, "bytes=5000000000-"},
      {0, 0, nullptr},
  };
  for (const Case& c : cases) {
    TIdRequestHeaderInfo request;
    request.ContentRangeStart = c.start;
    request.ContentRangeEnd = c.end;
    request.BuildHeaderLines();
    if (c.expected == nullptr)
      EXPECT_EQ(request.HeaderLines.FieldIndex("Range"), -1);
    else
      EXPECT_EQ(request.HeaderLines.FieldValues("Range"), c.expected) << c.start << "-" << c.end;
  }
}

TEST(HeaderRecordBuild, CustomLinesFollowTheEntityFieldsAndRequestFieldsReplaceThemInPlace) {
  TIdRequestHeaderInfo request;
  request.CustomHeaders().Add("X-First: 1");
  request.CustomHeaders().Add("User-Agent: custom");
  request.CustomHeaders().Add("X-Last: 2");
  request.BuildHeaderLines();
  EXPECT_EQ(Lines(request.HeaderLines),
            (std::vector<std::string>{"Content-Type: text/html", "X-First: 1",
                                      "User-Agent: Mozilla/3.0 (compatible; Pixfetch Library)", "X-Last: 2",
                                      "Accept: text/html, */*"}));

  // With an empty record value the custom line stays as the application wrote it.
  request.UserAgent.clear();
  request.BuildHeaderLines();
  EXPECT_EQ(request.HeaderLines.FieldValues("User-Agent"), "custom");
}

TEST(HeaderRecordBuild, LongValuesStayOnOneLine) {
  // Past the fold width, with blanks and commas where a fold could go.
  std::string referer = "http://web.site.lan/?q=";
  while (referer.size() < 3000) referer += "word, ";
  const std::string cookies = std::string(800, 'a') + "=1; " + std::string(800, 'b') + "=2";
  const std::string custom = "x, " + std::string(200, 'c');

  TIdRequestHeaderInfo request;
  request.Referer = referer;
  request.CustomHeaders().SetFieldValues("X-Custom", custom);
  request.BuildHeaderLines();
  // The client adds the Cookie field to the built lines.
  request.HeaderLines.SetFieldValues("Cookie", cookies);

  for (int i = 0; i < request.HeaderLines.Count(); ++i)
    EXPECT_FALSE(TIdHeaderList::IsContinuation(request.HeaderLines[i])) << request.HeaderLines[i].substr(0, 40);
  EXPECT_EQ(request.HeaderLines.FieldValues("Referer"), Trim(referer));
  EXPECT_EQ(request.HeaderLines.FieldValues("Cookie"), cookies);
  EXPECT_EQ(request.HeaderLines.FieldValues("X-Custom"), custom);

  // Folded lines that arrive are still read joined.
  auto response = ParsedResponse({"Content-Type: text/html;", " charset=utf-8"});
  EXPECT_EQ(response->ContentType, "text/html; charset=utf-8");
}

TEST(HeaderRecordBuild, BasicCredentialsCreateOneHandlerThatStays) {
  TIdRequestHeaderInfo request;
  request.Username = "Aladdin";
  request.Password = "open sesame";
  request.BasicAuthentication = true;
  request.BuildHeaderLines();
  ASSERT_NE(request.AuthHandler, nullptr);
  EXPECT_NE(dynamic_cast<TIdBasicAuthentication*>(request.AuthHandler.get()), nullptr);
  EXPECT_EQ(request.HeaderLines.FieldValues("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // Credentials never travel in fields of their own.
  EXPECT_EQ(request.HeaderLines.FieldIndex("Username"), -1);
  EXPECT_EQ(request.HeaderLines.FieldIndex("Password"), -1);

  TIdAuthentication* first = request.AuthHandler.get();
  request.Username = "other";
  request.BuildHeaderLines();
  EXPECT_EQ(request.AuthHandler.get(), first);
  EXPECT_EQ(request.HeaderLines.FieldValues("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  TIdRequestHeaderInfo plain;
  plain.Username = "u";
  plain.BuildHeaderLines();
  EXPECT_EQ(plain.AuthHandler, nullptr);
  EXPECT_EQ(plain.HeaderLines.FieldIndex("Authorization"), -1);
}

TEST(HeaderRecordBuild, ResponseUsesTheEntityBuild) {
  TIdResponseHeaderInfo response;
  response.Location = "/elsewhere";
  response.SetContentLength(5);
  response.BuildHeaderLines();
  EXPECT_EQ(Lines(response.HeaderLines), (std::vector<std::string>{"Content-Type: text/html", "Content-Length: 5"}));
}

// ---------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------

// Only 1*DIGIT within 63 bits is a length (blanks around it aside), and
// every field and list member must name the same one. Anything else says
// the framing is broken, so that a reader never takes a guess at where the
// body ends.
TEST(HeaderRecordParse, ContentLengthIsStrictAndSingle) {
  constexpr int64_t kInvalid = -2;  // in the table: no length, framing broken
  struct Case {
    std::vector<std::string> values;  // one "Content-Length" line each; none: no such line
    int64_t length;
  };
  const Case cases[] = {
      {{}, -1},
      {{"1234"}, 1234},
      {{"  42   "}, 42},
      {{"\t3\t"}, 3},
      {{"0"}, 0},
      {{"007"}, 7},
      {{"2147483647"}, 2147483647},
      {{"2147483648"}, 2147483648LL},
      {{"3221225472"}, 3221225472LL},  // a 3 GiB body
      {{"9223372036854775807"}, 9223372036854775807LL},
      {{"9223372036854775808"}, kInvalid},
      {{"99999999999999999999"}, kInvalid},
      // Read digit by digit in wrapping arithmetic these would come out as
      // 4 and 100.
      {{"18446744073709551620"}, kInvalid},
      {{"18446744073709551716"}, kInvalid},
      {{""}, kInvalid},
      {{"-1"}, kInvalid},
      {{"-0"}, kInvalid},
      {{"+3"}, kInvalid},
      {{"0x3"}, kInvalid},
      {{"3.0"}, kInvalid},
      {{"3;"}, kInvalid},
      {{"12 34"}, kInvalid},
      {{"abc"}, kInvalid},
      {{"$10"}, kInvalid},
      {{"3,\v3"}, kInvalid},  // only spaces and tabs count as blanks
      // Lists and repeated fields: equal members are one length.
      {{"3, 3"}, 3},
      {{"3,3, 3"}, 3},
      {{"5", "5"}, 5},
      {{"5", " 5 , 5"}, 5},
      {{"3, 4"}, kInvalid},
      {{"3,"}, kInvalid},
      {{",3"}, kInvalid},
      {{"3,,3"}, kInvalid},
      {{"2", "40"}, kInvalid},
      {{"5", "x"}, kInvalid},
      {{"x", "5"}, kInvalid},
  };
  for (const Case& c : cases) {
    const std::string trace = testing::PrintToString(c.values);
    for (bool asRequest : {false, true}) {
      std::unique_ptr<TIdEntityHeaderInfo> record;
      if (asRequest)
        record = std::make_unique<TIdRequestHeaderInfo>();
      else
        record = std::make_unique<TIdResponseHeaderInfo>();
      record->HeaderLines.Add("Server: probe");
      for (const std::string& value : c.values) record->HeaderLines.Add("Content-Length: " + value);
      record->ParseHeaderLines();
      EXPECT_EQ(record->ContentLengthInvalid, c.length == kInvalid) << trace;
      EXPECT_EQ(record->ContentLength(), c.length == kInvalid ? -1 : c.length) << trace;
      EXPECT_EQ(record->ContentLengthKnown, c.length >= 0) << trace;
    }
  }
}

// The verdict belongs to the block last parsed: a good block after a bad one
// clears it, and so does a reset.
TEST(HeaderRecordParse, ContentLengthVerdictFollowsTheLatestBlock) {
  auto response = ParsedResponse({"Content-Length: 2", "Content-Length: 40"});
  EXPECT_TRUE(response->ContentLengthInvalid);
  response->HeaderLines.Clear();
  response->HeaderLines.Add("Content-Length: 40");
  response->ParseHeaderLines();
  EXPECT_FALSE(response->ContentLengthInvalid);
  EXPECT_EQ(response->ContentLength(), 40);

  auto reset = ParsedResponse({"Content-Length: -1"});
  EXPECT_TRUE(reset->ContentLengthInvalid);
  reset->ResetFields();
  EXPECT_FALSE(reset->ContentLengthInvalid);
  EXPECT_EQ(reset->ContentLength(), -1);
}

// Lengths past 32 bits go out and are copied whole.
TEST(HeaderRecordBuild, LengthsBeyondFourGiBAreWrittenWhole) {
  TIdRequestHeaderInfo request;
  request.SetContentLength(5368709120LL);  // 5 GiB
  EXPECT_TRUE(request.ContentLengthKnown);
  request.BuildHeaderLines();
  EXPECT_EQ(request.HeaderLines.FieldValues("Content-Length"), "5368709120");

  TIdResponseHeaderInfo copy;
  copy.Assign(&request);
  EXPECT_EQ(copy.ContentLength(), 5368709120LL);
}

TEST(HeaderRecordParse, EntityFieldsFromReceivedLines) {
  auto response = ParsedResponse({
      "connection: close",
      "Content-Version: 2",
      "Content-Encoding: gzip",
      "Content-Language: en",
      "Content-Type: image/jpeg",
      "Pragma: no-cache",
      "Cache-Control: private",
      "Date: Sun, 06 Nov 1994 08:49:37 GMT",
      "Last-Modified: Sunday, 06-Nov-94 08:49:37 GMT",
      "Location: http://web.site.lan/next",
      "Server: probe/1.0",
      "Proxy-Connection: keep-alive",
  });
  EXPECT_EQ(response->Connection, "close");
  EXPECT_EQ(response->ContentVersion, "2");
  EXPECT_EQ(response->ContentEncoding, "gzip");
  EXPECT_EQ(response->ContentLanguage, "en");
  EXPECT_EQ(response->ContentType, "image/jpeg");
  EXPECT_EQ(response->Pragma, "no-cache");
  EXPECT_EQ(response->CacheControl, "");  // never read from the wire
  EXPECT_EQ(response->Location, "http://web.site.lan/next");
  EXPECT_EQ(response->Server, "probe/1.0");
  EXPECT_EQ(response->ProxyConnection, "keep-alive");
  const TDateTime expected = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0) + LocalUtcOffset();
  EXPECT_NEAR(response->Date, expected, 1e-8);
  EXPECT_NEAR(response->LastModified, expected, 1e-8);

  // An absent type reads as empty, not as the default.
  auto bare = ParsedResponse({});
  EXPECT_EQ(bare->ContentType, "");
}

// The record reads its block in one pass; what it takes is still what a
// look-up by name gives: the first field of a name, in any letter case,
// with its continuation lines, and nothing from a line that only looks like
// a field.
TEST(HeaderRecordParse, OnePassTakesWhatALookUpByNameGives) {
  const std::vector<std::vector<std::string>> blocks = {
      {"Connection: close", "CONNECTION: keep-alive", "content-type: a/b", "Content-Type: c/d"},
      {"Location: http://a/", " b", "\tc", "Location: http://x/", "Server: first", "server: second"},
      {" Connection: continued-from-nothing", "Connection:", "Pragma:  no-cache  ", "Proxy-Connection: close",
       "Content-Language: de", " en"},
      {"NoSeparator", "Content-Encoding gzip", "Content-Encoding: br", ":empty name"},
      {"Date: not a date", "Date: Sun, 06 Nov 1994 08:49:37 GMT", "Expires: 60", "Expires: 1"},
  };
  for (const auto& block : blocks) {
    TIdResponseHeaderInfo response;
    response.HeaderLines.Clear();
    for (const std::string& line : block) response.HeaderLines.Add(line);
    response.ParseHeaderLines();
    const TIdHeaderList& lines = response.HeaderLines;
    const std::string context = block.front();
    EXPECT_EQ(response.Connection, lines.FieldValues("Connection")) << context;
    EXPECT_EQ(response.ContentType, lines.FieldValues("Content-Type")) << context;
    EXPECT_EQ(response.ContentEncoding, lines.FieldValues("Content-Encoding")) << context;
    EXPECT_EQ(response.ContentLanguage, lines.FieldValues("Content-Language")) << context;
    EXPECT_EQ(response.Pragma, lines.FieldValues("Pragma")) << context;
    EXPECT_EQ(response.Location, lines.FieldValues("Location")) << context;
    EXPECT_EQ(response.Server, lines.FieldValues("Server")) << context;
    EXPECT_EQ(response.ProxyConnection, lines.FieldValues("Proxy-Connection")) << context;
    std::string firstDate = lines.FieldValues("Date");
    EXPECT_EQ(response.Date == 0, ParseInternetDate(firstDate) == 0) << context;
  }
}

TEST(HeaderRecordParse, DatesAreConvertedToLocalTime) {
  ScopedZone zone("UTC-2");  // two hours east of UTC
  auto response = ParsedResponse({"Date: Sun, 06 Nov 1994 08:49:37 +0100"});
  EXPECT_NEAR(response->Date, EncodeDate(1994, 11, 6) + EncodeTime(9, 49, 37, 0), 1e-8);
}

TEST(HeaderRecordParse, AbsentOrUnreadableDatesStayAbsentInZonesEastOfUtc) {
  // Read through the zone offset alone, an absent date would become
  // 30 Dec 1899 01:00, a positive value that counts as a date.
  ScopedZone zone("UTC-1");
  auto response = ParsedResponse({"Last-Modified: not a date", "Expires: tomorrow"});
  EXPECT_EQ(response->Date, 0);
  EXPECT_EQ(response->LastModified, 0);
  EXPECT_EQ(response->Expires, 0);
  response->BuildHeaderLines();
  EXPECT_EQ(response->HeaderLines.FieldIndex("Date"), -1);
  EXPECT_EQ(response->HeaderLines.FieldIndex("Expires"), -1);
}

TEST(HeaderRecordParse, ExpiresInSecondsCountsFromNow) {
  struct Case {
    const char* value;
    double seconds;
  };
  const Case cases[] = {{"0", 0}, {"3600", 3600}, {"172800", 172800}};
  for (const Case& c : cases) {
    const TDateTime before = Now();
    auto response = ParsedResponse({(std::string("Expires: ") + c.value).c_str()});
    const TDateTime after = Now();
    EXPECT_GE(response->Expires, before + c.seconds / SecsPerDay - 1e-9) << c.value;
    EXPECT_LE(response->Expires, after + c.seconds / SecsPerDay + 1e-9) << c.value;
  }
  // -1 is no count: it is read as a date, and is none. Nor is a number past
  // the 64-bit range a count of a few seconds.
  EXPECT_EQ(ParsedResponse({"Expires: -1"})->Expires, 0);
  EXPECT_EQ(ParsedResponse({"Expires: 18446744073709551620"})->Expires, 0);
  auto dated = ParsedResponse({"Expires: Wed, 01 Jan 2031 00:00:00 GMT"});
  EXPECT_NEAR(dated->Expires, EncodeDate(2031, 1, 1) + LocalUtcOffset(), 1e-8);
}

TEST(HeaderRecordParse, ContentRangeOfAResponse) {
  auto response = ParsedResponse({"Content-Range: bytes 100-199/1000"});
  EXPECT_EQ(response->ContentRangeStart, 100u);
  EXPECT_EQ(response->ContentRangeEnd, 199u);

  // Absent: both go back to 0.
  response->HeaderLines.Clear();
  response->ParseHeaderLines();
  EXPECT_EQ(response->ContentRangeStart, 0u);
  EXPECT_EQ(response->ContentRangeEnd, 0u);

  // A part of a file past 4 GiB.
  auto large = ParsedResponse({"Content-Range: bytes 5000000000-5999999999/6000000000"});
  EXPECT_EQ(large->ContentRangeStart, 5000000000ull);
  EXPECT_EQ(large->ContentRangeEnd, 5999999999ull);

  // "*/length" (with a 416) names the length alone.
  auto unsatisfied = ParsedResponse({"Content-Range: bytes */1000"});
  EXPECT_EQ(unsatisfied->ContentRangeStart, 0u);
  EXPECT_EQ(unsatisfied->ContentRangeEnd, 0u);

  for (const char* bad : {"Content-Range: bytes 1-x/10",
                          "Content-Range: bytes 18446744073709551616-18446744073709551716/20000000000000000000"}) {
    TIdResponseHeaderInfo broken;
    broken.HeaderLines.Add(bad);
    try {
      broken.ParseHeaderLines();
      ADD_FAILURE() << "no error for " << bad;
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string(e.Message()).find("is not a valid integer value"), std::string::npos);
    }
  }
}

TEST(HeaderRecordParse, ChallengesKeepOneEntryEachInOrder) {
  auto response = ParsedResponse({
      "WWW-Authenticate: Basic realm=\"one\"",
      "Proxy-Authenticate: Basic realm=\"proxy\"",
      "www-authenticate: Digest realm=\"two\", nonce=\"abc\"",
  });
  EXPECT_EQ(Lines(response->WWWAuthenticate()),
            (std::vector<std::string>{"Basic realm=\"one\"", "Digest realm=\"two\", nonce=\"abc\""}));
  EXPECT_EQ(Lines(response->ProxyAuthenticate()), (std::vector<std::string>{"Basic realm=\"proxy\""}));

  // A second parse starts the lists afresh.
  response->HeaderLines.Clear();
  response->HeaderLines.Add("WWW-Authenticate: Basic realm=\"three\"");
  response->ParseHeaderLines();
  EXPECT_EQ(Lines(response->WWWAuthenticate()), (std::vector<std::string>{"Basic realm=\"three\""}));
  EXPECT_EQ(response->ProxyAuthenticate().Count(), 0);
}

TEST(HeaderRecordParse, RequestFieldsAndRange) {
  TIdRequestHeaderInfo request;
  for (const char* line : {"Accept: image/*", "Accept-Charset: utf-8", "Accept-Encoding: gzip", "Accept-Language: en",
                           "Host: web.site.lan", "From: me@lan", "Referer: http://a/", "User-Agent: probe",
                           "Range: bytes=100-200"})
    request.HeaderLines.Add(line);
  request.ParseHeaderLines();
  EXPECT_EQ(request.Accept, "image/*");
  EXPECT_EQ(request.AcceptCharSet, "utf-8");
  EXPECT_EQ(request.AcceptEncoding, "gzip");
  EXPECT_EQ(request.AcceptLanguage, "en");
  EXPECT_EQ(request.Host, "web.site.lan");
  EXPECT_EQ(request.From, "me@lan");
  EXPECT_EQ(request.Referer, "http://a/");
  EXPECT_EQ(request.UserAgent, "probe");
  EXPECT_EQ(request.ContentRangeStart, 100u);
  EXPECT_EQ(request.ContentRangeEnd, 200u);

  struct Case {
    const char* range;
    uint64_t start, end;
  };
  // Positions past 4 GiB are positions too; past 63 bits they are none.
  const Case cases[] = {{"bytes=100-", 100, 0},
                        {"bytes=x-y", 0, 0},
                        {"bytes=5-9 extra", 5, 9},
                        {"bytes=-500", 0, 500},
                        {"bytes=4294967296-", 4294967296ull, 0},
                        {"bytes=4294967296-18446744073709551716", 4294967296ull, 0}};
  for (const Case& c : cases) {
    TIdRequestHeaderInfo r;
    r.HeaderLines.Add(std::string("Range: ") + c.range);
    r.ParseHeaderLines();
    EXPECT_EQ(r.ContentRangeStart, c.start) << c.range;
    EXPECT_EQ(r.ContentRangeEnd, c.end) << c.range;
  }

  // Without a Range field the bounds keep their values.
  TIdRequestHeaderInfo kept;
  kept.ContentRangeStart = 7;
  kept.ContentRangeEnd = 8;
  kept.ParseHeaderLines();
  EXPECT_EQ(kept.ContentRangeStart, 7u);
  EXPECT_EQ(kept.ContentRangeEnd, 8u);
}

// ---------------------------------------------------------------------------
// Copying
// ---------------------------------------------------------------------------

TEST(HeaderRecordAssign, RequestToRequestCopiesOnlyTheRequestFields) {
  TIdRequestHeaderInfo source;
  source.Accept = "a";
  source.AcceptCharSet = "b";
  source.AcceptEncoding = "c";
  source.AcceptLanguage = "d";
  source.From = "e";
  source.Password = "f";
  source.Referer = "g";
  source.UserAgent = "h";
  source.Username = "i";
  source.BasicAuthentication = true;
  source.Host = "source->lan";
  source.ContentType = "image/png";
  source.ProxyConnection = "close";

  TIdRequestHeaderInfo dest;
  dest.Host = "dest.lan";
  dest.ContentType = "text/plain";
  dest.Assign(&source);

  EXPECT_EQ(dest.Accept, "a");
  EXPECT_EQ(dest.AcceptCharSet, "b");
  EXPECT_EQ(dest.AcceptEncoding, "c");
  EXPECT_EQ(dest.AcceptLanguage, "d");
  EXPECT_EQ(dest.From, "e");
  EXPECT_EQ(dest.Password, "f");
  EXPECT_EQ(dest.Referer, "g");
  EXPECT_EQ(dest.UserAgent, "h");
  EXPECT_EQ(dest.Username, "i");
  EXPECT_TRUE(dest.BasicAuthentication);
  EXPECT_EQ(dest.Host, "dest.lan");
  EXPECT_EQ(dest.ContentType, "text/plain");
  EXPECT_EQ(dest.ProxyConnection, "");
}

TEST(HeaderRecordAssign, EntityCopyTakesTheBodyFieldsAndLines) {
  auto source = ParsedResponse({"Content-Type: image/jpeg", "Content-Length: 10"});
  source->ContentEncoding = "gzip";
  source->ContentLanguage = "en";
  source->ContentRangeStart = 1;
  source->ContentRangeEnd = 2;
  source->ContentVersion = "3";
  source->Date = 1000;
  source->Expires = 2000;
  source->LastModified = 3000;
  source->CacheControl = "no-store";
  source->Connection = "close";
  source->Pragma = "no-cache";
  source->Location = "/x";

  TIdResponseHeaderInfo dest;
  dest.Assign(source.get());
  EXPECT_EQ(Lines(dest.HeaderLines), Lines(source->HeaderLines));
  EXPECT_EQ(dest.ContentType, "image/jpeg");
  EXPECT_EQ(dest.ContentLength(), 10);
  EXPECT_FALSE(dest.ContentLengthKnown);  // a plain copy of the number
  EXPECT_EQ(dest.ContentEncoding, "gzip");
  EXPECT_EQ(dest.ContentLanguage, "en");
  EXPECT_EQ(dest.ContentRangeStart, 1u);
  EXPECT_EQ(dest.ContentRangeEnd, 2u);
  EXPECT_EQ(dest.ContentVersion, "3");
  EXPECT_EQ(dest.Date, 1000);
  EXPECT_EQ(dest.Expires, 2000);
  EXPECT_EQ(dest.LastModified, 3000);
  EXPECT_EQ(dest.CacheControl, "");
  EXPECT_EQ(dest.Connection, "");
  EXPECT_EQ(dest.Pragma, "");
  EXPECT_EQ(dest.Location, "");

  // A request given to an entity record that is no request copies as the entity.
  TIdRequestHeaderInfo request;
  request.ContentType = "application/json";
  request.Accept = "x";
  TIdResponseHeaderInfo fromRequest;
  fromRequest.Assign(&request);
  EXPECT_EQ(fromRequest.ContentType, "application/json");
}

TEST(HeaderRecordAssign, ProxySettingsCopyAsPlainValuesAndUnrelatedRecordsRefuse) {
  TIdProxyConnectionInfo source;
  source.SetProxyServer("proxy.lan");
  source.SetProxyPort(3128);
  source.ProxyUsername = "pu";
  source.ProxyPassword = "pp";
  source.BasicAuthentication = true;

  TIdProxyConnectionInfo dest;
  dest.BasicAuthentication = true;
  TIdHeaderList lines;
  dest.AddProxyHeaders(lines);
  TIdAuthentication* handler = dest.AuthHandler.get();
  ASSERT_NE(handler, nullptr);
  dest.Assign(&source);
  EXPECT_EQ(dest.ProxyServer(), "proxy.lan");
  EXPECT_EQ(dest.ProxyPort(), 3128);
  EXPECT_EQ(dest.ProxyUsername, "pu");
  EXPECT_EQ(dest.ProxyPassword, "pp");
  EXPECT_TRUE(dest.BasicAuthentication);
  EXPECT_EQ(dest.AuthHandler.get(), handler);

  TIdRequestHeaderInfo request;
  try {
    request.Assign(&source);
    ADD_FAILURE() << "assignment between unrelated records succeeded";
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.Message()), "Cannot assign a TIdProxyConnectionInfo to a TIdRequestHeaderInfo.");
  }
  EXPECT_THROW(source.Assign(&request), EConvertError);
}

// ---------------------------------------------------------------------------
// Proxy settings
// ---------------------------------------------------------------------------

TEST(ProxyConnectionInfo, HandlerIsDroppedOnlyWhenServerOrPortReallyChange) {
  TIdProxyConnectionInfo proxy;
  proxy.SetProxyServer("proxy.lan");
  proxy.SetProxyPort(3128);
  proxy.ProxyUsername = "pu";
  proxy.ProxyPassword = "pp";
  proxy.BasicAuthentication = true;
  TIdHeaderList lines;
  proxy.AddProxyHeaders(lines);
  EXPECT_EQ(lines.FieldValues("Proxy-Authorization"), "Basic cHU6cHA=");
  ASSERT_NE(proxy.AuthHandler, nullptr);

  proxy.SetProxyServer("PROXY.lan");
  EXPECT_NE(proxy.AuthHandler, nullptr);
  proxy.SetProxyPort(3128);
  EXPECT_NE(proxy.AuthHandler, nullptr);
  proxy.SetProxyServer("other.lan");
  EXPECT_EQ(proxy.AuthHandler, nullptr);

  proxy.AddProxyHeaders(lines);
  ASSERT_NE(proxy.AuthHandler, nullptr);
  proxy.SetProxyPort(8080);
  EXPECT_EQ(proxy.AuthHandler, nullptr);

  // Without credentials configured nothing is added.
  TIdProxyConnectionInfo none;
  TIdHeaderList empty;
  none.AddProxyHeaders(empty);
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_EQ(none.AuthHandler, nullptr);
}
