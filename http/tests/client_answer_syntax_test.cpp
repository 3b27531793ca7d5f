// What the client takes from an answer's first bytes: interim answers, the
// status line and the lines of the header block, each row byte for byte
// against a scripted server. Every row is followed by a second request,
// which must get its own answer: on the same connection when the row's
// answer leaves it reusable, on a new one when the answer was refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/tests/ClientTestSupport.h"

using namespace pixfetch_test;
using namespace std::string_literals;

namespace {

enum class Verdict {
  Accepted,  // the call returns the body
  Refused,   // EIdHTTPMessageError with the message
};

struct AnswerCase {
  const char* Name;
  std::string Reply;
  Verdict Result;
  std::string Text;   // the body (accepted) or the error's message (refused)
  std::string Lines;  // accepted: the header lines kept, joined by "|"
  bool Reused;        // the second request comes on the same connection
};

void PrintTo(const AnswerCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

std::string Joined(const TIdHeaderList& ALines) {
  std::string out;
  for (int i = 0; i < ALines.Count(); ++i) out += (i ? "|" : "") + ALines[i];
  return out;
}

const std::string kStatusError = "Not an HTTP/1.x status line (\"HTTP/1.\" digit, a space, a status of three digits): ";
const std::string kFramingError = "Malformed header line where the body's framing is read: ";
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::string Interims(int ACount) {
  std::string out;
  for (int i = 0; i < ACount; ++i) out += "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n";
  return out;
}

AnswerCase Accepted(const char* AName, std::string AReply, std::string ALines, bool AReused = true) {
  return {AName, std::move(AReply), Verdict::Accepted, "ok", std::move(ALines), AReused};
}
AnswerCase BadStatus(const char* AName, const std::string& ALine, const std::string& AShown) {
  return {AName, ALine + "\r\nContent-Length: 2\r\n\r\nok", Verdict::Refused, kStatusError + "\"" + AShown + "\"",
          "", false};
}
AnswerCase BadFraming(const char* AName, const std::string& ALines, const std::string& AShown) {
  return {AName, "HTTP/1.1 200 OK\r\n" + ALines + "\r\n\r\nok", Verdict::Refused, kFramingError + "\"" + AShown + "\"",
          "", false};
}

class AnswerSyntaxTest : public ClientTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerSyntaxTest, AnswerThenTheNextRequestsOwn) {
  const AnswerCase& c = GetParam();
  server.Add(c.Reply);
  server.Add(Ok("next"));
  TMemoryStream body;
  if (c.Result == Verdict::Accepted) {
    ASSERT_NO_THROW(http->GetToStream(Url("/a"), &body));
    EXPECT_EQ(StreamText(body), c.Text);
    EXPECT_EQ(http->Reply()->StatusCode(), 200);
    EXPECT_EQ(Joined(http->Reply()->HeaderLines), c.Lines);
  } else {
    try {
      http->GetToStream(Url("/a"), &body);
      ADD_FAILURE() << "no error";
    } catch (const EIdHTTPMessageError& e) {
      EXPECT_EQ(e.Message(), c.Text);
    }
    EXPECT_EQ(StreamText(body), "");
    EXPECT_FALSE(http->IsConnected());
  }
  EXPECT_EQ(Get("/b"), "next");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Connection == requests[0].Connection, c.Reused);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerSyntaxTest,
    ::testing::Values(
        // Every 1xx before the final answer is interim; only 101 is not,
        // and nobody asked for it. The bound on their number stays.
        Accepted("EarlyHintsThenOk", Interims(1) + kOk, "Content-Length: 2"),
        Accepted("ProcessingContinueAndUnknownInterim",
                 "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 199 Whatever\r\nX: 1\r\n\r\n" + kOk,
                 "Content-Length: 2"),
        AnswerCase{"InterimsCountTowardsTheirBound", Interims(32) + kOk, Verdict::Accepted, "ok", "Content-Length: 2",
                   true},
        AnswerCase{"OneInterimTooMany", Interims(33) + kOk, Verdict::Refused, "More than 32 interim answers", "", false},
        AnswerCase{"UnaskedSwitchingProtocols",
                   "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n" + kOk,
                   Verdict::Refused, "The server switched protocols without being asked: \"HTTP/1.1 101 Switching Protocols\"",
                   "", false},
        AnswerCase{"SwitchAfterAnInterim", Interims(1) + "HTTP/1.1 101 Switching Protocols\r\n\r\n", Verdict::Refused,
                   "The server switched protocols without being asked: \"HTTP/1.1 101 Switching Protocols\"", "", false},

        // The status line: "HTTP/1." digit, a space, three digits from 100
        // to 599, then the end or a space. Any minor version of HTTP/1.
        Accepted("NoReasonPhrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "Content-Length: 2"),
        Accepted("EmptyReasonPhrase", "HTTP/1.1 200 \r\nContent-Length: 2\r\n\r\nok", "Content-Length: 2"),
        Accepted("Http10", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "Content-Length: 2"),
        Accepted("LaterMinorVersion", "HTTP/1.2 200 OK\r\nContent-Length: 2\r\n\r\nok", "Content-Length: 2"),
        Accepted("BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "Content-Length: 2"),
        BadStatus("MisspelledName", "HTP/1.1 200 OK", "HTP/1.1 200 OK"),
        BadStatus("LowerCaseName", "http/1.1 200 OK", "http/1.1 200 OK"),
        BadStatus("OtherProtocol", "ICE/1.1 200", "ICE/1.1 200"),
        BadStatus("LeadingZeroMajor", "HTTP/01.1 200 OK", "HTTP/01.1 200 OK"),
        BadStatus("TwoDigitMajor", "HTTP/11.1 200 OK", "HTTP/11.1 200 OK"),
        BadStatus("TwoDigitMinor", "HTTP/1.01 200 OK", "HTTP/1.01 200 OK"),
        BadStatus("Http2", "HTTP/2.0 200 OK", "HTTP/2.0 200 OK"),
        BadStatus("Http09", "HTTP/0.9 200 OK", "HTTP/0.9 200 OK"),
        BadStatus("FourDigitStatus", "HTTP/1.1 2000 OK", "HTTP/1.1 2000 OK"),
        BadStatus("TwoDigitStatus", "HTTP/1.1 20 OK", "HTTP/1.1 20 OK"),
        BadStatus("StatusBelow100", "HTTP/1.1 099 Low", "HTTP/1.1 099 Low"),
        BadStatus("StatusAbove599", "HTTP/1.1 600 High", "HTTP/1.1 600 High"),
        BadStatus("NoSpaceAfterStatus", "HTTP/1.1 200OK", "HTTP/1.1 200OK"),
        BadStatus("TwoSpaces", "HTTP/1.1  200 OK", "HTTP/1.1  200 OK"),
        BadStatus("TabForSpace", "HTTP/1.1\t200 OK", "HTTP/1.1?200 OK"),
        BadStatus("LeadingBlank", " HTTP/1.1 200 OK", " HTTP/1.1 200 OK"),
        AnswerCase{"EmptyLine", "\r\n" + kOk, Verdict::Refused, kStatusError + "\"\"", "", false},

        // Field values lose space and tab around them, nothing else.
        BadFraming("VerticalTabBeforeChunked", "Transfer-Encoding:\x0b" "chunked", "Transfer-Encoding:?chunked"),
        BadFraming("FormFeedBeforeALength", "Content-Length:\x0c" "2", "Content-Length:?2"),
        Accepted("BlanksAroundALength", "HTTP/1.1 200 OK\r\nContent-Length: \t2 \t\r\n\r\nok",
                 "Content-Length: \t2 \t"),
        Accepted("ControlBytesStayInOtherValues",
                 "HTTP/1.1 200 OK\r\nX-Tab:\x0b" "v\x0c\r\nContent-Length: 2\r\n\r\nok",
                 "X-Tab:\x0b" "v\x0c|Content-Length: 2"),

        // Malformed lines that are or could be read as framing fields
        // refuse the answer.
        BadFraming("BlankBeforeTheColon", "Transfer-Encoding : chunked", "Transfer-Encoding : chunked"),
        BadFraming("TabBeforeTheColon", "Content-Length\t: 2", "Content-Length?: 2"),
        BadFraming("CarriageReturnInTheName", "Transfer-Encoding\r: chunked", "Transfer-Encoding?: chunked"),
        BadFraming("NulInTheName", "Content-Len\0gth: 2"s, "Content-Len?gth: 2"),
        BadFraming("NoColon", "Transfer-Encoding chunked", "Transfer-Encoding chunked"),
        BadFraming("LeadingBlankOnTheFirstLine", " Transfer-Encoding: chunked", " Transfer-Encoding: chunked"),
        BadFraming("ContinuationThatReadsAsAField", "X-A: 1\r\n\tContent-Length: 2", "?Content-Length: 2"),
        BadFraming("FoldedLength", "Content-Length: 2\r\n 2", " 2"),
        BadFraming("FoldedCoding", "Transfer-Encoding: gzip,\r\n chunked", " chunked"),
        BadFraming("NulInALength", "Content-Length: 2\0"s, "Content-Length: 2?"),
        BadFraming("BareCarriageReturnInALength", "Content-Length: 2\rX-A: 1", "Content-Length: 2?X-A: 1"),
        BadFraming("EightBitByteInACoding", "Transfer-Encoding: chunked\xa0", "Transfer-Encoding: chunked\xa0"),

        // Any other malformed line is dropped; NUL and a bare CR in other
        // values become spaces; a folded value reads joined by a space.
        Accepted("LineWithoutAColonIsDropped", "HTTP/1.1 200 OK\r\nX-Note no colon\r\nContent-Length: 2\r\n\r\nok",
                 "Content-Length: 2"),
        Accepted("EmptyNameIsDropped", "HTTP/1.1 200 OK\r\n: value\r\nContent-Length: 2\r\n\r\nok",
                 "Content-Length: 2"),
        Accepted("NameWithABlankIsDroppedWithItsContinuation",
                 "HTTP/1.1 200 OK\r\nSet-Cookie : a=b\r\n c=d\r\nContent-Length: 2\r\n\r\nok", "Content-Length: 2"),
        Accepted("LeadingBlankOnTheFirstLineIsDropped", "HTTP/1.1 200 OK\r\n X-A: 1\r\nContent-Length: 2\r\n\r\nok",
                 "Content-Length: 2"),
        Accepted("NulAndCarriageReturnBecomeSpaces",
                 "HTTP/1.1 200 OK\r\nX-A: a\0b\rc\r\nContent-Length: 2\r\n\r\nok"s,
                 "X-A: a b c|Content-Length: 2"),
        Accepted("FoldedValueIsKept", "HTTP/1.1 200 OK\r\nX-A: one\r\n \t two\r\nContent-Length: 2\r\n\r\nok",
                 "X-A: one| \t two|Content-Length: 2"),

        // Two lengths: both are named.
        AnswerCase{"TwoDifferentLengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 40\r\n\r\nok",
                   Verdict::Refused, "The answer's \"Content-Length\" names two different lengths: 2 and 40", "", false},
        AnswerCase{"ListOfDifferentLengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 3\r\n\r\nok", Verdict::Refused,
                   "The answer's \"Content-Length\" names two different lengths: 2 and 3", "", false}),
    [](const ::testing::TestParamInfo<AnswerCase>& AInfo) { return std::string(AInfo.param.Name); });

// A dropped line reaches no record: a Set-Cookie with a blank before its
// colon stores no cookie, and a folded value is read as one.
TEST_F(ClientTest, DroppedLinesReachNoRecordAndFoldedValuesReadJoined) {
  server.Add(Ok("x", {"Set-Cookie : dropped=1; path=/", "Set-Cookie: kept=2; path=/", "X-Folded: one", "  two"}));
  server.Add(Ok("y"));
  EXPECT_EQ(Get("/"), "x");
  EXPECT_EQ(http->Reply()->HeaderLines.FieldValues("X-Folded"), "one two");
  EXPECT_EQ(Get("/"), "y");
  EXPECT_EQ(server.Requests()[1].Header("Cookie"), "kept=2");
}

// With lines cut at the limit instead of refused, the rest of a long head
// line would read as a field of its own, placed where the peer chose.
TEST_F(ClientTest, AHeadLineCutAtTheLimitRefusesTheAnswer) {
  http->MaxLineAction = maSplit;
  http->MaxLineLength = 32;
  server.Add("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(21, 'a') +
             "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n");
  server.Add("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext");
  TMemoryStream body;
  try {
    http->GetToStream(Url("/a"), &body);
    FAIL() << "no error";
  } catch (const EIdHTTPMessageError& e) {
    EXPECT_EQ(e.Message(), "A line of the answer's head is longer than the line limit of 32 bytes: \"X-Padding: " +
                               std::string(21, 'a') + "\"");
  }
  EXPECT_EQ(StreamText(body), "");
  EXPECT_EQ(Get("/b"), "next");
  EXPECT_EQ(server.Connections(), 2);
}

// The cookies of an interim answer are the server's too, as those of a 100.
TEST_F(ClientTest, EveryInterimAnswerIsSkippedWithItsCookies) {
  server.Add("HTTP/1.1 103 Early Hints\r\nSet-Cookie: early=1; path=/\r\n\r\n" + Ok("final"));
  server.Add(Ok("again"));
  EXPECT_EQ(Get("/"), "final");
  EXPECT_EQ(http->Reply()->StatusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(Get("/"), "again");
  EXPECT_EQ(server.Requests()[1].Header("Cookie"), "early=1");
}

}  // namespace
