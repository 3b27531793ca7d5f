// The request cycle against a scripted server: the request bytes, body
// framings, interim answers, status errors, redirects, authorization,
// cookies and connection reuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "http/tests/ClientTestSupport.h"
#include "text/IdGlobal.h"

using namespace pixfetch_test;

namespace {

// The end of the header block, blank line included. Both whole-head tests share it, so the fields
// after "Host" have a single expected text and only the host line differs between them.
const char* const kViewerTail =
    "Accept: text/html, */*\r\n"
    "User-Agent: Mozilla/3.0 (compatible; Pixfetch Library)\r\n"
    "\r\n";

}  // namespace

// The head is compared as one string, so the order of the fields, their spacing and the absence of
// further ones are all pinned. A field added to the default request breaks this test even when
// servers would accept it.
TEST_F(ClientTest, FreshClientSendsTheViewersRequestByteForByte) {
  server.Add(Ok("jpeg"));
  EXPECT_EQ(Get("/pics/a.jpg"), "jpeg");
  ASSERT_EQ(server.Requests().size(), 1u);
  // The adjacent literals join first; HostValue() then has to stand before kViewerTail, because
  // that is a plain character pointer and needs a std::string on its left to be appended.
  EXPECT_EQ(server.Requests()[0].Head, "GET /pics/a.jpg HTTP/1.1\r\n"
                                       "Content-Type: text/html\r\n"
                                       "Host: " + HostValue() + "\r\n" + kViewerTail);
  EXPECT_EQ(server.Requests()[0].Body, "");
}

// On port 80 the host field carries the host name alone. Binding port 80
// needs root; elsewhere the test above covers the same bytes.
TEST(ClientPort80, HostFieldWithoutPortOnPort80) {
  // Declared outside the try so that it lives on after it. It stays null only on the path through
  // the catch, and GTEST_SKIP returns from the test there, so the uses below have a server.
  std::unique_ptr<ScriptedServer> server;
  try {
    server = std::make_unique<ScriptedServer>("127.80.0.1", 80);
  } catch (const std::exception&) {
    GTEST_SKIP() << "cannot listen on port 80 here";
  }
  server->Add(Ok("x"));
  // This is a plain TEST without the fixture, so the client is made here. Its read timeout is set
  // to 5000 so that a missing answer ends in an error and not in a hang.
  TIdHTTP http(nullptr);
  http.ReadTimeout = 5000;
  TMemoryStream body;
  http.GetToStream("http://127.80.0.1/path", &body);
  ASSERT_EQ(server->Requests().size(), 1u);
  // The explicit std::string is needed: a literal plus kViewerTail would be a sum of two pointers,
  // which does not compile.
  EXPECT_EQ(server->Requests()[0].Head, std::string("GET /path HTTP/1.1\r\n"
                                                    "Content-Type: text/html\r\n"
                                                    "Host: 127.80.0.1\r\n") +
                                            kViewerTail);
}

// ---------------------------------------------------------------------------
// Body framings and what each leaves for the next request
// ---------------------------------------------------------------------------

struct FramingCase {
  const char* Name;
  // The raw bytes of the answer. They may hold less than the announced body, or more, as "EXTRA"
  // after a complete answer does.
  std::string Reply;
  // What the server does with the connection once Reply is out. A body without a length needs
  // After::Close to have an end at all.
  After Then;
  // For a failing case this is what had arrived before the error, so it need not be empty:
  // "ChunkWithoutLineEnd" expects "ab".
  std::string Body;       // expected content of the caller's stream
  bool Fails;             // the call raises EIdHTTPMessageError
  // A false value demands a new connection; it does not merely allow one. A case therefore fails
  // as well when the client keeps a connection it should have given up.
  bool Reused;            // the next request comes on the same connection
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FramingCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

// ClientTest is already a test class, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class FramingTest : public ClientTest, public ::testing::WithParamInterface<FramingCase> {};

// Two requests per case: the first meets the answer under test, the second shows what it left
// behind. If bytes of the first answer were still waiting on a reused connection, the second call
// would read them in place of "next".
TEST_P(FramingTest, BodyAndReuse) {
  const FramingCase& c = GetParam();
  server.Add(c.Reply, c.Then);
  server.Add(Ok("next"));
  TMemoryStream body;
  if (c.Fails)
    EXPECT_THROW(http->GetToStream(Url("/a"), &body), EIdHTTPMessageError);
  else
    EXPECT_NO_THROW(http->GetToStream(Url("/a"), &body));
  // This is checked after an error too. In "ChunkWithoutLineEnd" the size line says 2 and the data
  // is "abcd": "ab" reaches the stream, then "cd" stands where the line end belongs and the call
  // fails.
  EXPECT_EQ(StreamText(body), c.Body);
  EXPECT_EQ(Get("/b"), "next");
  const auto requests = server.Requests();
  // An ASSERT, because the next line indexes both entries and must not run with fewer.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Connection == requests[0].Connection, c.Reused);
}

// Its 26 characters match the chunk size line "1a", which is 1 * 16 + 10.
const std::string k26 = "abcdefghijklmnopqrstuvwxyz";

// Some numbers behind the cases: the chunks 1a, 5 and 3 give 26 + 5 + 3 = 34 bytes; the
// overflowing chunk size is a one with sixteen hex zeros, 2^64, one more than 64 bits hold; the
// length of twenty nines is about 10^20, above the 63-bit limit of about 9.2 * 10^18. The lambda
// at the end makes each Name part of a test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Framings, FramingTest,
    ::testing::Values(
        FramingCase{"Length", Ok("hello"), After::Keep, "hello", false, true},
        FramingCase{"ChunkedWithExtensionsAndTrailers",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "1a;name=value\r\n" + k26 + "\r\n5 ;ext\r\n12345\r\n3\t\r\nxyz\r\n0\r\nX-Trailer: 1\r\nY: 2\r\n\r\n",
                    After::Keep, k26 + "12345xyz", false, true},
        FramingCase{"ChunkedInAnyCase", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
                    After::Keep, "abcd", false, true},
        FramingCase{"ChunkedWinsOverLengthAndIsNotReused",
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
                    After::Keep, "abcd", false, false},
        FramingCase{"UntilClose", "HTTP/1.1 200 OK\r\n\r\neverything until the close", After::Close,
                    "everything until the close", false, false},
        FramingCase{"LengthCutShort", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x'),
                    After::Close, std::string(50, 'x'), true, false},
        // Cut short after more than one receive buffer: every byte that
        // arrived reaches the stream.
        FramingCase{"LongLengthCutShort",
                    "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + std::string(100000, 'y'), After::Close,
                    std::string(100000, 'y'), true, false},
        FramingCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", After::Keep, "", false, true},
        FramingCase{"ZeroLength", Ok(""), After::Keep, "", false, true},
        FramingCase{"InvalidChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
                    After::Keep, "", true, false},
        FramingCase{"EmptyChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n;x\r\nab\r\n0\r\n\r\n",
                    After::Keep, "", true, false},
        FramingCase{"OverflowingChunkSize",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nab\r\n0\r\n\r\n",
                    After::Keep, "", true, false},
        FramingCase{"ChunkWithoutLineEnd",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n0\r\n\r\n", After::Keep, "ab",
                    true, false},
        FramingCase{"EndlessTrailer",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n" + [] {
                      // The trailer does end with a blank line after its 1200 fields, so a client
                      // that read on would succeed. The expected error therefore shows a bound on
                      // the trailer itself, and it comes after "ab" has been delivered.
                      std::string t;
                      for (int i = 0; i < 1200; ++i) t += "T: x\r\n";
                      return t + "\r\n";
                    }(),
                    After::Keep, "ab", true, false},
        FramingCase{"BytesLeftOver", Ok("ok") + "EXTRA", After::Keep, "ok", false, false},
        FramingCase{"Http11Close", Ok("c", {"Connection: close"}), After::Keep, "c", false, false},
        // The version we spoke decides: on 1.1 an open connection is reused.
        FramingCase{"Http10WithoutKeepAlive", Answer("HTTP/1.0 200 OK", {}, "old"), After::Keep, "old", false, true},
        FramingCase{"Http10KeepAlive", Answer("HTTP/1.0 200 OK", {"Connection: Keep-Alive"}, "old"), After::Keep,
                    "old", false, true},
        // The transfer codings are a list over every field line: chunked
        // framing only when "chunked" is the last coding; another last
        // coding leaves the body to the close; "chunked" before another
        // coding is an answer nobody can read.
        FramingCase{"CodingNamedLikeChunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: bigchunked\r\n\r\n4\r\nabcd\r\n",
                    After::Close, "4\r\nabcd\r\n", false, false},
        FramingCase{"ChunkedThenGzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
                    After::Keep, "", true, false},
        FramingCase{"ChunkedWithAParameterIsAnotherCoding",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked;q\r\n\r\nrest", After::Close, "rest", false,
                    false},
        FramingCase{"GzipThenChunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip , CHUNKED\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
                    After::Keep, "abcd", false, true},
        FramingCase{"CodingsOverTwoFieldLines",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
                    After::Keep, "ab", false, true},
        FramingCase{"ChunkedOnTheFirstOfTwoLines",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n2\r\nab\r\n0\r\n\r\n",
                    After::Keep, "", true, false},
        FramingCase{"EmptyListMembersAreSkipped",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: , chunked ,\r\n\r\n2\r\nab\r\n0\r\n\r\n", After::Keep, "ab",
                    false, true},
        // Only one length in digits is a length; anything else could hide a
        // second answer in the body of the first, so nothing is read.
        FramingCase{"TwoDifferingLengths",
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 40\r\n\r\nokHTTP/1.1 200 OK\r\n", After::Keep,
                    "", true, false},
        FramingCase{"ListOfDifferingLengths", "HTTP/1.1 200 OK\r\nContent-Length: 3, 4\r\n\r\nabcd", After::Keep, "", true,
                    false},
        FramingCase{"NegativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc", After::Keep, "", true, false},
        FramingCase{"HexLength", "HTTP/1.1 200 OK\r\nContent-Length: 0x3\r\n\r\nabc", After::Keep, "", true, false},
        FramingCase{"SignedLength", "HTTP/1.1 200 OK\r\nContent-Length: +3\r\n\r\nabc", After::Keep, "", true, false},
        FramingCase{"LengthBeyond63Bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc",
                    After::Keep, "", true, false},
        FramingCase{"InvalidLengthBesideChunked",
                    "HTTP/1.1 200 OK\r\nContent-Length: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                    After::Keep, "", true, false},
        FramingCase{"BlanksAroundTheLength", "HTTP/1.1 200 OK\r\nContent-Length:  3 \r\n\r\nabc", After::Keep, "abc", false,
                    true},
        FramingCase{"ListOfEqualLengths", "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc", After::Keep, "abc", false,
                    true},
        FramingCase{"RepeatedEqualLengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
                    After::Keep, "abc", false, true},
        FramingCase{"OtherCodingBesideALengthEndsAtTheClose",
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: gzip\r\n\r\nabcd", After::Close, "abcd",
                    false, false}),
    [](const ::testing::TestParamInfo<FramingCase>& AInfo) { return std::string(AInfo.param.Name); });

