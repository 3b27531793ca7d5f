// Request methods beyond the verbs, resuming a download at an offset, and
// multipart/form-data bodies, against the scripted server, which shows the
// bytes the client sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "http/IdMultipartFormData.h"
#include "http/tests/ClientTestSupport.h"
#include "http/tests/PeerProcess.h"

using namespace pixfetch_test;

namespace {

// Drives a real client against a server whose answers are queued with Add before the calls and
// handed out in that order, one to each request that arrives. Tests that look at the sent bytes
// first wait for the expected number of requests, because the recording happens on the server's
// side. The form tests work on files in a directory made for each test: they check the form stream
// by itself, by size and by bytes read, and one of them also posts it, so that the stream's layout
// and the sent body are held against the same expected text.
std::string Url(const ScriptedServer& AServer, const std::string& APath = "/") {
  return "http://127.0.0.1:" + std::to_string(AServer.Port()) + APath;
}

TEST(ClientMethods, AnyTokenGoesOnTheRequestLineAndTheBodyDecidesTheRest) {
  ScriptedServer server;
  // One answer for each of the three calls that are meant to reach the server; the refused calls
  // further down have none queued.
  for (int i = 0; i < 3; ++i) server.Add(Ok("ok"));
  TIdHTTP http(nullptr);
  TMemoryStream out;
  http.ExecuteRequest(std::string_view("DELETE"), Url(server, "/item/7"), nullptr, &out);
  TStringStream patch("{\"a\":1}");
  http.ExecuteRequest(std::string_view("PATCH"), Url(server, "/item/7"), &patch, &out);
  // The token was the call's own: the next call is a GET again.
  http.GetToStream(Url(server, "/after"), &out);
  ASSERT_TRUE(server.WaitForRequests(3));
  const auto requests = server.Requests();
  EXPECT_EQ(requests[0].RequestLine(), "DELETE /item/7 HTTP/1.1");
  // DELETE had a null source, so no length is announced at all, not even a zero. PATCH had a
  // source of seven characters, {"a":1}, hence the "7".
  EXPECT_FALSE(requests[0].HasHeader("Content-Length"));
  EXPECT_EQ(requests[1].RequestLine(), "PATCH /item/7 HTTP/1.1");
  EXPECT_EQ(requests[1].Header("Content-Length"), "7");
  EXPECT_EQ(requests[1].Body, "{\"a\":1}");
  EXPECT_EQ(requests[2].RequestLine(), "GET /after HTTP/1.1");
  // All three calls write to the same stream, and each body goes in after the one before it: "ok"
  // three times gives "okokok".
  EXPECT_EQ(StreamText(out), "okokok");

  // A verb's own name is that verb; a text that is no token never goes out.
  for (const char* bad : {"GE T", "GET\r\nX: y", "", "PÜT"})
    EXPECT_THROW(http.ExecuteRequest(std::string_view(bad), Url(server), nullptr, &out), EIdHTTPInvalidRequest) << bad;
  // The bad word now comes from the request object instead of an argument, and a plain GetToStream
  // has to refuse it with the same exception.
  http.Request()->CustomMethod = "BAD METHOD";
  EXPECT_THROW(http.GetToStream(Url(server), &out), EIdHTTPInvalidRequest);
  // Five calls were refused, four by their token and one by CustomMethod, and the count still
  // stands at the three requests sent before them.
  EXPECT_EQ(server.Requests().size(), 3u);
}

TEST(ClientMethods, ACustomWordKeepsTheVerbsBehaviour) {
  ScriptedServer server;
  server.Add(Ok("x"));
  TIdHTTP http(nullptr);
  TStringStream body("q=1");
  TMemoryStream out;
  // POST's exchange under another word, as a command line's -X GET -d does.
  http.Request()->CustomMethod = "GET";
  // rmPost makes the client send the source as a body, while CustomMethod replaces only the word
  // on the request line.
  http.ExecuteRequest(rmPost, Url(server, "/s"), &body, &out);
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(server.Requests()[0].RequestLine(), "GET /s HTTP/1.1");
  EXPECT_EQ(server.Requests()[0].Body, "q=1");
}

// One scripted first answer and what it must lead to: Raises tells whether the call ends in
// EIdHTTPRangeError, and Written is what the output stream holds afterwards, without the part that
// was there before.
struct ResumeCase {
  const char* Name;
  std::string Answer;
  bool Raises;
  std::string Written;
};

// The part already there is "0123"; the server's answers decide what comes
// after it.
TEST(ClientResume, OnlyAnAnswerThatContinuesTheBodyIsWritten) {
  // With four bytes present the next one wanted is at offset 4. A range of 4-9 fits and brings six
  // bytes; a 416 with a total of 4, or a 200 with a four-byte body, means that nothing is left to
  // fetch. A ten-byte 200 or a range starting at 2 would repeat bytes already there, so both
  // raise.
  const std::vector<ResumeCase> cases{
      {"206 from the offset", Answer("HTTP/1.1 206 Partial Content", {"Content-Range: bytes 4-9/10"}, "456789"),
       false, "456789"},
      {"416: complete already", Answer("HTTP/1.1 416 Range Not Satisfiable", {"Content-Range: bytes */4"}, "<html>"),
       false, ""},
      {"200 as long as the part: complete already", Ok("0123"), false, ""},
      {"200 with the whole body: range ignored", Ok("0123456789"), true, ""},
      {"206 from elsewhere", Answer("HTTP/1.1 206 Partial Content", {"Content-Range: bytes 2-9/10"}, "23456789"),
       true, ""},
  };
  for (const ResumeCase& c : cases) {
    ScriptedServer server;
    server.Add(c.Answer);
    // Answers the plain GET at the end of the case, which shows that the client can still be used
    // after a raised range error.
    server.Add(Ok("next"));
    TIdHTTP http(nullptr);
    http.ResumeFrom = 4;
    TMemoryStream out;
    if (c.Raises)
      EXPECT_THROW(http.GetToStream(Url(server, "/f"), &out), EIdHTTPRangeError) << c.Name;
    else
      EXPECT_NO_THROW(http.GetToStream(Url(server, "/f"), &out)) << c.Name;
    // Checked after a raised error as well: the bytes of a refused answer must not have reached
    // the stream, or a caller appending to a partial file would spoil it.
    EXPECT_EQ(StreamText(out), c.Written) << c.Name;
    // The client goes on: a plain GET carries no range.
    http.ResumeFrom = 0;
    TMemoryStream next;
    http.GetToStream(Url(server, "/g"), &next);
    EXPECT_EQ(StreamText(next), "next") << c.Name;
    ASSERT_TRUE(server.WaitForRequests(2));
    EXPECT_EQ(server.Requests()[0].Header("Range"), "bytes=4-") << c.Name;
    EXPECT_FALSE(server.Requests()[1].HasHeader("Range")) << c.Name;
  }
}

TEST(ClientResume, AnErrorStatusStaysAnError) {
  ScriptedServer server;
  server.Add(Answer("HTTP/1.1 404 Not Found", {}, "gone"));
  TIdHTTP http(nullptr);
  // With an offset set, the 404 must still reach the caller as the status error with its code, and
  // its body "gone" is not taken for a continuation.
  http.ResumeFrom = 10;
  TMemoryStream out;
  try {
    http.GetToStream(Url(server), &out);
    FAIL() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 404);
  }
}

