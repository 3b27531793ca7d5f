// A TCP client through hostile SOCKS proxies on loopback: proxies that
// accept and then fall silent, at any step of the exchange, and a SOCKS 4
// "proxy" whose reply is no SOCKS reply at all. The client must end each
// connect itself, with the read time-out or the invalid-reply error, and
// leave nothing open.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "connection/IdIOHandlerSocket.h"
#include "connection/IdTCPClient.h"
#include "core/tests/ErrorText.h"
#include "connection/tests/TcpTestPeer.h"
#include "proxy/IdSocks.h"

namespace {

using errortext::Outcome;

const Outcome kReadTimeout{"EIdReadTimeout", "Read Timeout"};

// Longer than any bound the client is given: a peer still silent after this
// long has waited for a client that did not give up.
constexpr int kPeerPatienceMs = 20000;

std::string Bytes(std::initializer_list<int> AValues) {
  std::string s;
  for (int v : AValues) s.push_back(static_cast<char>(v));
  return s;
}

// Connects a TCP client through the proxy at APort and tells how it ended.
Outcome ConnectThrough(TSocksVersion AVersion, uint16_t AProxyPort, int32_t AReadTimeout, int32_t AConnectTimeout) {
  TIdTCPClient client(nullptr);
  auto* handler = new TIdIOHandlerSocket(&client);  // owned and freed by the client
  client.SetIOHandler(handler);
  client.ReadTimeout = AReadTimeout;
  TIdSocksInfo& socks = *handler->SocksInfo();
  socks.Version = AVersion;
  socks.Authentication = saUsernamePassword;
  socks.Username = "alice";
  socks.Password = "secret";
  socks.Host = "127.0.0.1";
  socks.Port = AProxyPort;
  client.SetHost("127.0.0.1");
  client.SetPort(9);
  const Outcome outcome = errortext::OutcomeOf([&] { client.OpenConnection(AConnectTimeout); });
  EXPECT_FALSE(handler->IsOpen()) << "a failed negotiation must leave the socket closed";
  return outcome;
}

// A proxy script: answers each of the client's messages with the next of
// AAnswers (a message being whatever arrives in one receive), then stays
// silent until the client closes. VSawClose tells whether the client gave
// up first.
tcptest::ScriptedPeer::Script AnswerThenFallSilent(std::vector<std::string> AAnswers, std::atomic<bool>& VSawClose) {
  return [answers = std::move(AAnswers), &VSawClose](tcptest::PeerConnection& APeer) {
    for (const std::string& answer : answers) {
      if (APeer.ReceiveSome(4096, kPeerPatienceMs).empty()) return;
      APeer.Send(answer);
    }
    // Take in the client's next message, if any, answer nothing, and wait
    // for its close (an end of stream or a reset).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerPatienceMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!APeer.WaitReadable(50)) continue;
      char buffer[512];
      if (::recv(APeer.Handle(), buffer, sizeof buffer, 0) <= 0) {
        VSawClose = true;
        return;
      }
    }
  };
}

// The proxy's silence comes at every step of each exchange, with the connect
// on the calling thread and with a connect time-out. Each connect ends with
// the read time-out, and the proxy sees the client go before its patience
// runs out.
TEST(HostileSocksProxy, SilenceAtAnyStepEndsTheConnectWithTheReadTimeout) {
  struct Case {
    const char* Name;
    TSocksVersion Version;
    std::vector<std::string> Answers;
    int32_t ConnectTimeout;
  };
  const std::vector<Case> cases = {
      {"socks4, silent after accepting", svSocks4, {}, TimeoutUseDefault},
      {"socks4a, silent after accepting, connect time-out", svSocks4A, {}, 5000},
      {"socks4, half a reply", svSocks4, {Bytes({0, 90, 0})}, TimeoutUseDefault},
      {"socks5, silent after accepting", svSocks5, {}, TimeoutUseDefault},
      {"socks5, silent after accepting, connect time-out", svSocks5, {}, 5000},
      {"socks5, silent after the method choice", svSocks5, {Bytes({5, 2})}, TimeoutUseDefault},
      {"socks5, silent after the login", svSocks5, {Bytes({5, 2}), Bytes({1, 0})}, TimeoutUseDefault},
      {"socks5, silent inside the connect reply", svSocks5, {Bytes({5, 2}), Bytes({1, 0}), Bytes({5, 0, 0, 1})},
       TimeoutUseDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::atomic<bool> sawClose{false};
    tcptest::ScriptedPeer proxy(AnswerThenFallSilent(c.Answers, sawClose));
    EXPECT_EQ(ConnectThrough(c.Version, proxy.Port(), 300, c.ConnectTimeout), kReadTimeout);
    proxy.Join();
    EXPECT_TRUE(sawClose) << "the proxy outwaited the client";
    EXPECT_EQ(proxy.Error(), "");
  }
}

// The connect time-out bounds the whole exchange, not only the TCP
// connect: a proxy that accepts and stays silent ends the connect after the
// connect time-out, long before the read time-out would. Each row prints
// its measured time.
TEST(HostileSocksProxy, SilenceEndsTheConnectWithTheConnectTimeOut) {
  struct Case {
    const char* Name;
    TSocksVersion Version;
    std::vector<std::string> Answers;
  };
  const std::vector<Case> cases = {
      {"socks4, silent after accepting", svSocks4, {}},
      {"socks5, silent after accepting", svSocks5, {}},
      {"socks5, silent inside the connect reply", svSocks5, {Bytes({5, 2}), Bytes({1, 0}), Bytes({5, 0, 0, 1})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::atomic<bool> sawClose{false};
    tcptest::ScriptedPeer proxy(AnswerThenFallSilent(c.Answers, sawClose));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ConnectThrough(c.Version, proxy.Port(), 15000, 1000), (Outcome{"EIdConnectTimeout", "Connect timed out."}));
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("connect time-out row | %-40s | connect time-out 1000 ms, read time-out 15000 ms | %lld ms\n", c.Name,
                elapsed);
    EXPECT_GE(elapsed, 990);
    EXPECT_LT(elapsed, 5000);
    proxy.Join();
    EXPECT_TRUE(sawClose) << "the proxy outwaited the client";
  }
}

// Whatever answered is no SOCKS 4 server when the reply's first byte is
// neither 0 nor 4, even with the granting code in the second byte (here an
// answer that begins "GZ").
TEST(HostileSocksProxy, Socks4ReplyWithAForeignVersionIsRefused) {
  for (int version : {0x47, 5, 1}) {
    SCOPED_TRACE(testing::Message() << "version byte " << version);
    std::atomic<bool> sawClose{false};
    tcptest::ScriptedPeer proxy(AnswerThenFallSilent({Bytes({version, 90, 0, 80, 127, 0, 0, 1})}, sawClose));
    EXPECT_EQ(ConnectThrough(svSocks4, proxy.Port(), 5000, TimeoutUseDefault),
              (Outcome{"EIdSocksError", "The socks server sent an invalid reply."}));
    proxy.Join();
    EXPECT_TRUE(sawClose);
  }
}

}  // namespace
