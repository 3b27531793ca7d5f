// The HTTP client's response reading against a peer that answers with
// random and mutated status lines, header blocks and bodies, in random
// pieces, with read time-outs and closes on cue. Every request ends in
// success or an error of the family; an error other than a refused status
// leaves the connection closed; a well-formed answer is read exactly; and
// whatever came before, the next request on the same client gets the next
// answer and nothing of the old one.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "core/IdIOHandler.h"
#include "core/tests/ScriptedIOHandler.h"
#include "connection/tests/TcpTestPeer.h"
#include "hardening/tests/FuzzSupport.h"
#include "hardening/tests/ScriptedConnections.h"
#include "http/IdHTTP.h"
#include "platform/Streams.h"

namespace {

using namespace std::string_literals;

using hardening::TRandom;
using TFuzzPeer = hardening::TScriptedPeer;

const std::string kAlphabet = "HTP/1. 0123456789abcdefABCDEF:;=\r\n\t \0-"s;

// One generated answer, and when it is well formed the body a reader must
// deliver.
struct TAnswer {
  std::string Bytes;
  bool WellFormed = true;
  std::string Body;
  bool EndsWithClose = false;
};

class TAnswerMaker {
public:
  explicit TAnswerMaker(TRandom& ARandom) : r_(ARandom) {}

  // A hostile answer may break any rule; a friendly one keeps them all.
  TAnswer Make(bool AHostile) {
    hostile_ = AHostile;
    TAnswer a;
    a.EndsWithClose = r_.Chance(40);
    eol_ = "\r\n";
    if (Bad(5)) Spoil(a), eol_ = r_.Pick(std::vector<std::string>{"\n", "\r", "\n\r"});
    if (Bad(1)) return OversizedErrorBody(a);
    if (r_.Chance(15)) a.Bytes += Interim(a);
    std::string status = StatusLine(a);
    a.Bytes += status + eol_;
    std::vector<std::string> headers = Headers(a);
    std::string body;
    switch (r_.Range(0, 2)) {
      case 0: body = Counted(a, headers); break;
      case 1: body = Chunked(a, headers); break;
      default:
        // Until the close: well formed only when the peer does close.
        a.Body = r_.Text(static_cast<size_t>(r_.Range(0, 300)), kAlphabet);
        body = a.Body;
        if (!hostile_) a.EndsWithClose = true;
        if (!a.EndsWithClose) Spoil(a);
        if (r_.Chance(30)) headers.push_back("Connection: close");
    }
    for (const std::string& h : headers) a.Bytes += h + eol_;
    a.Bytes += eol_ + body;
    if (Bad(15)) {
      a.Bytes = r_.Mutate(a.Bytes, kAlphabet);
      Spoil(a);
    }
    if (Bad(10)) {
      a.Bytes.resize(static_cast<size_t>(r_.Range(0, static_cast<int64_t>(a.Bytes.size()))));
      Spoil(a);
    }
    return a;
  }

private:
  static void Spoil(TAnswer& A) { A.WellFormed = false; }
  bool Bad(int APercent) { return hostile_ && r_.Chance(APercent); }

  // A refused status whose body is larger than the client keeps of one.
  TAnswer OversizedErrorBody(TAnswer& A) {
    Spoil(A);
    const size_t size = static_cast<size_t>(TIdCustomHTTP::MaxErrorBodySize + r_.Range(1, 5000));
    const bool counted = r_.Chance(50);
    A.Bytes = "HTTP/1.1 500 Oops" + eol_ + (counted ? "Content-Length: " + std::to_string(size) + eol_ : "") + eol_ +
              std::string(size, 'e');
    if (!counted) A.EndsWithClose = true;
    return A;
  }

