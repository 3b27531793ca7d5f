// A TCP client through real SOCKS servers on loopback: microsocks for SOCKS 5
// with user name and password, danted for SOCKS 4 and 5. Behind them sits a
// line echo server of the test's own. danted does not speak SOCKS 4A (it
// takes the 4A marker address literally), so 4A is covered by the scripted
// proxy of the negotiation tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/IdException.h"
#include "connection/IdIOHandlerSocket.h"
#include "connection/IdTCPClient.h"
#include "core/tests/ErrorText.h"
#include "proxy/IdSocks.h"
#include "proxy/tests/SocksServers.h"

namespace {

using sockstest::Dante;
using sockstest::LineEchoServer;
using sockstest::MicroSocks;

using errortext::Outcome;

const Outcome kConnected{};

// A TCP client whose socket handler goes through a SOCKS proxy on loopback.
class TSocksClient {
public:
  TSocksClient(TSocksVersion AVersion, uint16_t AProxyPort) {
    handler_ = new TIdIOHandlerSocket(&client_);  // owned and freed by the client
    client_.SetIOHandler(handler_);
    client_.ReadTimeout = 5000;
    TIdSocksInfo& socks = Socks();
    socks.Version = AVersion;
    socks.Host = "127.0.0.1";
    socks.Port = AProxyPort;
  }

  TIdSocksInfo& Socks() { return *handler_->SocksInfo(); }
  TIdTCPClient& Client() { return client_; }

  Outcome Connect(const std::string& AHost, uint16_t APort, int32_t ATimeout = TimeoutUseDefault) {
    client_.SetHost(AHost);
    client_.SetPort(APort);
    return errortext::OutcomeOf([&] { client_.OpenConnection(ATimeout); });
  }

  // One line there and its answer back.
  std::string Exchange(const std::string& ALine) {
    client_.WriteLine(ALine);
    return client_.ReadLine();
  }

private:
  TIdTCPClient client_{nullptr};
  TIdIOHandlerSocket* handler_ = nullptr;
};

// ---------------------------------------------------------------------------
// microsocks: SOCKS 5 with user name and password
// ---------------------------------------------------------------------------

class ThroughMicroSocks : public ::testing::Test {
protected:
  static constexpr const char* kUser = "pixfetch";
  static constexpr const char* kPassword = "loopback-only";

  void SetUp() override {
    if (MicroSocks::Program().empty()) GTEST_SKIP() << "microsocks is not installed";
    proxy = std::make_unique<MicroSocks>(kUser, kPassword);
  }

  LineEchoServer echo;
  std::unique_ptr<MicroSocks> proxy;
};

TEST_F(ThroughMicroSocks, LinesTravelAfterLoggingIn) {
  // By address and by a name the proxy resolves, with and without a connect
  // time-out (the latter connects on a helper thread).
  for (const auto& [host, timeout] : {std::pair<const char*, int32_t>{"127.0.0.1", TimeoutUseDefault},
                                      std::pair<const char*, int32_t>{"localhost", 5000}}) {
    SCOPED_TRACE(host);
    TSocksClient c(svSocks5, proxy->Port());
    c.Socks().Authentication = saUsernamePassword;
    c.Socks().Username = kUser;
    c.Socks().Password = kPassword;
    ASSERT_EQ(c.Connect(host, echo.Port(), timeout), kConnected) << proxy->Log();
    EXPECT_EQ(c.Exchange("first line through socks 5"), "echo: first line through socks 5");
    EXPECT_EQ(c.Exchange("second"), "echo: second");
    c.Client().CloseConnection();
  }
  EXPECT_EQ(echo.Accepted(), 2);
}

TEST_F(ThroughMicroSocks, WrongPasswordIsRefused) {
  TSocksClient c(svSocks5, proxy->Port());
  c.Socks().Authentication = saUsernamePassword;
  c.Socks().Username = kUser;
  c.Socks().Password = "not the password";
  EXPECT_EQ(c.Connect("127.0.0.1", echo.Port()),
            (Outcome{"EIdSocksAuthError", "Authentication error to socks server."}));
  EXPECT_FALSE(c.Client().IOHandler()->IsOpen());
  EXPECT_EQ(echo.Accepted(), 0);
}

TEST_F(ThroughMicroSocks, ClientWithoutLoginIsRefused) {
  TSocksClient c(svSocks5, proxy->Port());
  EXPECT_EQ(c.Connect("127.0.0.1", echo.Port()),
            (Outcome{"EIdSocksAuthMethodError", "Invalid socks authentication method."}));
  EXPECT_FALSE(c.Client().IOHandler()->IsOpen());
  EXPECT_EQ(echo.Accepted(), 0);
}

// ---------------------------------------------------------------------------
// danted: SOCKS 4 and 5
// ---------------------------------------------------------------------------

class ThroughDante : public ::testing::Test {
protected:
  void SetUp() override {
    if (Dante::Program().empty()) GTEST_SKIP() << "danted is not installed";
    proxy = std::make_unique<Dante>(blocked.Port());
  }

  LineEchoServer echo;
  LineEchoServer blocked;  // listening, but the proxy's rules forbid it
  std::unique_ptr<Dante> proxy;
};

TEST_F(ThroughDante, LinesTravelOverSocks4) {
  TSocksClient c(svSocks4, proxy->Port());
  c.Socks().Username = "pixfetch";
  // SOCKS 4 resolves on the client: "localhost" becomes 127.0.0.1 here.
  ASSERT_EQ(c.Connect("localhost", echo.Port(), 5000), kConnected) << proxy->Log();
  EXPECT_EQ(c.Exchange("a line through socks 4"), "echo: a line through socks 4");
  EXPECT_EQ(c.Exchange("and another"), "echo: and another");
}

TEST_F(ThroughDante, LinesTravelOverSocks5) {
  TSocksClient c(svSocks5, proxy->Port());
  ASSERT_EQ(c.Connect("127.0.0.1", echo.Port()), kConnected) << proxy->Log();
  EXPECT_EQ(c.Exchange("a line through socks 5"), "echo: a line through socks 5");
  EXPECT_EQ(c.Exchange("and another"), "echo: and another");
}

// danted answers a forbidden SOCKS 5 request with the destination as a
// domain-name bound address, so this also reads that form from a real peer.
TEST_F(ThroughDante, RuleSetRefusalIsReported) {
  TSocksClient socks5(svSocks5, proxy->Port());
  EXPECT_EQ(socks5.Connect("127.0.0.1", blocked.Port()),
            (Outcome{"EIdSocksServerPermissionError", "Connection not allowed by ruleset."}));
  EXPECT_FALSE(socks5.Client().IOHandler()->IsOpen());

  TSocksClient socks4(svSocks4, proxy->Port());
  EXPECT_EQ(socks4.Connect("127.0.0.1", blocked.Port()),
            (Outcome{"EIdSocksRequestFailed", "Request rejected or failed."}));
  EXPECT_FALSE(socks4.Client().IOHandler()->IsOpen());
  EXPECT_EQ(blocked.Accepted(), 0);
}

TEST_F(ThroughDante, RefusedDestinationIsReported) {
  const uint16_t closedPort = tcptest::UnusedLoopbackPort();
  TSocksClient c(svSocks5, proxy->Port());
  EXPECT_EQ(c.Connect("127.0.0.1", closedPort),
            (Outcome{"EIdSocksServerConnectionRefusedError", "Connection refused."}));
}

}  // namespace