// The answer's own bytes say where a second answer would start; a client
// that believed the first length would read the peer's bytes after it as
// the next call's answer on the kept connection.
TEST_F(ClientTest, ConflictingLengthsNeverLetThePeersNextAnswerThrough) {
  // Both answers are one script entry and so belong to one request. Under a length of 2 the body
  // is "ok" and a complete second answer follows it; under 40 the same bytes would be body.
  server.Add("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 40\r\n\r\nok"
             "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL");
  server.Add(Ok("good"));
  TMemoryStream body;
  try {
    http->GetToStream(Url("/first"), &body);
    // FAIL records the failure and returns from the test. By default it throws nothing, so the
    // catch below cannot take it for the expected error.
    FAIL() << "no error";
  } catch (const EIdHTTPMessageError& e) {
    // The text names both lengths in the order of their field lines, so parsing them in another
    // order would change it.
    EXPECT_EQ(e.Message(), "The answer's \"Content-Length\" names two different lengths: 2 and 40");
  }
  EXPECT_EQ(StreamText(body), "");
  EXPECT_FALSE(http->IsConnected());
  // "EVIL" here would mean that the bytes behind the first body were taken for this call's answer.
  // "good" can only come from the script entry for a second request.
  EXPECT_EQ(Get("/second"), "good");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NE(r[1].Connection, r[0].Connection);
}

TEST_F(ClientTest, ChunkStartedIsReportedOncePerBody) {
  server.Add("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n");
  std::vector<std::string> texts;
  // Other status kinds, such as those for connecting, arrive at the same handler; only the texts
  // are kept.
  http->OnStatus = [&](TObject*, TIdStatus AStatus, const std::string& AText) {
    if (AStatus == stText) texts.push_back(AText);
  };
  EXPECT_EQ(Get("/"), "abcd");
  // Two data chunks and the closing zero chunk give one entry. Comparing the whole vector catches
  // a missing report as well as a repeated one.
  EXPECT_EQ(texts, std::vector<std::string>{"Chunk Started"});
}

// Progress comes from the body reads only: one section with the announced
// total for a length, one per chunk, one without a total until the close.
TEST_F(ClientTest, WorkSectionsFollowTheBodyFraming) {
  std::vector<int64_t> begins;
  int ends = 0;
  // Sending a request may open sections of its own, so both handlers count the receiving direction
  // only.
  http->OnWorkBegin = [&](TObject*, TWorkMode AMode, int64_t AMax) {
    if (AMode == wmReceive) begins.push_back(AMax);
  };
  http->OnWorkEnd = [&](TObject*, TWorkMode AMode) {
    if (AMode == wmReceive) ++ends;
  };
  server.Add(Ok("hello"));
  server.Add("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n");
  server.Add("HTTP/1.1 200 OK\r\n\r\nto the end", After::Close);
  EXPECT_EQ(Get("/"), "hello");
  EXPECT_EQ(Get("/"), "abcde");
  EXPECT_EQ(Get("/"), "to the end");
  // In order: 5 for "hello", 2 and 3 for the chunks "ab" and "cde", and 0 for the body that runs
  // until the close. The closing zero chunk and the header blocks open no section, or there would
  // be more entries.
  EXPECT_EQ(begins, (std::vector<int64_t>{5, 2, 3, 0}));
  // One end for each of the four begins. A progress display that opens on the first and closes on
  // the second depends on this pairing.
  EXPECT_EQ(ends, 4);
}

TEST_F(ClientTest, Http10ClientAsksForKeepAliveAndReusesOnlyWhenGranted) {
  // Set before the first request, because it decides the request line, the request's "Connection"
  // field and how the missing field in an answer is read.
  http->ProtocolVersion = pv1_0;
  server.Add(Answer("HTTP/1.0 200 OK", {"Connection: keep-alive"}, "1"));
  server.Add(Answer("HTTP/1.0 200 OK", {}, "2"));
  server.Add(Answer("HTTP/1.0 200 OK", {}, "3"));
  EXPECT_EQ(Get("/1"), "1");
  EXPECT_EQ(Get("/2"), "2");
  EXPECT_EQ(Get("/3"), "3");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].RequestLine(), "GET /1 HTTP/1.0");
  EXPECT_EQ(r[0].Header("Connection"), "keep-alive");
  // The first answer granted keep-alive, so the second request shares its connection. The second
  // answer is silent, which on 1.0 means no, so the third request comes on a new one.
  EXPECT_EQ(r[1].Connection, r[0].Connection);
  EXPECT_NE(r[2].Connection, r[1].Connection);
}

