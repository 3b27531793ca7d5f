// The limits of a whole call against peers that never stop: a call time
// that a trickling peer cannot stretch, and a body size that an endless body
// cannot pass.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "connection/tests/TcpTestPeer.h"
#include "http/tests/ClientTestSupport.h"

using namespace pixfetch_test;

namespace {

std::string Url(const tcptest::ScriptedPeer& APeer) {
  return "http://127.0.0.1:" + std::to_string(APeer.Port()) + "/";
}

// Sends AAtOnce, then ASlowly and ABytes body bytes one byte every AGapMs,
// until the client goes.
tcptest::ScriptedPeer::Script Trickle(std::string AAtOnce, std::string ASlowly, int ABytes, int AGapMs) {
  return [=](tcptest::PeerConnection& APeer) {
    APeer.ReceiveLine();
    APeer.Send(AAtOnce);
    const std::string slow = ASlowly + std::string(static_cast<size_t>(ABytes), 'x');
    try {
      for (size_t i = 0; i < slow.size() && !APeer.ClosedByClient(); ++i) {
        APeer.Send(slow.substr(i, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(AGapMs));
      }
    } catch (const std::exception&) {
      // The client closed between two bytes.
    }
  };
}

// Sends AHead, then block after block of AUnit until the client goes.
tcptest::ScriptedPeer::Script Flood(std::string AHead, std::string AUnit) {
  return [=](tcptest::PeerConnection& APeer) {
    APeer.ReceiveLine();
    APeer.Send(AHead);
    try {
      for (int i = 0; i < 100000 && !APeer.ClosedByClient(); ++i) APeer.Send(AUnit);
    } catch (const std::exception&) {
      // The client closed while the block was on its way.
    }
  };
}

uint64_t Elapsed(std::chrono::steady_clock::time_point AStart) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - AStart).count());
}

}  // namespace

// Every single wait stays within ReadTimeout, yet the call ends when its
// own time is up, with the read time-out error that names the call's limit;
// the same inside the head.
TEST(ClientCallTimeout, ATricklingPeerCannotStretchTheCall) {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
  struct Case {
    const char* Name;
    std::string AtOnce;
    std::string Slowly;
    int BodyBytes;
  };
  const Case cases[] = {{"in the head", "", answer, 1000}, {"in the body", answer, "", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    tcptest::ScriptedPeer peer(Trickle(c.AtOnce, c.Slowly, c.BodyBytes, 50));
    TIdHTTP http(nullptr);
    http.ReadTimeout = 3000;
    http.CallTimeout = 800;
    TMemoryStream body;
    const auto start = std::chrono::steady_clock::now();
    try {
      http.GetToStream(Url(peer), &body);
      ADD_FAILURE() << "no error";
    } catch (const EIdReadTimeout& e) {
      EXPECT_EQ(e.Message(), "The call's time limit of 800 ms ran out");
    }
    // The trickle would take 50 s; the bound is generous for a loaded machine.
    EXPECT_LT(Elapsed(start), 20000u);
    EXPECT_FALSE(http.IsConnected());
    EXPECT_EQ(http.ReadDeadline, 0u);
    EXPECT_EQ(http.ReadDeadlineSpan, 0);
  }
}

// The limit belongs to one call: the next call has its whole time again,
// and without a limit nothing changes.
TEST_F(ClientTest, CallTimeoutCountsPerCall) {
  // Each answer comes well within the limit, both together would not.
  http->CallTimeout = 2500;
  server.Add(Reply{Ok("first"), After::Keep, nullptr, 1500});
  server.Add(Reply{Ok("second"), After::Keep, nullptr, 1500});
  EXPECT_EQ(Get("/1"), "first");
  EXPECT_EQ(Get("/2"), "second");
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(http->ReadDeadline, 0u);
}

// An endless body, however it is framed, ends at the maximum size with the
// framing error; the caller's stream holds no byte beyond it.
TEST(ClientMaxBodySize, AnEndlessBodyStopsAtTheLimit) {
  struct Case {
    const char* Name;
    std::string Head;
    std::string Unit;
  };
  const std::string block(65536, 'z');
  const Case cases[] = {
      {"until the close", "HTTP/1.1 200 OK\r\n\r\n", block},
      {"one endless chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\n", block},
      {"chunk after chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       "10000\r\n" + block + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    tcptest::ScriptedPeer peer(Flood(c.Head, c.Unit));
    TIdHTTP http(nullptr);
    http.ReadTimeout = 5000;
    http.MaxBodySize = 1000000;
    TMemoryStream body;
    try {
      http.GetToStream(Url(peer), &body);
      FAIL() << "no error";
    } catch (const EIdHTTPMessageError& e) {
      EXPECT_EQ(e.Message(), "The response body is larger than the limit of 1000000 bytes");
    }
    EXPECT_EQ(body.Size(), 1000000);
    EXPECT_FALSE(http.IsConnected());
  }
}

// A length beyond the limit is refused before a byte is read; a body of
// exactly the limit is fine and the connection stays.
TEST_F(ClientTest, MaxBodySizeAgainstAnnouncedLengths) {
  http->MaxBodySize = 10;
  server.Add(Ok("0123456789"));
  EXPECT_EQ(Get("/exact"), "0123456789");
  server.Add(Ok("0123456789A"));
  TMemoryStream body;
  EXPECT_THROW(http->GetToStream(Url("/over"), &body), EIdHTTPMessageError);
  EXPECT_EQ(body.Size(), 0);
  EXPECT_FALSE(http->IsConnected());
  EXPECT_EQ(server.Connections(), 1);
}

// A length past the 32 bits of old records: the body is counted, the call
// ends as soon as its last byte is in (the peer keeps the connection open),
// and the connection carries the next request.
TEST(ClientLengths, AThreeGibibyteBodyIsCountedAndItsConnectionReused) {
  constexpr int64_t kSize = (int64_t(3) << 30) + 5;
  tcptest::ScriptedPeer peer([&](tcptest::PeerConnection& APeer) {
    APeer.ReceiveLine();
    APeer.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n");
    const std::string block(1 << 20, '\0');
    int64_t left = kSize;
    for (; left >= static_cast<int64_t>(block.size()); left -= static_cast<int64_t>(block.size())) APeer.Send(block);
    APeer.Send(block.substr(0, static_cast<size_t>(left)));
    // The next request on the same connection.
    for (std::string line = APeer.ReceiveLine(); !line.empty() && line != "\r\n"; line = APeer.ReceiveLine()) {
    }
    if (APeer.ReceiveLine(30000).rfind("GET /next ", 0) == 0) APeer.Send(Ok("next"));
    APeer.ReceiveUntilClose(30000);
  });
  TIdHTTP http(nullptr);
  http.ReadTimeout = 30000;
  // Takes every byte and keeps only their number, as a download to a device.
  class CountingSink : public TStream {
  public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t ACount) override {
      count_ += ACount;
      return ACount;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return count_; }
    int64_t Count() const { return count_; }

  private:
    int64_t count_ = 0;
  } sink;
  {
    const ReceiveProgress progress(http);
    http.GetToStream(Url(peer) + "huge", &sink);
    EXPECT_EQ(sink.Count(), kSize);
    EXPECT_EQ(http.Reply()->ContentLength(), kSize);
    EXPECT_EQ(progress.Announced(), kSize);
    EXPECT_EQ(progress.Last(), kSize);
  }
  TMemoryStream next;
  http.GetToStream(Url(peer) + "next", &next);
  EXPECT_EQ(StreamText(next), "next");
  http.CloseConnection();
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}