// Gives each test a directory of its own for real files. The process id in the name keeps test
// processes running at the same time apart, and TearDown removes the directory with all it holds.
class FormBody : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("pixfetch-form-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string File(const std::string& AName, const std::string& AContent) {
    const std::string path = (dir_ / AName).string();
    WriteFile(path, AContent);
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(FormBody, PartsFieldsAndFilesInTheFormatsLayout) {
  // The length of 12 is passed because the content has a zero byte after "jpeg"; without it the
  // string would end there, at six bytes.
  const std::string picture = File("pic.JPG", std::string("\xFF\xD8jpeg\0bytes", 12));
  const std::string notes = File("notes", "line 1\nline 2\n");
  TIdMultipartFormDataStream form("XyZ");
  form.AddFormField("title", "A day out");
  // No type or name is given, so both come from the path: ".JPG" gives image/jpeg despite its
  // capitals, and the file name is sent without its directory.
  form.AddFile("photo", picture);
  form.AddFile("notes", notes, "text/markdown", "n.md");
  // Built in pieces for the sake of the zero byte in the picture. The CRLF in front of each
  // boundary belongs to the delimiter and not to the content, so the notes end with their own "\n"
  // followed by "\r\n--XyZ--".
  const std::string expected = std::string(
                                   "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nA day out\r\n"
                                   "--XyZ\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"pic.JPG\"\r\n"
                                   "Content-Type: image/jpeg\r\n\r\n") +
                               std::string("\xFF\xD8jpeg\0bytes", 12) +
                               "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"notes\"; filename=\"n.md\"\r\n"
                               "Content-Type: text/markdown\r\n\r\nline 1\nline 2\n\r\n--XyZ--\r\n";
  EXPECT_EQ(form.Size(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(form.RequestContentType(), "multipart/form-data; boundary=XyZ");

  // Sent by the client, twice over one connection: the second call reads
  // the same body again from its start.
  ScriptedServer server;
  server.Add(Ok("1"));
  server.Add(Ok("2"));
  TIdHTTP http(nullptr);
  http.Request()->ContentType = form.RequestContentType();
  TMemoryStream out;
  http.ExecuteRequest(rmPost, Url(server), &form, &out);
  http.ExecuteRequest(rmPost, Url(server), &form, &out);
  ASSERT_TRUE(server.WaitForRequests(2));
  for (const RecordedRequest& r : server.Requests()) {
    EXPECT_TRUE(r.Body == expected) << r.Body;
    EXPECT_EQ(r.Header("Content-Type"), "multipart/form-data; boundary=XyZ");
  }
}

TEST_F(FormBody, SmallReadsAndSeeksGiveTheSameBytes) {
  const std::string big = PatternBytes(200000);
  TIdMultipartFormDataStream form;
  form.AddFile("f", File("big.bin", big));
  form.AddFormField("after", "end");
  std::string whole;
  char block[997];
  // 200,000 bytes need at least 201 reads of 997, so the blocks do not line up with the borders
  // between heads, file content and the closing boundary.
  for (int64_t n; (n = form.Read(block, sizeof block)) > 0;) whole.append(block, static_cast<size_t>(n));
  EXPECT_EQ(static_cast<int64_t>(whole.size()), form.Size());
  EXPECT_NE(whole.find(big), std::string::npos);
  EXPECT_TRUE(whole.starts_with("--" + form.Boundary() + "\r\n"));
  EXPECT_TRUE(whole.ends_with("--" + form.Boundary() + "--\r\n"));
  // From the middle of the file on.
  form.Seek(100000, TSeekOrigin::soBeginning);
  // The offset counts from the start of the whole body, part head included, so the tail holds the
  // rest of the file, the second part and the closing boundary.
  std::string tail(static_cast<size_t>(form.Size() - 100000), '\0');
  form.ReadBuffer(tail.data(), static_cast<int64_t>(tail.size()));
  EXPECT_TRUE(tail == whole.substr(100000));
}

TEST_F(FormBody, MissingFilesAndNamesThatWouldBreakTheHeadAreRefused) {
  TIdMultipartFormDataStream form;
  EXPECT_THROW(form.AddFile("f", (dir_ / "absent").string()), EIdException);
  // The name stands between quotes in the part's head: a quote in it would end it early, and a
  // CRLF would start a new header line.
  EXPECT_THROW(form.AddFormField("a\"b", "v"), EIdException);
  EXPECT_THROW(form.AddFormField("a\r\nb", "v"), EIdException);
  EXPECT_THROW(form.AddFile("f", File("ok.txt", "x"), "text/plain\r\nX-Evil: 1"), EIdException);
  // A file that shrinks before it is sent is an error, not a short body.
  const std::string path = File("shrinks.txt", "0123456789");
  form.AddFile("f", path);
  // The file had ten bytes when it was added and has two when it is read, so the body would come
  // out eight bytes short.
  WriteFile(path, "01");
  char block[4096];
  // The loop is inside the check because the error may come with any of the reads, not necessarily
  // the first.
  EXPECT_THROW(while (form.Read(block, sizeof block) > 0){}, EIdException);
  EXPECT_EQ(TIdMultipartFormDataStream::ContentTypeForFile("a.png"), "image/png");
  // The type goes by the extension, with application/octet-stream as the answer for ".bin".
  EXPECT_EQ(TIdMultipartFormDataStream::ContentTypeForFile("a.bin"), "application/octet-stream");
}

}  // namespace