TEST_F(ClientTest, Http10AnswerOnHttp11IsReusedOnlyWhileTheConnectionIsOpen) {
  server.Add(Answer("HTTP/1.0 200 OK", {}, "1"));
  server.Add(Answer("HTTP/1.0 200 OK", {}, "2"), After::Close);
  server.Add(Answer("HTTP/1.0 200 OK", {}, "3"));
  EXPECT_EQ(Get("/1"), "1");
  // The record keeps the version of the server's status line, yet the keep-alive verdict below is
  // true: the client's own version, 1.1, is what counts for an answer without a connection field.
  EXPECT_EQ(http->Reply()->ServerVersion, pv1_0);
  EXPECT_TRUE(http->Reply()->PersistentConnection());
  EXPECT_EQ(Get("/2"), "2");
  // The next call comes later, as a user's next press would: after the
  // server has closed, so the close probe before the request sees it gone
  // (the short pause is for the close to cross loopback).
  ASSERT_TRUE(server.WaitForServerCloses(1));
  Sleep(100);
  // The second answer left a connection that looked reusable. Success here, on a different
  // connection, means that the client noticed the close without losing the request.
  EXPECT_EQ(Get("/3"), "3");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].Connection, r[0].Connection);
  EXPECT_NE(r[2].Connection, r[1].Connection);
}

TEST_F(ClientTest, Http11ServerWithoutConnectionFieldIsReused) {
  server.Add(Ok("1"));
  server.Add(Ok("2"));
  EXPECT_EQ(Get("/1"), "1");
  EXPECT_EQ(Get("/2"), "2");
  // One connection for two requests is the proof of reuse; the verdict on the next line alone
  // would show only the intention.
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_TRUE(http->Reply()->PersistentConnection());
}

TEST_F(ClientTest, AnotherHostClosesTheOldConnectionFirst) {
  ScriptedServer other;
  server.Add(Ok("here"));
  other.Add(Ok("there"));
  EXPECT_EQ(Get("/"), "here");
  std::vector<TIdStatus> statuses;
  // Installed after the first request, so the list starts with the change of server and holds
  // nothing of the first connection being made.
  http->OnStatus = [&](TObject*, TIdStatus AStatus, const std::string&) { statuses.push_back(AStatus); };
  TMemoryStream body;
  http->GetToStream(Url(other, "/"), &body);
  EXPECT_EQ(StreamText(body), "there");
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(http->Port(), other.Port());
  // The old connection is closed before the new one is made.
  const std::vector<TIdStatus> expected{stDisconnecting, stDisconnected, stConnecting, stConnected};
  EXPECT_EQ(statuses, expected);
  // The client's close has to travel to the server before it can be counted, so the test waits for
  // it before it reads the list.
  EXPECT_TRUE(server.WaitForClientCloses(1));
  EXPECT_EQ(server.ClosedByClient().size(), 1u);
}

// A body stream that can be read once: after its first read it cannot seek
// back to its start, as a pipe cannot.
class OneShotStream : public TStream {
public:
  // The name of the class holds for bytes, not for questions: position and size can still be asked
  // after a read, but going back is refused.
  explicit OneShotStream(std::string AData) : data_(std::move(AData)) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    // The size is made signed before the subtraction, so a position past the end gives a negative
    // count, which the next line turns into 0.
    const int64_t n = std::min<int64_t>(ACount, static_cast<int64_t>(data_.size()) - pos_);
    if (n <= 0) return 0;
    std::memcpy(ABuffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    // Set only when bytes were handed out. A read that finds nothing leaves the stream as it was,
    // and it can still be placed.
    read_ = true;
    return n;
  }
  // Nothing is taken. The stream serves only as the source of a request body.
  int64_t Write(const void*, int64_t) override { return 0; }
  // The order of the tests matters: the two questions come first so that they are answered even
  // after a read, and the refusal with -1 comes after them. Only a seek from the beginning moves
  // the position.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    if (AOrigin == TSeekOrigin::soCurrent && AOffset == 0) return pos_;
    // Gives the size without moving to the end, unlike a usual seek. For "payload" it returns 7
    // and pos_ stays 0, so a caller that measures the body first still reads it from the start.
    if (AOrigin == TSeekOrigin::soEnd && AOffset == 0) return static_cast<int64_t>(data_.size());
    if (read_ || AOrigin != TSeekOrigin::soBeginning) return -1;
    pos_ = AOffset;
    return pos_;
  }

private:
  std::string data_;
  int64_t pos_ = 0;
  bool read_ = false;
};

// The server ends a kept connection just as the next request arrives: no
// byte of an answer came, so the request goes once more on a new
// connection when it may be repeated.
struct ResendCase {
  const char* Name;
  TIdHTTPMethod Method;
  // Picks the source stream: true for one that can go back to its start, false for the one that
  // can be read once.
  bool Rewindable;
  // True when a third request is expected and the call succeeds with its answer; false when the
  // call raises and the count stays at two.
  bool Resent;
};

