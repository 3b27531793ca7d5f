// Chunked bodies against a scripted server: which size lines are taken and
// which end the answer as a framing error, byte by byte, and the progress a
// chunked body reports; every row also with the bytes arriving one receive
// per byte, since the framing is read where it lies in the input buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/tests/ClientTestSupport.h"

using namespace pixfetch_test;

namespace {

const char* const kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct ChunkedRow {
  const char* Name;
  std::string Framed;   // the body as sent, after the head
  std::string Body;     // what the caller's stream holds afterwards
  std::string Error;    // the framing error's message; empty when accepted
};

const std::vector<ChunkedRow>& Rows() {
  static const std::vector<ChunkedRow> rows = {
      // Taken: hex digits, then optional blanks and ";name[=value]"
      // extensions, a line end by CR LF or LF; trailer fields dropped.
      {"plain", "4\r\nabcd\r\n0\r\n\r\n", "abcd", ""},
      {"two chunks, leading zeros, upper case", "0002\r\nab\r\n00A\r\n0123456789\r\n0\r\n\r\n", "ab0123456789", ""},
      {"blanks after the size", "4 \t \r\nabcd\r\n0\t\r\n\r\n", "abcd", ""},
      {"extension without a value", "4;a\r\nabcd\r\n0;last\r\n\r\n", "abcd", ""},
      {"blanks around ';' and '='", "4 ; a = b ;c\t\r\nabcd\r\n0\r\n\r\n", "abcd", ""},
      {"quoted value with quoted pairs", "4;q=\"x;y\\\"z \\\\\"\r\nabcd\r\n0\r\n\r\n", "abcd", ""},
      {"token characters in name and value", "4;!#$%&'*+-.^_`|~=!#$%&'*+-.^_`|~09azAZ\r\nabcd\r\n0\r\n\r\n", "abcd",
       ""},
      {"line ends by LF alone", "4\nabcd\n0\n\n", "abcd", ""},
      {"trailer fields", "4\r\nabcd\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", "abcd", ""},
      {"largest size line", "4;" + std::string(16 * 1024 - 2, 'e') + "\r\nabcd\r\n0\r\n\r\n", "abcd", ""},

      // Refused, the connection closed: whatever else stands after the
      // digits, an extension without a name or value, no digits at all. The
      // message shows the line up to the byte that cannot stand there.
      {"text after a blank", "2 erfrferferf\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"2 e\""},
      {"';' without a name", "2;\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"2;\""},
      {"blanks, ';', blanks and no name", "2 ; \r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"2 ; \""},
      {"'=' without a name", "2;=v\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"2;=\""},
      {"'=' without a value", "2;a=\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"2;a=\""},
      {"two words in a value", "2;a=b c\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"2;a=b c\""},
      {"two names without ';'", "2;a b\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"2;a b\""},
      {"quoted value not closed", "2;a=\"b\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"2;a=\"b\""},
      {"text after a quoted value", "2;a=\"b\"c\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"2;a=\"b\"c\""},
      {"control byte in a name", "2;a\x01\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"2;a?\""},
      {"bare CR in the line", "2\rx\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"2?x\""},
      {"sign", "+2\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"+\""},
      {"0x prefix", "0x2\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"0x\""},
      {"no digits", ";a\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \";\""},
      {"empty size line", "\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"\""},
      {"beyond 63 bits", "8000000000000000\r\nab\r\n0\r\n\r\n", "", "Invalid chunk size \"8000000000000000\""},
      {"size line beyond its limit", "4;" + std::string(16 * 1024 - 1, 'e') + "\r\nabcd\r\n0\r\n\r\n", "",
       "Invalid chunk size \"4;" + std::string(38, 'e') + "\""},
      {"bad second size line", "2\r\nab\r\n1 x\r\nc\r\n0\r\n\r\n", "ab", "Invalid chunk size \"1 x\""},
      {"bad last chunk", "2\r\nab\r\n0;\r\n\r\n", "ab", "Invalid chunk size \"0;\""},
      {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", "ab", "Chunk data is not followed by a line end"},
      {"CR without LF after data", "2\r\nab\r0\r\n\r\n", "ab", "Chunk data is not followed by a line end"},
  };
  return rows;
}

class ClientChunkedTest : public ClientTest, public ::testing::WithParamInterface<int32_t> {};

// Each row, then a second request on the client: a taken body leaves the
// connection for it, a refused one leaves a new connection to answer it.
TEST_P(ClientChunkedTest, SizeLinesAreTakenOrRefusedAndTheNextRequestGetsItsOwnAnswer) {
  http->RecvBufferSize = GetParam();
  for (const ChunkedRow& row : Rows()) {
    SCOPED_TRACE(row.Name);
    server.Add(kChunkedHead + row.Framed);
    server.Add(Ok("next"));
    TMemoryStream body;
    std::string error;
    try {
      http->GetToStream(Url("/chunked"), &body);
    } catch (const EIdHTTPMessageError& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, row.Error);
    EXPECT_EQ(StreamText(body), row.Body);
    EXPECT_EQ(http->IsConnected(), row.Error.empty());
    EXPECT_EQ(Get("/next"), "next");
    const auto requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 1].Connection == requests[requests.size() - 2].Connection,
              row.Error.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(ReceiveSizes, ClientChunkedTest, ::testing::Values(32768, 1),
                         [](const ::testing::TestParamInfo<int32_t>& AInfo) {
                           return AInfo.param == 1 ? std::string("OneBytePerReceive") : std::string("WholeReceives");
                         });

// One work section per chunk with the chunk's size as its total, counting
// data bytes only, however the bytes arrive; the framing counts nowhere.
TEST_F(ClientTest, EachChunkIsOneWorkSectionOfItsDataWhateverTheReceives) {
  std::vector<std::string> events;
  http->OnWorkBegin = [&](TObject*, TWorkMode AMode, int64_t AMax) {
    if (AMode == wmReceive) events.push_back("begin " + std::to_string(AMax));
  };
  http->OnWork = [&](TObject*, TWorkMode AMode, int64_t ACount) {
    if (AMode == wmReceive) events.push_back(std::to_string(ACount));
  };
  http->OnWorkEnd = [&](TObject*, TWorkMode AMode) {
    if (AMode == wmReceive) events.push_back("end");
  };
  const std::string answer = std::string(kChunkedHead) + "3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n";
  server.Add(answer);
  EXPECT_EQ(Get("/whole"), "abcde");
  EXPECT_EQ(events, (std::vector<std::string>{"begin 3", "3", "end", "begin 2", "2", "end"}));

  events.clear();
  http->RecvBufferSize = 1;
  server.Add(answer);
  EXPECT_EQ(Get("/bytes"), "abcde");
  EXPECT_EQ(events, (std::vector<std::string>{"begin 3", "1", "2", "3", "end", "begin 2", "1", "2", "end"}));
}

// The body replaces what stood in the caller's stream beyond its position,
// as a counted body does.
TEST_F(ClientTest, AChunkedBodyEndsTheCallersStream) {
  server.Add(std::string(kChunkedHead) + "2\r\nab\r\n0\r\n\r\n");
  TMemoryStream body;
  body.WriteString("keep-old tail");
  body.SetPosition(5);
  http->GetToStream(Url("/"), &body);
  EXPECT_EQ(StreamText(body), "keep-ab");
}

}  // namespace