  std::string Interim(TAnswer& A) {
    std::string s;
    const int n = Bad(10) ? static_cast<int>(r_.Range(30, 40)) : static_cast<int>(r_.Range(1, 3));
    for (int i = 0; i < n; ++i) s += "HTTP/1.1 100 Continue" + eol_ + (r_.Chance(20) ? "X-I: 1" + eol_ : "") + eol_;
    if (n > TIdCustomHTTP::MaxInterimResponses) Spoil(A);
    return s;
  }

  std::string StatusLine(TAnswer& A) {
    if (!Bad(25)) return r_.Pick(std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.0 200 OK", "HTTP/1.1 200 "});
    Spoil(A);
    const std::string s = r_.Pick(std::vector<std::string>{
        "HTTP/1.1 204 No Content", "HTTP/1.1 304 Not Modified", "HTTP/1.1 404 Not Found", "HTTP/1.1 500 Oops",
        "HTTP/1.1 301 Moved", "HTTP/1.1 302 Found", "HTTP/1.1 401 Who", "HTTP/1.1 407 Proxy", "HTTP/1.1 101 Up",
        "HTTP/1.1 199 x", "HTTP/1.1 abc", "HTTP/1.1", "", "HTTP/9.9 200 OK", "HTTP/1.1 2000000000000 OK",
        "HTTP/1.1 -200 OK", "http/1.1 200 ok", "ICY 200 OK", "HTTP/1.1 200\0OK"s, "HTTP/1.1  200 OK",
        "HTTP/1.1 200 " + std::string(static_cast<size_t>(r_.Range(100, 70000)), 'x')});
    return r_.Chance(20) ? r_.Mutate(s, kAlphabet) : s;
  }

  std::vector<std::string> Headers(TAnswer& A) {
    std::vector<std::string> h;
    const int n = static_cast<int>(r_.Range(0, 8));
    for (int i = 0; i < n; ++i) {
      if (!Bad(30)) {
        h.push_back(r_.Pick(std::vector<std::string>{
            "Server: fuzz", "Content-Type: image/jpeg", "Date: Sun, 06 Nov 1994 08:49:37 GMT",
            "Expires: 3600", "Set-Cookie: a=1; path=/", "Set-Cookie: b=2; domain=.fuzz.test; expires=Wed, 09-Jun-2099 10:18:14 GMT",
            "Set-Cookie2: c=3; Version=1; Port=\"80\"", "Cache-Control: no-cache", "Last-Modified: x",
            "Content-Range: bytes 0-1/2", "Location: http://fuzz.test/q", "WWW-Authenticate: Basic realm=\"r\"",
            "Connection: keep-alive", "Pragma: no-cache", "X-Folded: a", " b", "\tc"}));
        if (h.back()[0] == ' ' || h.back()[0] == '\t') Spoil(A);  // a fold at the top is undefined
        continue;
      }
      Spoil(A);
      h.push_back(r_.Pick(std::vector<std::string>{
          "Content-Range: bytes x-y/z", "Set-Cookie: " + r_.Text(static_cast<size_t>(r_.Range(0, 80)), kAlphabet),
          "Set-Cookie2: d=4; Port=\"80,abc\"", "Content-Length: " + r_.Text(4, kAlphabet), "NoColon",
          ":value", "Name=value", "Name : value", "Nul: a\0b"s, "Date: Mon, 32 Foo 2021 25:61:61 GMT",
          "X-Long: " + std::string(static_cast<size_t>(r_.Range(1000, 70000)), 'L'), "Expires: 99999999999999999999",
          "Transfer-Encoding: " + r_.Pick(std::vector<std::string>{"chunked", "gzip, chunked", "identity", "Chunked"})}));
    }
    if (Bad(3)) {
      Spoil(A);
      const int many = static_cast<int>(r_.Range(900, 1100));
      for (int i = 0; i < many; ++i) h.push_back("X-" + std::to_string(i) + ": v");
    }
    return h;
  }

  std::string Counted(TAnswer& A, std::vector<std::string>& AHeaders) {
    A.Body = r_.Text(static_cast<size_t>(r_.Range(0, r_.Chance(5) ? 70000 : 300)), kAlphabet);
    std::string length = std::to_string(A.Body.size());
    if (Bad(20)) {
      Spoil(A);
      length = r_.Pick(std::vector<std::string>{std::to_string(A.Body.size() + 1), std::to_string(A.Body.size() + 5000),
                                                 "-1", "abc", "", "18446744073709551620", "2147483648",
                                                 std::to_string(A.Body.size()) + ", " + std::to_string(A.Body.size()),
                                                 A.Body.empty() ? "0" : std::to_string(A.Body.size() - 1)});
    }
    AHeaders.push_back("Content-Length: " + length);
    if (Bad(5)) AHeaders.push_back("Content-Length: 1"), Spoil(A);
    return A.Body;
  }

  std::string Chunked(TAnswer& A, std::vector<std::string>& AHeaders) {
    AHeaders.push_back(r_.Pick(std::vector<std::string>{"Transfer-Encoding: chunked", "transfer-encoding: CHUNKED"}));
    if (Bad(10)) AHeaders.push_back("Content-Length: 3"), Spoil(A);
    std::string s;
    const int chunks = static_cast<int>(r_.Range(0, 6));
    for (int i = 0; i < chunks; ++i) {
      const std::string data = r_.Text(static_cast<size_t>(r_.Range(1, 200)), kAlphabet);
      A.Body += data;
      std::string size = r_.Chance(50) ? ToHex(data.size(), false) : ToHex(data.size(), true);
      if (r_.Chance(20)) size = "000" + size;
      if (r_.Chance(20))
        size += r_.Pick(std::vector<std::string>{";ext=1", "; name=\"v\"", " ", " ; a = \"q\\\"\" ;b"});
      if (Bad(8)) {
        Spoil(A);
        size = r_.Pick(std::vector<std::string>{"zz", "-1", "FFFFFFFFFFFFFFFFF", "7fffffffffffffff", "", "0x10",
                                                 ToHex(data.size() + 10, false), " " + ToHex(data.size(), false),
                                                 std::string(70000, '0') + "1", ToHex(data.size(), false) + ";",
                                                 ToHex(data.size(), false) + " ext", ToHex(data.size(), false) + ";a="});
      }
      s += size + eol_ + data;
      if (Bad(5)) Spoil(A);
      else s += eol_;
    }
    s += r_.Chance(20) ? "0;last" + eol_ : "0" + eol_;
    if (r_.Chance(20)) s += "X-Trailer: t" + eol_;
    if (Bad(3)) {
      Spoil(A);
      for (int i = 0; i < 1100; ++i) s += "T: t" + eol_;
    }
    if (Bad(5)) Spoil(A);
    else s += eol_;
    return s;
  }

  static std::string ToHex(size_t AValue, bool AUpper) {
    char text[32];
    std::snprintf(text, sizeof text, AUpper ? "%zX" : "%zx", AValue);
    return text;
  }

  TRandom& r_;
  std::string eol_;
  bool hostile_ = true;
};

const std::string kGoodAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

struct TOutcome {
  bool Success = false;
  bool StatusError = false;
  size_t ErrorBodySize = 0;
  std::string ErrorClass;
  std::string Message;
  std::string Body;
};

TOutcome Get(TIdHTTP& AHttp, const std::string& AURL) {
  TOutcome o;
  TMemoryStream body;
  try {
    AHttp.GetToStream(AURL, &body);
    o.Success = true;
  } catch (const EIdHTTPProtocolException& e) {
    o.StatusError = true;
    o.ErrorBodySize = e.ErrorBody.size();
    o.ErrorClass = e.ClassName();
    o.Message = e.Message();
  } catch (const Exception& e) {
    o.ErrorClass = e.ClassName();
    o.Message = e.Message();
  }
  o.Body.assign(static_cast<const char*>(body.Memory()), static_cast<size_t>(body.Size()));
  return o;
}

// A clean head (see hardening::IsCleanHead) with the request line and the
// Host line of the loop's requests.
bool IsCleanHead(const std::string& AHead) {
  return hardening::IsCleanHead(AHead) && AHead.rfind("GET /p HTTP/1.", 0) == 0 &&
         AHead.find("\r\nHost: fuzz.test\r\n") != std::string::npos;
}

// Queues ABytes in random pieces, now and then with a wait that times out
// before a piece; returns whether one was queued.
bool QueueInPieces(TRandom& ARandom, TScriptedIOHandler& AConnection, const std::string& ABytes) {
  bool timeouts = false;
  const bool withTimeouts = ARandom.Chance(15);
  // Tiny pieces only for answers of ordinary size, or the loop would spend
  // its time in the script.
  const size_t largest = ABytes.size() < 100000 && ARandom.Chance(20) ? 3 : 2000;
  for (const std::string& piece : ARandom.Pieces(ABytes, largest)) {
    if (withTimeouts && ARandom.Chance(5)) {
      AConnection.QueueTimeout();
      timeouts = true;
    }
    AConnection.QueueReceive(piece);
  }
  return timeouts;
}

TEST(HttpResponseFuzz, EveryAnswerEndsCleanlyAndTheNextRequestStartsFresh) {
  TRandom random(hardening::LoopSeed(0x4770));
  const int rounds = hardening::LoopRounds(3000);
  TAnswerMaker maker(random);
  int wellFormed = 0, errors = 0, withCookies = 0;
  for (int round = 0; round < rounds; ++round) {
    const TAnswer answer = maker.Make(random.Chance(70));
    TFuzzPeer peer;
    TScriptedIOHandler& first = peer.Prepare();
    const bool timeouts = QueueInPieces(random, first, answer.Bytes);
    if (answer.EndsWithClose) first.QueueClose();
    else first.ScriptEnd = TScriptedIOHandler::seSilence;
    TScriptedIOHandler& second = peer.Prepare();
    second.QueueReceive(kGoodAnswer);
    second.ScriptEnd = TScriptedIOHandler::seSilence;

    TIdHTTP http(nullptr);
    http.SetIOHandler(&peer);
    http.ReadTimeout = 20;
    SCOPED_TRACE("round " + std::to_string(round) + ", answer (" + std::to_string(answer.Bytes.size()) +
                 " bytes) " + testing::PrintToString(answer.Bytes.substr(0, 600)) +
                 (answer.EndsWithClose ? " then close" : " then silence") +
                 (timeouts ? ", with waits that time out" : ""));

    const TOutcome o = Get(http, "http://fuzz.test/p");
    if (answer.WellFormed && !timeouts) {
      ++wellFormed;
      ASSERT_TRUE(o.Success) << "a well-formed answer failed: " << o.ErrorClass << " " << o.Message;
      ASSERT_EQ(o.Body, answer.Body);
    }
    if (!o.Success) ++errors;
    ASSERT_LE(o.ErrorBodySize, static_cast<size_t>(TIdCustomHTTP::MaxErrorBodySize));
    if (!o.Success && !o.StatusError) {
      ASSERT_FALSE(first.IsOpen()) << "the connection stayed open after " << o.ErrorClass << " " << o.Message;
    }

    // Whatever the first answer left behind, the next request gets the next
    // answer: on the same connection when it is clean, else on a new one.
    // Only bytes that came after a stall, when the first message looked
    // complete, cannot be told from the next answer; then the next request
    // may fail, but only with an error of the family.
    const bool keptOpen = first.IsOpen();
    if (keptOpen) first.QueueReceive(kGoodAnswer);
    const TOutcome next = Get(http, "http://fuzz.test/p");
    const std::string firstText = o.Success ? "success" : o.ErrorClass + " " + o.Message;
    // Nothing an answer carried (cookies above all) may break a later
    // request's head into other lines.
    for (const std::string& head : peer.SentHeads()) {
      ASSERT_TRUE(IsCleanHead(head)) << testing::PrintToString(head);
      if (head.find("\r\nCookie: ") != std::string::npos) ++withCookies;
    }
    if (next.Success) {
      ASSERT_EQ(next.Body, "ok") << "first: " << firstText;
    } else {
      ASSERT_TRUE(keptOpen && timeouts) << "the next request failed: " << next.ErrorClass << " " << next.Message
                                        << " (first: " << firstText << ")";
    }
    http.SetIOHandler(nullptr);
  }
  // Both kinds of ending, and cookies carried on, must come up often enough
  // to mean something (checked on runs long enough to tell).
  if (rounds >= 500) {
    EXPECT_GT(wellFormed, rounds / 10);
    EXPECT_GT(errors, rounds / 5);
    EXPECT_GT(withCookies, rounds / 20);
  }
}

// How long either end of a loopback exchange waits for the other. The peer
// closes after every answer, so no wait runs out when things work; the limit
// only keeps a stalled exchange from hanging, and is generous so that a
// loaded machine cannot make a well-formed answer fail.
constexpr int kLoopbackWaitLimitMs = 30000;

// The script of a loopback peer for one connection: it reads the request
// head, sends the answer in the given pieces (APauses[i] is the pause in ms
// before piece i), and the connection closes when the script returns. A
// client that has gone makes the send raise, which ends the script.
tcptest::ScriptedPeer::Script AnswerInPieces(std::vector<std::string> APieces, std::vector<int> APauses) {
  return [pieces = std::move(APieces), pauses = std::move(APauses)](tcptest::PeerConnection& APeer) {
    const int on = 1;
    ::setsockopt(APeer.Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      const std::string part = APeer.ReceiveSome(4096, kLoopbackWaitLimitMs);
      if (part.empty()) break;
      head += part;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (pauses[i] > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauses[i]));
      APeer.Send(pieces[i]);
    }
  };
}

// The same answers over a real loopback socket and the socket I/O handler,
// cut by the peer into pieces that arrive apart: the peer closes after each
// answer, so a well-formed answer must be read exactly and anything else
// must end in an error of the family.
TEST(HttpResponseFuzz, LoopbackAnswersInPiecesEndCleanly) {
  TRandom random(hardening::LoopSeed(0x4771));
  const int rounds = hardening::LoopRounds(200);
  TAnswerMaker maker(random);
  for (int round = 0; round < rounds; ++round) {
    const TAnswer answer = maker.Make(random.Chance(60));
    const size_t largest = answer.Bytes.size() < 100000 && random.Chance(30) ? 7 : 1500;
    std::vector<std::string> pieces = random.Pieces(answer.Bytes, largest);
    std::vector<int> pauses;
    for (size_t i = 0; i < pieces.size(); ++i) pauses.push_back(i > 0 && i < 20 && random.Chance(20) ? 2 : 0);
    tcptest::ScriptedPeer peer(AnswerInPieces(std::move(pieces), std::move(pauses)));
    SCOPED_TRACE("round " + std::to_string(round) + ", answer (" + std::to_string(answer.Bytes.size()) +
                 " bytes) " + testing::PrintToString(answer.Bytes.substr(0, 600)));

    TIdHTTP http(nullptr);
    http.ReadTimeout = kLoopbackWaitLimitMs;
    const TOutcome o = Get(http, "http://127.0.0.1:" + std::to_string(peer.Port()) + "/p");
    // The peer closes at the end, so an answer that needs the close to end
    // its body is well formed here too.
    if (answer.WellFormed) {
      ASSERT_TRUE(o.Success) << "a well-formed answer failed: " << o.ErrorClass << " " << o.Message;
      ASSERT_EQ(o.Body, answer.Body);
    }
    ASSERT_LE(o.ErrorBodySize, static_cast<size_t>(TIdCustomHTTP::MaxErrorBodySize));
    http.CloseConnection();
    peer.Join();
  }
}

}  // namespace