void PrintTo(const ResendCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class ResendTest : public ClientTest, public ::testing::WithParamInterface<ResendCase> {};

// The first request makes the connection a kept one, which the repeat depends on. The second is
// swallowed by the close, and a resend would be the third. Its answer is scripted in every case,
// so a wrong resend would show up as a success.
TEST_P(ResendTest, AKeptConnectionClosedUnderTheRequest) {
  const ResendCase& c = GetParam();
  server.Add(Ok("first"));
  server.Add(std::string(), After::Close);  // reads the request and closes
  server.Add(Ok("second"));
  EXPECT_EQ(Get("/1"), "first");

  TStringStream rewindable("payload");
  OneShotStream one_shot("payload");
  // The cast gives both arms a common type; pointers to the two sibling classes have none of their
  // own.
  TStream* source = c.Rewindable ? static_cast<TStream*>(&rewindable) : &one_shot;
  TMemoryStream body;
  if (c.Resent) {
    http->ExecuteRequest(c.Method, Url("/2"), source, &body);
    // An answer to HEAD has no body, so an empty stream is the success there, while the request
    // count below still shows the repeat.
    EXPECT_EQ(StreamText(body), c.Method == rmHead ? "" : "second");
  } else {
    EXPECT_THROW(http->ExecuteRequest(c.Method, Url("/2"), source, &body), EIdConnClosedGracefully);
  }
  const auto r = server.Requests();
  // A third request in the refused case would mean that a body which cannot be read again had been
  // sent a second time.
  ASSERT_EQ(r.size(), c.Resent ? 3u : 2u);
  EXPECT_EQ(r[1].Connection, r[0].Connection);
  if (!c.Resent) return;
  EXPECT_NE(r[2].Connection, r[1].Connection);
  EXPECT_EQ(r[2].Head, r[1].Head);
  // Equal bodies show that the source went back to its start. Without that the repeated POST would
  // announce 7 bytes and have none left to give.
  EXPECT_EQ(r[2].Body, r[1].Body);
}

// The last case differs from "PostWithARewindableBody" in its source alone, so it is the stream
// and not the method that stops the repeat.
INSTANTIATE_TEST_SUITE_P(
    Methods, ResendTest,
    ::testing::Values(ResendCase{"Get", rmGet, true, true}, ResendCase{"Head", rmHead, true, true},
                      ResendCase{"PostWithARewindableBody", rmPost, true, true},
                      ResendCase{"PutWithARewindableBody", rmPut, true, true},
                      ResendCase{"PostWhoseBodyCannotBeReadAgain", rmPost, false, false}),
    [](const ::testing::TestParamInfo<ResendCase>& AInfo) { return std::string(AInfo.param.Name); });

// Only a kept connection, only before the answer, and only once.
TEST_F(ClientTest, NoResendOnANewConnectionAfterAnAnswerBeganOrTwice) {
  // The three parts share one server, and its request counts add up: 1 after the new connection, 1
  // + 2 = 3 after the answer that had begun, 3 + 3 = 6 after the double close.
  server.Add(std::string(), After::Close);
  TMemoryStream body;
  EXPECT_THROW(http->GetToStream(Url("/fresh"), &body), EIdConnClosedGracefully);
  EXPECT_EQ(server.Requests().size(), 1u);

  server.Add(Ok("kept"));
  // A part of a status line is enough to rule out the repeat: the server has begun to answer, so
  // it may already have acted on the request.
  server.Add("HTTP/1.1 200 O", After::Close);
  EXPECT_EQ(Get("/kept"), "kept");
  EXPECT_THROW(http->GetToStream(Url("/begun"), &body), EIdException);
  EXPECT_EQ(server.Requests().size(), 3u);

  server.Add(Ok("kept"));
  // The first empty entry closes the kept connection and causes the resend; the second closes the
  // new one. That connection has carried no answer yet, so the error reaches the caller and no
  // further request follows.
  server.Add(std::string(), After::Close);
  server.Add(std::string(), After::Close);
  EXPECT_EQ(Get("/kept"), "kept");
  EXPECT_THROW(http->GetToStream(Url("/twice"), &body), EIdConnClosedGracefully);
  EXPECT_EQ(server.Requests().size(), 6u);
}

// ---------------------------------------------------------------------------
// Interim answers and status errors
// ---------------------------------------------------------------------------

TEST_F(ClientTest, InterimAnswerIsSkippedAndCookiesOfBothAreKept) {
  // One script entry answers one request with two header blocks. The cookie of the 100 answer must
  // be filed before its fields give way to those of the 200 answer.
  server.Add("HTTP/1.1 100 Continue\r\nSet-Cookie: a=1; path=/\r\n\r\n" +
             Ok("done", {"Set-Cookie: b=2; path=/"}));
  server.Add(Ok("again"));
  EXPECT_EQ(Get("/x/"), "done");
  EXPECT_EQ(http->Reply()->StatusCode(), 200);
  EXPECT_EQ(Get("/x/"), "again");
  const std::string cookie = server.Requests()[1].Header("Cookie");
  // Each cookie is searched for by itself, so the test does not depend on their order in the
  // field.
  EXPECT_NE(cookie.find("a=1"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("b=2"), std::string::npos) << cookie;
}

TEST_F(ClientTest, EndlessInterimAnswersAreAnError) {
  std::string many;
  // A hundred interim answers and no final one. The expected error type is the one for a bad
  // message, so the client has to stop by a bound of its own and not by waiting for more bytes.
  for (int i = 0; i < 100; ++i) many += "HTTP/1.1 100 Continue\r\n\r\n";
  server.Add(many);
  TMemoryStream body;
  EXPECT_THROW(http->GetToStream(Url("/"), &body), EIdHTTPMessageError);
  // Interim answers may still lie unread on the connection, and a later call would take them for
  // its own.
  EXPECT_FALSE(http->IsConnected());
}

TEST_F(ClientTest, NotFoundRaisesWithStatusCodeAndBody) {
  server.Add(Answer("HTTP/1.1 404 Not Found", {"Content-Type: text/html"}, "<h1>gone</h1>"));
  TMemoryStream body;
  // Text put into the stream beforehand shows that an error page goes into the exception's
  // ErrorBody and leaves the caller's stream alone.
  body.WriteString("keep");
  try {
    http->GetToStream(Url("/missing"), &body);
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 404);
    EXPECT_EQ(e.Message(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(e.ErrorBody, "<h1>gone</h1>");
  }
  EXPECT_EQ(StreamText(body), "keep");
  EXPECT_EQ(http->Reply()->StatusCode(), 404);
}


TEST_F(ClientTest, HeaderBlockCutOffByTheCloseIsNoAnswer) {
  server.Add("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", After::Close);
  TMemoryStream body;
  try {
    http->GetToStream(Url("/"), &body);
    FAIL() << "no error";
  } catch (const EIdHTTPMessageError&) {
    FAIL() << "wrong error";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), "Undefined situation");
  }
  // The line that did arrive was still parsed, although the block has no closing blank line and
  // the call failed.
  EXPECT_EQ(http->Reply()->ContentType, "text/plain");
}

TEST_F(ClientTest, WholeAnswerBeforeTheCloseIsDelivered) {
  server.Add(Ok("complete"), After::Close);
  server.Add(Ok("next"));
  EXPECT_EQ(Get("/"), "complete");
  EXPECT_EQ(Get("/"), "next");
  // The close does no harm to an answer that is complete, but it does cost a second connection for
  // the next call.
  EXPECT_EQ(server.Connections(), 2);
}

TEST_F(ClientTest, ErrorBodyIsBoundedAndTheConnectionClosed) {
  // 4096 bytes more than the client will hold. The excess stays unread, which is why the
  // connection cannot serve the next request.
  const std::string big(TIdCustomHTTP::MaxErrorBodySize + 4096, 'e');
  server.Add(Answer("HTTP/1.1 500 Oops", {}, big));
  server.Add(Ok("fine"));
  TMemoryStream body;
  try {
    http->GetToStream(Url("/"), &body);
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 500);
    EXPECT_EQ(e.ErrorBody.size(), static_cast<size_t>(TIdCustomHTTP::MaxErrorBodySize));
  }
  EXPECT_EQ(Get("/"), "fine");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NE(r[1].Connection, r[0].Connection);
}

TEST_F(ClientTest, ErrorBodyUntilTheCloseKeepsEveryByteThatCame) {
  const std::string page(100000, 'p');
  server.Add("HTTP/1.1 503 Busy\r\n\r\n" + page, After::Close);
  try {
    Get("/");
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 503);
    EXPECT_EQ(e.ErrorBody.size(), page.size());
    // The pages are compared inside EXPECT_TRUE so that a mismatch does not print 100000
    // characters; the size check before it gives the readable hint.
    EXPECT_TRUE(e.ErrorBody == page);
  }
}

TEST_F(ClientTest, ErrorClosesAKeptConnection) {
  server.Add(Answer("HTTP/1.1 404 Not Found", {}, "no"));
  server.Add(Ok("yes"));
  TMemoryStream body;
  EXPECT_THROW(http->GetToStream(Url("/"), &body), EIdHTTPProtocolException);
  EXPECT_EQ(Get("/"), "yes");
  // The error body was short and complete, and still the connection is not kept: raising a status
  // error ends it.
  EXPECT_EQ(server.Connections(), 2);
}

TEST_F(ClientTest, BodyNobodyReadIsNotLeftForTheNextRequest) {
  server.Add(Ok("unread"));
  server.Add(Ok("read"));
  // Without a stream the body is not read. Its six bytes would stand in front of the next status
  // line, so the connection has to go.
  http->GetToStream(Url("/"), nullptr);
  EXPECT_EQ(Get("/"), "read");
  EXPECT_EQ(server.Connections(), 2);
}

