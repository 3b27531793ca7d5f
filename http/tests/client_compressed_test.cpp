// Compressed answers: the client with Decompress on against a scripted
// server (every coding, stacked codings, the three framings, unknown
// codings, corrupt and cut-off data, bodiless answers, the bounds, a
// decompression bomb made while it is sent, a redirect), the decoding layer
// fed in pieces of any size, and nginx compressing on the fly and serving
// prebuilt .gz files. Every decoded body is compared byte for byte with the
// text it was made from.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "connection/tests/TcpTestPeer.h"
#include "http/IdDecodingStream.h"
#include "http/tests/ClientTestSupport.h"
#include "http/tests/CodingSamples.h"
#include "http/tests/NginxPeer.h"

using namespace pixfetch_test;

namespace {

const std::string& Text() {
  static const std::string text = SampleText(300 * 1024);
  return text;
}

// ABody in chunks of AChunk bytes, with the last chunk and the empty trailer.
std::string Chunked(const std::string& ABody, size_t AChunk) {
  std::string out;
  char size[32];
  for (size_t at = 0; at < ABody.size(); at += AChunk) {
    const std::string piece = ABody.substr(at, AChunk);
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

enum class Framing { Length, Chunked, UntilClose };

Reply CodedAnswer(const std::vector<std::string>& AHeaders, const std::string& ACoded, Framing AFraming) {
  std::vector<std::string> headers = AHeaders;
  Reply reply;
  switch (AFraming) {
    case Framing::Length:
      reply.Bytes = Answer("HTTP/1.1 200 OK", headers, ACoded);
      break;
    case Framing::Chunked:
      headers.push_back("Transfer-Encoding: chunked");
      reply.Bytes = Answer("HTTP/1.1 200 OK", headers, Chunked(ACoded, 4096), true);
      break;
    case Framing::UntilClose:
      reply.Bytes = Answer("HTTP/1.1 200 OK", headers, ACoded, true);
      reply.Then = After::Close;
      break;
  }
  return reply;
}

// Whether ABody begins as AOriginal does for at least AAtLeast bytes, and
// with AWhole all of it is where AOriginal begins.
::testing::AssertionResult BeginsOriginal(const std::string& ABody, const std::string& AOriginal, size_t AAtLeast,
                                          bool AWhole = true) {
  if (ABody.size() < AAtLeast) return ::testing::AssertionFailure() << "only " << ABody.size() << " bytes decoded";
  const size_t compared = AWhole ? ABody.size() : AAtLeast;
  if (AOriginal.compare(0, compared, ABody, 0, compared) != 0)
    return ::testing::AssertionFailure() << "the first " << compared << " decoded bytes differ from the original";
  return ::testing::AssertionSuccess();
}

class CompressedTest : public ClientTest {
protected:
  CompressedTest() { http->Decompress = true; }
};

}  // namespace

// Every coding this build decodes, alone and stacked (in one field and in
// several), in every framing, arrives decoded byte for byte, with the
// coded length kept in the record and no coding left on the body.
TEST_F(CompressedTest, EveryCodingArrivesDecoded) {
  const std::string& text = Text();
  const std::string half = text.substr(0, text.size() / 2);
  const std::string rest = text.substr(text.size() / 2);
  struct Case {
    const char* Name;
    std::vector<std::string> Headers;
    std::string Coded;
    Framing How;
  };
  const Case cases[] = {
      {"gzip", {"Content-Encoding: gzip"}, Encode(Coding::Gzip, text), Framing::Length},
      {"x-gzip in capitals", {"Content-Encoding: X-GZIP"}, Encode(Coding::Gzip, text), Framing::Length},
      {"deflate with the zlib wrapper", {"Content-Encoding: deflate"}, Encode(Coding::Zlib, text), Framing::Length},
      {"raw deflate", {"Content-Encoding: Deflate"}, Encode(Coding::RawDeflate, text), Framing::Length},
      {"br", {"Content-Encoding: br"}, Encode(Coding::Brotli, text), Framing::Length},
      {"zstd", {"Content-Encoding: zstd"}, Encode(Coding::Zstd, text), Framing::Length},
      {"gzip, chunked", {"Content-Encoding: gzip"}, Encode(Coding::Gzip, text), Framing::Chunked},
      {"zstd, chunked", {"Content-Encoding: zstd"}, Encode(Coding::Zstd, text), Framing::Chunked},
      {"br until the close", {"Content-Encoding: br"}, Encode(Coding::Brotli, text), Framing::UntilClose},
      {"gzip then br, one field", {"Content-Encoding: gzip, br"},
       Encode(Coding::Brotli, Encode(Coding::Gzip, text)), Framing::Chunked},
      {"zstd then deflate, two fields", {"Content-Encoding: zstd", "Content-Encoding: deflate"},
       Encode(Coding::Zlib, Encode(Coding::Zstd, text)), Framing::Length},
      {"identity around gzip", {"Content-Encoding: identity , gzip,, identity"}, Encode(Coding::Gzip, text),
       Framing::Length},
      {"two gzip members", {"Content-Encoding: gzip"}, Encode(Coding::Gzip, half) + Encode(Coding::Gzip, rest),
       Framing::Length},
      {"two zstd frames", {"Content-Encoding: zstd"}, Encode(Coding::Zstd, half) + Encode(Coding::Zstd, rest),
       Framing::Chunked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    server.Add(CodedAnswer(c.Headers, c.Coded, c.How));
    EXPECT_EQ(Get("/doc.txt"), text);
    EXPECT_EQ(http->Reply()->UndecodedCodings(), "");
    if (c.How == Framing::Length) {
      EXPECT_EQ(http->Reply()->ContentLength(), static_cast<int64_t>(c.Coded.size()));
    }
  }
  ASSERT_TRUE(server.WaitForRequests(std::size(cases)));
  for (const RecordedRequest& r : server.Requests()) EXPECT_EQ(r.Header("Accept-Encoding"), "gzip, deflate, br, zstd");
}

// The decoding layer gives the same body however the coded bytes are cut:
// one byte at a time, odd pieces, pieces larger than its buffers.
TEST(DecodingStream, AnyCutOfTheCodedBytesGivesTheSameBody) {
  const std::string& text = Text();
  struct Case {
    const char* Name;
    std::vector<TIdContentCoding> Codings;
    std::string Coded;
  };
  const Case cases[] = {
      {"gzip", {ccGzip}, Encode(Coding::Gzip, text)},
      {"deflate", {ccDeflate}, Encode(Coding::Zlib, text)},
      {"raw deflate", {ccDeflate}, Encode(Coding::RawDeflate, text)},
      {"br", {ccBrotli}, Encode(Coding::Brotli, text)},
      {"zstd", {ccZstd}, Encode(Coding::Zstd, text)},
      {"deflate, zstd, gzip", {ccDeflate, ccZstd, ccGzip},
       Encode(Coding::Gzip, Encode(Coding::Zstd, Encode(Coding::RawDeflate, text)))},
  };
  for (const Case& c : cases) {
    TIdContentCodings codings;
    for (TIdContentCoding coding : c.Codings) codings.Items[codings.Count++] = coding;
    for (size_t piece : {size_t{1}, size_t{7}, size_t{1000}, size_t{200000}}) {
      SCOPED_TRACE(std::string(c.Name) + ", pieces of " + std::to_string(piece));
      TMemoryStream out;
      TIdDecodingStream decoding(out, codings, 1000);
      for (size_t at = 0; at < c.Coded.size(); at += piece)
        decoding.WriteBuffer(c.Coded.data() + at, static_cast<int64_t>(std::min(piece, c.Coded.size() - at)));
      decoding.Finish();
      EXPECT_EQ(decoding.Coded(), static_cast<int64_t>(c.Coded.size()));
      EXPECT_TRUE(StreamText(out) == text);
    }
  }
}

// The offer goes out only from a decoding client, and never over the
// caller's own choice, in the record's field or a custom line.
TEST_F(ClientTest, DecompressOffersWhatItDecodesUnlessTheCallerChose) {
  struct Case {
    const char* Name;
    bool Decompress;
    std::string Field;
    std::string CustomLine;
    std::string Expected;
  };
  const Case cases[] = {
      {"off", false, "", "", ""},
      {"off, the caller's field", false, "gzip", "", "gzip"},
      {"on", true, "", "", "gzip, deflate, br, zstd"},
      {"on, the caller's field", true, "br;q=1, gzip;q=0.5", "", "br;q=1, gzip;q=0.5"},
      {"on, the caller's line", true, "", "accept-encoding: zstd", "zstd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    http->Decompress = c.Decompress;
    http->Request()->AcceptEncoding = c.Field;
    http->Request()->CustomHeaders().Clear();
    if (!c.CustomLine.empty()) http->Request()->CustomHeaders().Add(c.CustomLine);
    server.Add(Ok("plain"));
    EXPECT_EQ(Get("/"), "plain");
    ASSERT_TRUE(server.WaitForRequests(1));
    const RecordedRequest sent = server.Requests().back();
    EXPECT_EQ(sent.HasHeader("Accept-Encoding"), !c.Expected.empty());
    EXPECT_EQ(sent.Header("Accept-Encoding"), c.Expected);
  }
}

// A body the client does not decode reaches the caller exactly as sent,
// and the record names the codings it keeps: a coding this build lacks
// (also beside one it has), more codings than it stacks, or decoding off.
TEST_F(CompressedTest, UndecodableBodiesArriveAsSentAndSaySo) {
  const std::string gz = Encode(Coding::Gzip, Text());
  struct Case {
    const char* Name;
    bool Decompress;
    std::string Field;
    std::string Undecoded;
  };
  const Case cases[] = {
      {"unknown", true, "compress", "compress"},
      {"known, then unknown", true, "gzip,  x-custom", "gzip, x-custom"},
      {"six layers", true, "gzip, gzip, gzip, gzip, gzip, gzip", "gzip, gzip, gzip, gzip, gzip, gzip"},
      {"decoding off", false, "gzip", "gzip"},
      {"only identity", true, "identity", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    http->Decompress = c.Decompress;
    server.Add(Ok(gz, {"Content-Encoding: " + c.Field}));
    EXPECT_TRUE(Get("/") == gz);
    EXPECT_EQ(http->Reply()->UndecodedCodings(), c.Undecoded);
  }
}

// Coded data that is corrupt, cut off or followed by more bytes is a
// decoding error (a message error); the caller's stream holds what was
// decoded before it. A body whose framing ends early stays a framing error.
TEST_F(CompressedTest, CorruptOrCutOffDataIsADecodingError) {
  const std::string& text = Text();
  const std::string gz = Encode(Coding::Gzip, text);
  std::string corrupt = gz;
  for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
  auto cut = [](const std::string& ACoded) { return ACoded.substr(0, ACoded.size() * 3 / 5); };
  struct Case {
    const char* Name;
    std::string Field;
    std::string Coded;
    std::string Message;
    size_t DecodedAtLeast;
    // Whether every byte decoded is the original's; corrupt data may
    // decode to other bytes before the coding notices.
    bool AllOriginal = true;
  };
  const Case cases[] = {
      {"gzip corrupt in the middle", "gzip", corrupt, "The body's \"gzip\" coded data is corrupt: ", 100000, false},
      {"no gzip at all", "gzip", "this is plain text", "The body's \"gzip\" coded data is corrupt: ", 0},
      {"gzip cut off", "gzip", cut(gz), "The body ends inside its \"gzip\" coded data", 100000},
      {"raw deflate cut off", "deflate", cut(Encode(Coding::RawDeflate, text)),
       "The body ends inside its \"deflate\" coded data", 100000},
      {"br cut off", "br", cut(Encode(Coding::Brotli, text)), "The body ends inside its \"br\" coded data", 100000},
      {"zstd cut off", "zstd", cut(Encode(Coding::Zstd, text)), "The body ends inside its \"zstd\" coded data",
       100000},
      {"deflate with bytes after its end", "deflate", Encode(Coding::Zlib, text) + "more",
       "The body's \"deflate\" coded data is corrupt: data after the end of the coded data", text.size()},
      {"zstd with bytes after its end", "zstd", Encode(Coding::Zstd, text) + "more",
       "The body's \"zstd\" coded data is corrupt: ", text.size()},
      {"the inner layer cut off", "gzip, zstd", Encode(Coding::Zstd, cut(Encode(Coding::Gzip, text))),
       "The body ends inside its \"gzip\" coded data", 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    server.Add(Ok(c.Coded, {"Content-Encoding: " + c.Field}));
    TMemoryStream body;
    try {
      http->GetToStream(Url("/"), &body);
      ADD_FAILURE() << "no error";
    } catch (const EIdHTTPDecodingError& e) {
      EXPECT_EQ(e.Message().substr(0, c.Message.size()), c.Message);
    }
    EXPECT_TRUE(BeginsOriginal(StreamText(body), text, c.DecodedAtLeast, c.AllOriginal));
  }

  // The framing's own error comes first: the peer closes inside the body.
  server.Add(Answer("HTTP/1.1 200 OK", {"Content-Encoding: gzip", "Content-Length: " + std::to_string(gz.size())},
                    cut(gz), true),
             After::Close);
  TMemoryStream body;
  try {
    http->GetToStream(Url("/"), &body);
    ADD_FAILURE() << "no error";
  } catch (const EIdHTTPDecodingError& e) {
    ADD_FAILURE() << "a decoding error: " << e.Message();
  } catch (const EIdHTTPMessageError& e) {
    EXPECT_EQ(e.Message(), "Connection closed after " + std::to_string(cut(gz).size()) + " of " +
                               std::to_string(gz.size()) + " bytes of the body");
  }
}

// HEAD, 204 and 304 answers have no body, and a coded empty body decodes to
// nothing: no error, and the connection carries the next request.
TEST_F(CompressedTest, BodilessAnswersHaveNothingToDecode) {
  server.Add(Answer("HTTP/1.1 200 OK", {"Content-Encoding: gzip", "Content-Length: 5000"}, "", true));
  TMemoryStream head;
  http->ExecuteRequest(rmHead, Url("/"), nullptr, &head);
  EXPECT_EQ(head.Size(), 0);

  server.Add(Answer("HTTP/1.1 204 No Content", {"Content-Encoding: br"}, "", true));
  EXPECT_EQ(Get("/"), "");
  server.Add(Answer("HTTP/1.1 200 OK", {"Content-Encoding: zstd", "Content-Length: 0"}, "", true));
  EXPECT_EQ(Get("/"), "");
  server.Add(Ok(Encode(Coding::Gzip, "after them"), {"Content-Encoding: gzip"}));
  EXPECT_EQ(Get("/"), "after them");
  EXPECT_EQ(server.Connections(), 1);

  // A 304 is a status error of this client, with no body to decode.
  server.Add(Answer("HTTP/1.1 304 Not Modified", {"Content-Encoding: gzip", "Content-Length: 300"}, "", true));
  try {
    Get("/");
    ADD_FAILURE() << "no status error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ReplyCode, 304);
    EXPECT_EQ(e.ErrorBody, "");
  }
}

// MaxBodySize bounds the decoded body, not the coded one: a small coded
// body that decodes past it stops at it exactly, and a coded body longer
// than the bound that decodes within it is fine.
TEST_F(CompressedTest, MaxBodySizeBoundsTheDecodedBody) {
  const std::string big = SampleText(2 * 1024 * 1024, 7);
  http->MaxBodySize = 1000000;
  server.Add(Ok(Encode(Coding::Gzip, big), {"Content-Encoding: gzip"}));
  TMemoryStream body;
  try {
    http->GetToStream(Url("/"), &body);
    ADD_FAILURE() << "no error";
  } catch (const EIdHTTPMessageError& e) {
    EXPECT_EQ(e.Message(), "The response body is larger than the limit of 1000000 bytes");
  }
  EXPECT_TRUE(BeginsOriginal(StreamText(body), big, 1000000));
  EXPECT_EQ(body.Size(), 1000000);

  // Stored without compression, gzip makes the body a little longer.
  std::string noise(100000, '\0');
  uint32_t state = 5;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  const std::string stored = Encode(Coding::Gzip, noise, 0);
  ASSERT_GT(stored.size(), noise.size());
  http->MaxBodySize = static_cast<int64_t>(noise.size());
  server.Add(Ok(stored, {"Content-Encoding: gzip"}));
  EXPECT_TRUE(Get("/") == noise);
}

namespace {

// A peer that answers with a body of zeros coded by AFields (in the order
// applied), made as it is sent: 1 MiB of zeros at a time through every
// coding, each piece flushed out, up to 10 GiB decoded. VZeros counts the
// zeros coded so far.
tcptest::ScriptedPeer::Script Bomb(std::vector<Coding> ACodings, std::string AField, bool AChunked,
                                   std::atomic<int64_t>& VZeros) {
  return [ACodings, AField, AChunked, &VZeros](tcptest::PeerConnection& APeer) {
    APeer.ReceiveLine();
    APeer.Send("HTTP/1.1 200 OK\r\nContent-Encoding: " + AField + "\r\n" +
               (AChunked ? "Transfer-Encoding: chunked\r\n" : "Connection: close\r\n") + "\r\n");
    std::vector<std::unique_ptr<StreamEncoder>> encoders;
    for (Coding c : ACodings) encoders.push_back(std::make_unique<StreamEncoder>(c, 9));
    const std::string zeros(1 << 20, '\0');
    char size[32];
    try {
      for (int i = 0; i < 10 * 1024 && !APeer.ClosedByClient(); ++i) {
        std::string piece = zeros;
        for (auto& encoder : encoders) piece = encoder->Flush(piece);
        VZeros += static_cast<int64_t>(zeros.size());
        if (piece.empty()) continue;
        if (AChunked) {
          std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
          piece = size + piece + "\r\n";
        }
        APeer.Send(piece);
      }
    } catch (const std::exception&) {
      // The client closed while a piece was on its way.
    }
  };
}

}  // namespace

// A body of 10 GiB when decoded, stacked codings too, stops at the ratio
// bound with the decoding error, long before the peer has sent it all and
// with little of it in the caller's stream.
TEST(ClientDecodingBomb, StopsAtTheRatioBound) {
  struct Case {
    const char* Name;
    std::vector<Coding> Codings;
    std::string Field;
    bool Chunked;
  };
  const Case cases[] = {
      {"gzip, chunked", {Coding::Gzip}, "gzip", true},
      {"zstd until the close", {Coding::Zstd}, "zstd", false},
      {"br, chunked", {Coding::Brotli}, "br", true},
      {"deflate then gzip", {Coding::RawDeflate, Coding::Gzip}, "deflate, gzip", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::atomic<int64_t> zeros{0};
    tcptest::ScriptedPeer peer(Bomb(c.Codings, c.Field, c.Chunked, zeros));
    TIdHTTP http(nullptr);
    http.ReadTimeout = 10000;
    http.Decompress = true;
    // Should the ratio bound fail, this one ends the test before memory fills.
    http.MaxBodySize = 256 << 20;
    TMemoryStream body;
    try {
      http.GetToStream("http://127.0.0.1:" + std::to_string(peer.Port()) + "/", &body);
      ADD_FAILURE() << "no error";
    } catch (const EIdHTTPDecodingError& e) {
      EXPECT_EQ(e.Message().substr(0, 42), "The decoded body grew past 1000 times the ");
    }
    EXPECT_FALSE(http.IsConnected());
    peer.Join();
    EXPECT_GE(body.Size(), DecodedBytesBeforeRatio);
    EXPECT_LT(body.Size(), 64 << 20);
    EXPECT_LT(zeros.load(), int64_t{1} << 30);
  }
}

// What the caller learns of the transfer is the coded body as sent: the
// progress events count its bytes and ContentLength is its length.
TEST_F(CompressedTest, ProgressAndLengthCountTheCodedBytes) {
  const std::string coded = Encode(Coding::Brotli, Text());
  server.Add(Ok(coded, {"Content-Encoding: br"}));
  ReceiveProgress progress(*http);
  EXPECT_TRUE(Get("/") == Text());
  EXPECT_EQ(progress.Announced(), static_cast<int64_t>(coded.size()));
  EXPECT_EQ(progress.Last(), static_cast<int64_t>(coded.size()));
  EXPECT_EQ(http->Reply()->ContentLength(), static_cast<int64_t>(coded.size()));
}

// A redirect's coded body is read off as sent, even when it would not
// decode; the final answer is decoded, all on one connection.
TEST_F(CompressedTest, ARedirectsCodedBodyGoesUndecoded) {
  http->HandleRedirects = true;
  for (const std::string& moved : {Encode(Coding::Gzip, "moved"), std::string("not gzip at all")}) {
    SCOPED_TRACE(moved);
    server.Add(Answer("HTTP/1.1 302 Found", {"Location: /final", "Content-Encoding: gzip"}, moved));
    server.Add(Ok(Encode(Coding::Zstd, Text()), {"Content-Encoding: zstd"}));
    EXPECT_TRUE(Get("/start") == Text());
  }
  EXPECT_EQ(server.Connections(), 1);
}

// An error status's coded body comes decoded in the error, within its
// bound.
TEST_F(CompressedTest, AnErrorBodyIsDecoded) {
  server.Add(Answer("HTTP/1.1 404 Not Found", {"Content-Encoding: gzip"}, Encode(Coding::Gzip, "no such page")));
  try {
    Get("/missing");
    ADD_FAILURE() << "no status error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorBody, "no such page");
  }
  const std::string big = SampleText(3 * 1024 * 1024, 3);
  server.Add(Answer("HTTP/1.1 500 Oops", {"Content-Encoding: zstd"}, Encode(Coding::Zstd, big)));
  try {
    Get("/broken");
    ADD_FAILURE() << "no status error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(static_cast<int64_t>(e.ErrorBody.size()), TIdCustomHTTP::MaxErrorBodySize);
    EXPECT_TRUE(BeginsOriginal(e.ErrorBody, big, 0));
  }
}

// nginx compressing text on the fly (gzip on, chunked) and serving prebuilt
// .gz files beside the originals (gzip_static, with their length): both
// decode to the files; without Decompress nginx sends them plain.
TEST(ClientCompressedPeers, NginxGzipOnTheFlyAndPrebuilt) {
  if (NginxPeer::Program().empty()) GTEST_SKIP() << "nginx is not installed";
  NginxPeer nginx;
  const std::string small = SampleText(1024, 11);
  const std::string large = SampleText(3 * 1024 * 1024 + 5, 12);
  for (const char* dir : {"fly", "static"}) {
    nginx.Serve(std::string(dir) + "/small.txt", small);
    nginx.Serve(std::string(dir) + "/large.txt", large);
  }
  const std::string large_gz = Encode(Coding::Gzip, large, 9);
  nginx.Serve("static/small.txt.gz", Encode(Coding::Gzip, small, 9));
  nginx.Serve("static/large.txt.gz", large_gz);
  nginx.Start({.Servers = [](const NginxPeer& APeer) {
    return "  types { text/plain txt; }\n"
           "  server {\n"
           "    listen 127.0.0.1:" + std::to_string(APeer.Port()) + ";\n"
           "    root " + APeer.Root() + ";\n"
           "    location /fly/ { gzip on; gzip_min_length 0; gzip_types text/plain; }\n"
           "    location /static/ { gzip_static on; }\n"
           "  }\n";
  }});
  TIdHTTP http(nullptr);
  http.ReadTimeout = 10000;
  struct Case {
    const char* Path;
    bool Decompress;
    const std::string* Original;
    std::string Coding;
  };
  const Case cases[] = {
      {"/fly/small.txt", true, &small, "gzip"},     {"/fly/large.txt", true, &large, "gzip"},
      {"/static/small.txt", true, &small, "gzip"},  {"/static/large.txt", true, &large, "gzip"},
      {"/fly/large.txt", false, &large, ""},        {"/static/large.txt", false, &large, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Path) + (c.Decompress ? ", decoding" : ", plain"));
    http.Decompress = c.Decompress;
    TMemoryStream body;
    http.GetToStream(nginx.Url(c.Path), &body);
    EXPECT_TRUE(StreamText(body) == *c.Original);
    EXPECT_EQ(http.Reply()->ContentEncoding, c.Coding);
    EXPECT_EQ(http.Reply()->UndecodedCodings(), "");
  }
  // The prebuilt file goes with its own length.
  http.Decompress = true;
  TMemoryStream body;
  http.GetToStream(nginx.Url("/static/large.txt"), &body);
  EXPECT_EQ(http.Reply()->ContentLength(), static_cast<int64_t>(large_gz.size()));
  // Every request went over the one connection.
  const auto connections = ConnectionsInLog(nginx.AccessLogOf(std::size(cases) + 1));
  ASSERT_EQ(connections.size(), std::size(cases) + 1);
  for (const auto& [connection, requests] : connections) EXPECT_EQ(connection, connections.front().first);
}