TEST_F(ClientTest, HeaderBlockBounds) {
  std::vector<std::string> many_lines;
  // The loop runs up to and including the bound, which makes one line too many even before the
  // length field is added.
  for (int i = 0; i <= TIdCustomHTTP::MaxHeaderLines; ++i) many_lines.push_back("X-N: " + std::to_string(i));
  std::vector<std::string> wide_lines;
  // Only 20 lines but some 80000 bytes, so this block passes the line count and must fail on size.
  for (int i = 0; i < 20; ++i) wide_lines.push_back("X-W: " + std::string(4000, 'w'));
  // The braces build a list of copies, so the cut of many_lines further down works on the
  // original.
  for (const auto& lines : {many_lines, wide_lines}) {
    server.Add(Answer("HTTP/1.1 200 OK", lines, "body"));
    TMemoryStream body;
    EXPECT_THROW(http->GetToStream(Url("/"), &body), EIdHTTPMessageError);
    EXPECT_EQ(StreamText(body), "");
  }
  // Just below the bounds is fine (the length field is one more line).
  many_lines.resize(TIdCustomHTTP::MaxHeaderLines - 1);
  server.Add(Answer("HTTP/1.1 200 OK", many_lines, "body"));
  EXPECT_EQ(Get("/"), "body");
}

TEST_F(ClientTest, HeadAnswerHasNoBodyDespiteItsLength) {
  // A client that believed the length would wait for 1000 bytes that are not coming. Since no body
  // is due, the connection is clean for the next request and stays the only one.
  server.Add(Answer("HTTP/1.1 200 OK", {"Content-Length: 1000"}, "", true));
  server.Add(Ok("after"));
  TMemoryStream body;
  http->ExecuteRequest(rmHead, Url("/"), nullptr, &body);
  EXPECT_EQ(body.Size(), 0);
  EXPECT_EQ(server.Requests()[0].RequestLine(), "HEAD / HTTP/1.1");
  EXPECT_EQ(Get("/"), "after");
  EXPECT_EQ(server.Connections(), 1);
}

// ---------------------------------------------------------------------------
// Methods
// ---------------------------------------------------------------------------

TEST_F(ClientTest, PostSendsHeadThenBody) {
  server.Add(Ok("posted"));
  TStringStream source("name=value&x=1");
  TMemoryStream body;
  http->ExecuteRequest(rmPost, Url("/form"), &source, &body);
  EXPECT_EQ(StreamText(body), "posted");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].RequestLine(), "POST /form HTTP/1.1");
  // "name=value" is 10 characters, "&" one and "x=1" three.
  EXPECT_EQ(r[0].Header("Content-Length"), "14");
  EXPECT_EQ(r[0].Body, "name=value&x=1");
}

TEST_F(ClientTest, PostWithoutASourceAnnouncesAnEmptyBody) {
  server.Add(Ok("empty post"));
  TMemoryStream body;
  http->ExecuteRequest(rmPost, Url("/form"), nullptr, &body);
  EXPECT_EQ(StreamText(body), "empty post");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 1u);
  // The field is sent with a zero and not left out, so the server knows that no body follows.
  EXPECT_EQ(r[0].Header("Content-Length"), "0");
  EXPECT_EQ(r[0].Body, "");
}

// The reserved method has no request line; it is refused before connecting.
TEST_F(ClientTest, ReservedMethodIsRefusedWithNothingSent) {
  EXPECT_THROW(http->ExecuteRequest(rmReserved, Url("/"), nullptr, nullptr), EIdHTTPInvalidRequest);
  // The pause gives a connection made by mistake time to be counted; checking for zero at once
  // could pass too early. The same holds for the refused PUT.
  Sleep(50);
  EXPECT_EQ(server.Connections(), 0);
}

// A stream of a given size that has no bytes to give, or (size -1) cannot
// tell its size, as a pipe cannot.
class SizedStream : public TStream {
public:
  explicit SizedStream(int64_t ASize) : size_(ASize) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t) override { return 0; }
  // Every seek reports success, so going back to the start cannot be the reason for a refusal: the
  // size alone decides.
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  int64_t Size() override { return size_; }

private:
  int64_t size_;
};

// Lengths are 64-bit: a body past 4 GiB is announced whole. A body whose
// size is unknown cannot be announced, and nothing is sent.
TEST_F(ClientTest, RequestBodyLengthsBeyondFourGiBAndUnknownOnes) {
  // The head goes out with the whole length; the body, which never comes,
  // ends the call.
  SizedStream huge(int64_t(5) << 30);
  // Five times 2^30 is 5368709120. The 5 is widened before the shift because the result does not
  // fit an int; a length cut to 32 bits would be announced as 1073741824.
  EXPECT_THROW(http->ExecuteRequest(rmPost, Url("/"), &huge, nullptr), EIdNoDataToRead);
  // The request stays incomplete, so it is looked for among the leftovers. The loop polls for
  // about three seconds at most and stops at the first bytes.
  for (int i = 0; i < 300 && server.Leftovers().empty(); ++i) Sleep(10);
  EXPECT_NE(server.Leftovers().find("\r\nContent-Length: 5368709120\r\n"), std::string::npos) << server.Leftovers();
  const int connections = server.Connections();

  SizedStream unknown(-1);
  EXPECT_THROW(http->ExecuteRequest(rmPost, Url("/"), &unknown, nullptr), EIdHTTPInvalidRequest);
  // The count from before the call is unchanged, so the refusal comes before a connection is made.
  EXPECT_EQ(server.Connections(), connections);
}

TEST_F(ClientTest, PutOnHttp10IsRefusedWithNothingSent) {
  http->ProtocolVersion = pv1_0;
  TStringStream source("data");
  try {
    http->ExecuteRequest(rmPut, Url("/f"), &source, nullptr);
    FAIL() << "no error";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), "This request method is supported in HTTP 1.1");
  }
  Sleep(50);
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ClientTest, OptionsStarAndPutOnHttp11) {
  server.Add(Ok("", {"Allow: GET, PUT"}));
  server.Add(Ok("stored"));
  http->ExecuteRequest(rmOptions, Url("/*"), nullptr, nullptr);
  TStringStream source("file");
  TMemoryStream body;
  http->ExecuteRequest(rmPut, Url("/f"), &source, &body);
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].RequestLine(), "OPTIONS * HTTP/1.1");
  EXPECT_EQ(r[1].RequestLine(), "PUT /f HTTP/1.1");
  EXPECT_EQ(r[1].Body, "file");
}

// ---------------------------------------------------------------------------
// Redirects
// ---------------------------------------------------------------------------

TEST_F(ClientTest, RedirectChainCutsTheStreamBackToItsStart) {
  http->HandleRedirects = true;
  // The first target is a bare path and the second a full address, so both forms are followed in
  // one call.
  server.Add(Answer("HTTP/1.1 301 Moved", {"Location: /two"}, "first body"));
  server.Add(Answer("HTTP/1.1 302 Found", {"Location: " + Url("/three")}, "second body"));
  server.Add(Ok("final"));
  TMemoryStream body;
  body.WriteString("0123456789");
  http->GetToStream(Url("/one"), &body);
  // The ten bytes that were there before the call stay, and only the last answer's body follows
  // them.
  EXPECT_EQ(StreamText(body), "0123456789final");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].RequestLine(), "GET /two HTTP/1.1");
  EXPECT_EQ(r[2].RequestLine(), "GET /three HTTP/1.1");
  // The redirect bodies are not left lying on the connection, so all passes can share it.
  EXPECT_EQ(r[2].Connection, r[0].Connection);
  EXPECT_EQ(http->HopCount, 0);
}

// No pass before the last writes to the caller's stream, so nothing is cut
// back: a stream that cannot change its size takes a redirected body.
TEST_F(ClientTest, RedirectIntoAStreamThatCannotChangeItsSize) {
  http->HandleRedirects = true;
  server.Add(Answer("HTTP/1.1 302 Found", {"Location: /two"}, "redirect body"));
  server.Add(Ok("final"));
  TFileStream sink("/dev/null", fmOpenWrite);
  EXPECT_NO_THROW(http->GetToStream(Url("/one"), &sink));
  EXPECT_EQ(server.Requests().size(), 2u);
}

// The close after a "Connection: close" answer is the call's last step; a
// disconnect handler that raises there still leaves the call's state reset,
// so the next call has its whole redirect allowance.
TEST_F(ClientTest, HandlerRaisingAtTheFinalCloseStillResetsTheCall) {
  http->HandleRedirects = true;
  http->RedirectMaximum = 2;
  server.Add(Ok("first", {"Connection: close"}), After::Close);
  http->OnDisconnected = [](TObject*) { throw EIdException("handler failed"); };
  EXPECT_THROW(Get("/"), EIdException);
  EXPECT_EQ(http->HopCount, 0);

  // Taken away first, or the handler would raise again at the next disconnect and hide what is
  // being tested.
  http->OnDisconnected = nullptr;
  // With a maximum of 2 this call has room for exactly one redirect and the final answer. A hop
  // left over from the failed call would use up that room and turn this redirect into the limit
  // error.
  server.Add(Answer("HTTP/1.1 302 Found", {"Location: /next"}, ""));
  server.Add(Ok("second"));
  EXPECT_EQ(Get("/"), "second");
}

TEST_F(ClientTest, RedirectLimitWithRedirectsStillAskedForIsAnError) {
  http->HandleRedirects = true;
  http->RedirectMaximum = 4;
  // Ten answers are ready although four are expected, so the client stops by its limit and not
  // because the script has run out.
  for (int i = 0; i < 10; ++i) server.Add(Answer("HTTP/1.1 302 Found", {"Location: /loop"}, "moved"));
  TMemoryStream body;
  body.WriteString("0123456789");
  try {
    http->GetToStream(Url("/start"), &body);
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 302);
    EXPECT_EQ(e.Message(), "Redirect limit of 4 reached: HTTP/1.1 302 Found");
  }
  // Redirects one to three are followed; the fourth answer brings the count to the limit and
  // raises, so no fifth request is sent.
  EXPECT_EQ(server.Requests().size(), 4u);
  EXPECT_EQ(StreamText(body), "0123456789");
  EXPECT_EQ(http->Reply()->Location, "/loop");
}

TEST_F(ClientTest, RedirectWithoutHandlingIsAStatusError) {
  server.Add(Answer("HTTP/1.1 302 Found", {"Location: /elsewhere"}, "see elsewhere"));
  TMemoryStream body;
  try {
    http->GetToStream(Url("/"), &body);
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 302);
    EXPECT_EQ(e.Message(), "HTTP/1.1 302 Found");
    EXPECT_EQ(e.ErrorBody, "see elsewhere");
  }
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ClientTest, RedirectHandlerDecides) {
  // Not following, but the handler takes it: the call ends without error and
  // Location holds the handler's target.
  server.Add(Answer("HTTP/1.1 302 Found", {"Location: /a"}, "x"));
  // Starts at 0 so that a handler that was not called shows; on the first redirect the handler
  // sees 1.
  int seen_hops = 0;
  http->OnRedirect = [&](TObject*, std::string& dest, int& NumRedirect, bool& Handled, TIdHTTPMethod&) {
    seen_hops = NumRedirect;
    NumRedirect = 99;
    dest = "/changed";
    Handled = true;
  };
  TMemoryStream body;
  http->GetToStream(Url("/"), &body);
  EXPECT_EQ(seen_hops, 1);
  EXPECT_EQ(http->Reply()->Location, "/changed");
  // The "x" of the redirect answer does not reach the caller, even though the call ends without an
  // error.
  EXPECT_EQ(body.Size(), 0);

  // Following: the changed target is the one used; NumRedirect has no effect.
  http->HandleRedirects = true;
  server.Add(Answer("HTTP/1.1 302 Found", {"Location: /a"}, "x"));
  server.Add(Ok("changed"));
  EXPECT_EQ(Get("/"), "changed");
  EXPECT_EQ(server.Requests().back().RequestLine(), "GET /changed HTTP/1.1");

  // A handler that refuses turns the redirect into the status error.
  http->OnRedirect = [](TObject*, std::string&, int&, bool& Handled, TIdHTTPMethod&) { Handled = false; };
  server.Add(Answer("HTTP/1.1 302 Found", {"Location: /a"}, "x"));
  EXPECT_THROW(Get("/"), EIdHTTPProtocolException);
}

TEST_F(ClientTest, RelativeRedirectIsMergedIntoTheCurrentTarget) {
  http->HandleRedirects = true;
  // The page's directory is /a/b/, ".." steps up to /a/, and "c/next" follows, which gives
  // /a/c/next. The query of the new address goes along unchanged.
  server.Add(Answer("HTTP/1.1 302 Found", {"Location: ../c/next?x=1"}, ""));
  server.Add(Ok("merged"));
  EXPECT_EQ(Get("/a/b/page"), "merged");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].RequestLine(), "GET /a/c/next?x=1 HTTP/1.1");
  EXPECT_EQ(r[1].Header("Host"), HostValue());
  EXPECT_EQ(http->TargetURI().Scheme, "http");
}

TEST_F(ClientTest, SeeOtherAfterPostIsAGetWithoutBody) {
  http->HandleRedirects = true;
  server.Add(Answer("HTTP/1.1 303 See Other", {"Location: /result"}, ""));
  server.Add(Ok("result"));
  server.Add(Answer("HTTP/1.1 307 Temporary Redirect", {"Location: /again"}, ""));
  server.Add(Ok("again"));
  // One source serves both calls. The first call leaves it read, so the later requests depend on
  // the client going back to its start.
  TStringStream source("payload");
  TMemoryStream body;
  http->ExecuteRequest(rmPost, Url("/submit"), &source, &body);
  EXPECT_EQ(StreamText(body), "result");
  TMemoryStream body2;
  http->ExecuteRequest(rmPost, Url("/submit"), &source, &body2);
  const auto r = server.Requests();
  // Two requests for each call: 0 and 1 belong to the 303, 2 and 3 to the 307.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].Body, "payload");
  EXPECT_EQ(r[1].RequestLine(), "GET /result HTTP/1.1");
  // A length field on the new GET would announce a body that is no longer sent.
  EXPECT_FALSE(r[1].HasHeader("Content-Length"));
  EXPECT_EQ(r[1].Body, "");
  // 307 keeps the method and sends the body again.
  EXPECT_EQ(r[3].RequestLine(), "POST /again HTTP/1.1");
  EXPECT_EQ(r[3].Body, "payload");
}

TEST_F(ClientTest, HandlerMayTurnThePostIntoAGet) {
  http->HandleRedirects = true;
  // Only the method is changed. The handled flag keeps the value it came with, which follows the
  // redirect since HandleRedirects is on.
  http->OnRedirect = [](TObject*, std::string&, int&, bool&, TIdHTTPMethod& VMethod) { VMethod = rmGet; };
  server.Add(Answer("HTTP/1.1 302 Found", {"Location: /got"}, ""));
  server.Add(Ok("got"));
  TStringStream source("payload");
  TMemoryStream body;
  http->ExecuteRequest(rmPost, Url("/p"), &source, &body);
  EXPECT_EQ(server.Requests()[1].RequestLine(), "GET /got HTTP/1.1");
  EXPECT_EQ(server.Requests()[1].Body, "");
}

TEST_F(ClientTest, OnlyThreeHundredsRedirect) {
  http->HandleRedirects = true;
  // The address of a created item is information for the caller, who finds it in
  // Reply()->Location; it does not send the client there.
  server.Add(Answer("HTTP/1.1 201 Created", {"Location: /new/item"}, "created"));
  server.Add(Answer("HTTP/1.1 200 OK", {"Location: /other"}, "plain"));
  EXPECT_EQ(Get("/items"), "created");
  EXPECT_EQ(http->Reply()->Location, "/new/item");
  EXPECT_EQ(Get("/items"), "plain");
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(ClientTest, NotModifiedIsAStatusErrorAndNoRedirect) {
  http->HandleRedirects = true;
  // A 304 has no body whatever its length field says, so waiting for the 50 bytes would stall the
  // call. The Location is ignored even with redirects switched on.
  server.Add(Answer("HTTP/1.1 304 Not Modified", {"Location: /x", "Content-Length: 50"}, "", true));
  TMemoryStream body;
  try {
    http->GetToStream(Url("/"), &body);
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 304);
    EXPECT_EQ(e.ErrorBody, "");
  }
  EXPECT_EQ(server.Requests().size(), 1u);
}

// ---------------------------------------------------------------------------
// Authorization
// ---------------------------------------------------------------------------

namespace {

std::string Challenge401(const std::string& ABody = "denied") {
  return Answer("HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"Secure Area\""}, ABody);
}

// The counter is written through a pointer while requests run, so VCalls has to outlive them. It
// tells how often the client asked for credentials.
void AnswerWithCredentials(TIdHTTP& AHttp, int& VCalls) {
  AHttp.OnAuthorization = GiveCredentials("user", "secret", &VCalls);
}

}  // namespace

TEST_F(ClientTest, BasicChallengeIsAnsweredInProcess) {
  // Assigning replaces the whole set, so the default hoForceEncodeParams is off here. With this
  // option the client repeats a challenged request inside the same call.
  http->HTTPOptions = {hoInProcessAuth};
  int calls = 0;
  AnswerWithCredentials(*http, calls);
  server.Add(Challenge401());
  server.Add(Ok("welcome"));
  EXPECT_EQ(Get("/private"), "welcome");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_FALSE(r[0].HasHeader("Authorization"));
  EXPECT_EQ(r[1].RequestLine(), "GET /private HTTP/1.1");
  EXPECT_EQ(r[1].Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(http->Request()->Username, "user");
}

TEST_F(ClientTest, ThreeRefusalsEndInTheStatusError) {
  http->HTTPOptions = {hoInProcessAuth};
  int calls = 0;
  AnswerWithCredentials(*http, calls);
  // Six challenges are ready, more than the client should use, so its own retry limit has to end
  // the loop.
  for (int i = 0; i < 6; ++i) server.Add(Challenge401());
  try {
    Get("/private");
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 401);
    EXPECT_EQ(e.ErrorBody, "denied");
  }
  const auto r = server.Requests();
  // One request without credentials and then three with them, matching the default of 3 for
  // AuthRetries.
  ASSERT_EQ(r.size(), 4u);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(r[i].Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(http->AuthAttempts, 3);
}

TEST_F(ClientTest, ChallengeWithoutInProcessAuthEndsWithItsBody) {
  int calls = 0;
  AnswerWithCredentials(*http, calls);
  server.Add(Challenge401("please log in"));
  // A challenge that could be answered does not raise here. The caller gets its body and has to
  // look at the status code to tell it from a success.
  EXPECT_EQ(Get("/private"), "please log in");
  EXPECT_EQ(http->Reply()->StatusCode(), 401);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(ClientTest, UnknownSchemeOrNoHandlerFailsAtOnce) {
  // The scheme is one the client has no class for, so the credentials handler is not asked and the
  // call raises at once.
  server.Add(Answer("HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Negotiate"}, "negotiate"));
  int calls = 0;
  AnswerWithCredentials(*http, calls);
  EXPECT_THROW(Get("/"), EIdHTTPProtocolException);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(http->Request()->AuthHandler, nullptr);

  // Without a handler to ask, no scheme object stays behind to send empty
  // credentials later; credentials set afterwards are used.
  http->OnAuthorization = nullptr;
  server.Add(Challenge401());
  EXPECT_THROW(Get("/"), EIdHTTPProtocolException);
  EXPECT_EQ(http->Request()->AuthHandler, nullptr);
  // The check just above makes this work: a scheme object left over from the refused challenge
  // could stand in the way of credentials set directly.
  UseBasicCredentials(*http->Request(), "user", "secret");
  server.Add(Ok("in"));
  EXPECT_EQ(Get("/"), "in");
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_FALSE(r[1].HasHeader("Authorization"));
  EXPECT_EQ(r[2].Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

TEST_F(ClientTest, SelectHandlerMayDeclineOrKeepTheScheme) {
  http->HTTPOptions = {hoInProcessAuth};
  int calls = 0;
  AnswerWithCredentials(*http, calls);
  std::string offered;
  http->OnSelectAuthorization = [&](TObject*, TIdAuthenticationClass& AClass, TIdHeaderList* AInfo) {
    offered = AInfo->Text();
    // Clearing the class declines the scheme that was offered. The call then ends in the status
    // error and nobody is asked for a password.
    AClass = nullptr;
  };
  server.Add(Challenge401());
  EXPECT_THROW(Get("/"), EIdHTTPProtocolException);
  EXPECT_EQ(offered, "Basic realm=\"Secure Area\"\r\n");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(http->Request()->AuthHandler, nullptr);

  // A handler that changes nothing keeps the scheme the client picked, and the challenge is
  // answered as if there were no handler.
  http->OnSelectAuthorization = [](TObject*, TIdAuthenticationClass&, TIdHeaderList*) {};
  server.Add(Challenge401());
  server.Add(Ok("ok"));
  EXPECT_EQ(Get("/"), "ok");
  EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------
// Cookies
// ---------------------------------------------------------------------------

TEST_F(ClientTest, CookiesAreStoredAndSentBack) {
  server.Add(Ok("first", {"Set-Cookie: sid=abc; path=/", "Set-Cookie: lang=en; path=/"}));
  server.Add(Ok("second"));
  EXPECT_EQ(Get("/"), "first");
  // There is no manager at first; the client makes one when it needs to file a cookie, and owns
  // it.
  ASSERT_NE(http->CookieManager(), nullptr);
  EXPECT_TRUE(http->OwnsCookieManager());
  EXPECT_EQ(Get("/page"), "second");
  const auto r = server.Requests();
  EXPECT_FALSE(r[0].HasHeader("Cookie"));
  const std::string cookie = r[1].Header("Cookie");
  EXPECT_NE(cookie.find("sid=abc"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("lang=en"), std::string::npos) << cookie;
  // The field comes after the record's own fields.
  EXPECT_GT(r[1].Head.find("Cookie:"), r[1].Head.find("User-Agent:"));
}

TEST_F(ClientTest, SelfCreatedCookieManagerGoesWithTheClient) {
  server.Add(Ok("a", {"Set-Cookie: x=1; path=/"}));
  EXPECT_EQ(Get("/"), "a");
  ASSERT_NE(http->CookieManager(), nullptr);
  bool destroyed = false;
  // The flag is set by the manager itself, so it shows a real destruction and not just a cleared
  // reference.
  http->CookieManager()->OnDestroy = [&](TObject*, TIdCookies*) { destroyed = true; };
  http.reset();
  EXPECT_TRUE(destroyed);
}

TEST_F(ClientTest, CookieManagerOwnership) {
  server.Add(Ok("a", {"Set-Cookie: x=1; path=/"}));
  http->AllowCookies = false;
  EXPECT_EQ(Get("/"), "a");
  EXPECT_EQ(http->CookieManager(), nullptr);

  // An assigned manager still receives cookies, and its destruction clears
  // the reference.
  auto* manager = new TIdCookieManager(nullptr);
  // The test keeps the ownership of this manager and deletes it below. AllowCookies is still off
  // at this point, which governs only whether the client makes a manager of its own.
  http->SetCookieManager(manager);
  EXPECT_FALSE(http->OwnsCookieManager());
  server.Add(Ok("b", {"Set-Cookie: y=2; path=/"}));
  EXPECT_EQ(Get("/"), "b");
  TIdURI uri(Url("/"));
  // Exactly one cookie: "x=1" came while no manager was there to file it, and it does not turn up
  // later.
  EXPECT_EQ(manager->CookieHeaderFor(uri, false), "y=2");
  delete manager;
  EXPECT_EQ(http->CookieManager(), nullptr);
}

// ---------------------------------------------------------------------------
// Settings and records
// ---------------------------------------------------------------------------

TEST(ClientSettings, DefaultsAndTargetFollowsHostAndPort) {
  // No request is made in this test, so all values are those of the constructor until the two
  // assignments at the end.
  TIdHTTP http(nullptr);
  EXPECT_EQ(http.Port(), 80);
  EXPECT_EQ(http.TargetURI().PortText, "80");
  EXPECT_EQ(http.AuthRetries, 3);
  EXPECT_EQ(http.RedirectMaximum, 15);
  EXPECT_FALSE(http.HandleRedirects);
  EXPECT_EQ(http.ProtocolVersion, pv1_1);
  EXPECT_EQ(http.HTTPOptions, TIdHTTPOptions{hoForceEncodeParams});
  EXPECT_TRUE(http.AllowCookies);
  EXPECT_EQ(http.CookieManager(), nullptr);
  EXPECT_FALSE(http.OwnsCookieManager());
  EXPECT_EQ(http.AuthAttempts, 0);
  EXPECT_EQ(http.ProxyAuthAttempts, 0);
  EXPECT_EQ(http.HopCount, 0);
  EXPECT_EQ(http.TargetURI().HostName, "");
  EXPECT_EQ(http.TargetURI().Scheme, "");
  EXPECT_EQ(http.Request()->Verb, rmHead);
  EXPECT_EQ(http.Request()->Route, rkDirect);
  EXPECT_EQ(http.Request()->BodySource, nullptr);
  EXPECT_EQ(http.Reply()->BodyStream, nullptr);
  EXPECT_EQ(http.ProxyParams().ProxyServer(), "");
  EXPECT_EQ(http.ProxyParams().ProxyPort(), 0);
  EXPECT_FALSE(http.IsConnected());
  // The two settings are changed through their methods, which also update the target address read
  // below.
  http.AssignPort(81);
  http.AssignHost("example.lan");
  EXPECT_EQ(http.TargetURI().PortText, "81");
  EXPECT_EQ(http.TargetURI().HostName, "example.lan");
}

// Only "HTTP/1." digit, a space and three digits from 100 to 599, then the
// end or a space, is a status line; everything else reads as -1.
TEST(ClientSettings, StatusCodeFromStatusLines) {
  TIdHTTP http(nullptr);
  TIdHTTPResponse& r = *http.Reply();
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.1 200 OK", 200},  {"HTTP/1.1 404", 404},      {"HTTP/1.0 302 Found", 302},
      {"HTTP/1.9 599 x", 599},   {"HTTP/1.1 100 ", 100},     {"HTTP/1.1 200 OK \t x", 200},
      {"", -1},                  {"HTTP/1.1 abc", -1},       {"garbage", -1},
      {"HTTP/1.1 -5 x", -1},     {"HTTP/1.0  302  Found", -1}, {"HTP/1.1 200 OK", -1},
      {"HTTP/01.1 200 OK", -1},  {"HTTP/11.1 200 OK", -1},   {"HTTP/1.01 200 OK", -1},
      {"ICE/1.1 200", -1},       {"HTTP/1.1 2000 OK", -1},   {"HTTP/2.0 200 OK", -1},
      {"HTTP/0.9 200 OK", -1},   {"http/1.1 200 OK", -1},    {" HTTP/1.1 200 OK", -1},
      {"HTTP/1.1 20 OK", -1},    {"HTTP/1.1 200OK", -1},     {"HTTP/1.1\t200 OK", -1},
      {"HTTP/1.1 099 x", -1},    {"HTTP/1.1 600 x", -1},     {"HTTP/1. 200 OK", -1},
      {"HTTP/1.1", -1}};
  for (const auto& [line, code] : cases) {
    // One record is used for all lines, so a code from an earlier line must not survive a bad one.
    // For "HTTP/1.1 2000 OK" the three digits 200 are followed by a "0", neither a space nor the
    // end, so the result is -1. The line itself is kept as given.
    r.SetStatusLine(line);
    EXPECT_EQ(r.StatusCode(), code) << line;
    EXPECT_EQ(r.StatusLine(), line);
  }
  r.SetStatusLine("HTTP/1.0 200 OK");
  EXPECT_EQ(r.ServerVersion, pv1_0);
  r.SetStatusLine("HTTP/1.1 200 OK");
  EXPECT_EQ(r.ServerVersion, pv1_1);
  // Goes back to 1.0 first. Otherwise the last check could pass on the value left by the 1.1 line
  // before it, without "HTTP/1.7" having been read as 1.1.
  r.SetStatusLine("HTTP/1.0 200 OK");
  r.SetStatusLine("HTTP/1.7 200 OK");
  EXPECT_EQ(r.ServerVersion, pv1_1);
}

// The keep-alive verdict of a header block, by the version the client
// speaks: decided when the block is parsed, and only read afterwards.
TEST(ClientSettings, PersistentConnectionFollowsTheHeaderBlock) {
  struct Case {
    TIdHTTPProtocolVersion Version;
    const char* Line;  // empty: no connection field
    bool Persistent;
  };
  const Case cases[] = {
      {pv1_1, "", true},
      {pv1_1, "Connection: close", false},
      {pv1_1, "Connection:  Close ", false},
      {pv1_1, "Proxy-Connection: close", false},
      {pv1_1, "Connection: keep-alive", true},
      {pv1_0, "", false},
      {pv1_0, "Connection: Keep-Alive", true},
      {pv1_0, "Proxy-Connection: keep-alive", true},
      {pv1_0, "Connection: close", false},
  };
  for (const Case& c : cases) {
    // A new client for each case, so no verdict or field carries over from the case before.
    TIdHTTP http(nullptr);
    http.ProtocolVersion = c.Version;
    TIdHTTPResponse& r = *http.Reply();
    // The server's version is 1.1 in every case, so the different results for an empty Line come
    // from the client's version alone: true on 1.1, false on 1.0.
    r.SetStatusLine("HTTP/1.1 200 OK");
    r.HeaderLines.Clear();
    if (*c.Line != '\0') r.HeaderLines.Add(c.Line);
    r.ParseHeaderLines();
    EXPECT_EQ(r.PersistentConnection(), c.Persistent) << c.Line << " version " << c.Version;
    // Reading it asks nothing of the (closed) connection and changes nothing.
    EXPECT_EQ(r.PersistentConnection(), c.Persistent);
  }
}
