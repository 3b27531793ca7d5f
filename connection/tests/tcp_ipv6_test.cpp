// The TCP client over IPv6 loopback: connecting to [::1], local binding of
// an IPv6 address, a fixed port and a port range, and a host with several
// addresses whose attempts all need the one fixed local port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "connection/IdIOHandlerSocket.h"
#include "connection/IdTCPClient.h"
#include "connection/tests/TcpTestPeer.h"
#include "core/IdException.h"

using tcptest::Fd;

namespace {

// A listener on [::1] at a port of the system's choice; connections wait in
// its queue unaccepted.
Fd ListenOnIPv6Loopback(uint16_t& VPort) {
  Fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.Get(), 16) != 0)
    throw std::runtime_error("cannot listen on [::1]");
  socklen_t length = sizeof addr;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &length);
  VPort = ntohs(addr.sin6_port);
  return fd;
}

// A port on [::1] that nobody listens on.
uint16_t UnusedIPv6Port() {
  uint16_t port = 0;
  { Fd fd = ListenOnIPv6Loopback(port); }
  return port;
}

class Ipv6ClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    listener = ListenOnIPv6Loopback(port);
    client.SetIOHandler(&handler);
    client.SetPort(port);
    client.OnStatus = [this](TObject*, TIdStatus, const std::string& AText) { statuses.push_back(AText); };
    handler.OnStatus = client.OnStatus;
  }
  const TIdSocketHandle& Handle() const { return *handler.SocketHandle(); }

  uint16_t port = 0;
  Fd listener;
  TIdIOHandlerSocket handler{nullptr};
  TIdTCPClient client{nullptr};
  std::vector<std::string> statuses;
};

TEST_F(Ipv6ClientTest, ConnectsToABracketedOrBareAddressWithOrWithoutATimeOut) {
  for (const char* host : {"::1", "[::1]", "0:0:0:0:0:0:0:1"}) {
    for (const int32_t timeout : {TimeoutUseDefault, 2000}) {
      SCOPED_TRACE(host);
      statuses.clear();
      client.SetHost(host);
      client.OpenConnection(timeout);
      EXPECT_EQ(Handle().Family(), Id_PF_INET6);
      EXPECT_EQ(Handle().RemoteIP, "::1");
      EXPECT_EQ(Handle().RemotePort, port);
      EXPECT_EQ(Handle().IP, "::1");
      EXPECT_NE(Handle().Port, 0);
      // An address is no name: nothing is resolved.
      EXPECT_EQ(statuses, (std::vector<std::string>{"Connecting to ::1.", "Connected."}));
      client.CloseConnection();
    }
  }
}

TEST_F(Ipv6ClientTest, BindsAnIPv6AddressAFixedPortAndAPortRange) {
  client.SetHost("::1");
  client.BoundIP = "::1";
  const uint16_t fixed = UnusedIPv6Port();
  client.BoundPort = fixed;
  client.OpenConnection();
  EXPECT_EQ(Handle().IP, "::1");
  EXPECT_EQ(Handle().Port, fixed);
  client.CloseConnection();

  client.BoundPort = 0;
  const uint16_t high = UnusedIPv6Port();
  client.BoundPortLow = high - 5;
  client.BoundPortHigh = high;
  client.OpenConnection(2000);
  EXPECT_GE(Handle().Port, high - 5);
  EXPECT_LE(Handle().Port, high);
  client.CloseConnection();

  // An IPv4 binding cannot reach an IPv6 address.
  client.BoundIP = "127.0.0.1";
  client.BoundPortLow = client.BoundPortHigh = 0;
  try {
    client.OpenConnection();
    FAIL() << "an IPv4 socket reached ::1";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.Message(), "Host \"::1\" has no address of the family of the bound address 127.0.0.1");
  }
  EXPECT_FALSE(client.IOHandler()->IsOpen());
}

TEST_F(Ipv6ClientTest, AttemptsThatNeedOneFixedLocalPortFollowOneAnother) {
  // The first address refuses; the second, of the same family, can bind
  // the same local port only once the first attempt has let it go.
  uint16_t v4port = 0;
  const Fd v4 = tcptest::ListenOnLoopback(4, v4port);
  handler.HostAddresses.Add("several.test", v4port, {"127.0.0.2", "127.0.0.1"});
  client.SetHost("several.test");
  client.SetPort(v4port);
  const uint16_t fixed = tcptest::UnusedLoopbackPort();
  client.BoundPort = fixed;
  client.OpenConnection(2000);
  EXPECT_EQ(Handle().RemoteIP, "127.0.0.1");
  EXPECT_EQ(Handle().Port, fixed);
  EXPECT_EQ(statuses, (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected."}));
  client.CloseConnection();
}

TEST(Ipv6HostAddresses, TheTableTakesAddressesOnlyAndMatchesHostAndPort) {
  TIdHostAddressTable table;
  table.Add("Example.Test", 80, {"[::1]", "127.0.0.1", "0:0::1"});
  ASSERT_NE(table.Find("example.test", 80), nullptr);
  EXPECT_EQ(*table.Find("example.test", 80), (TIdAddressList{{Id_PF_INET6, "::1"}, {Id_PF_INET, "127.0.0.1"}}));
  EXPECT_EQ(table.Find("example.test", 81), nullptr);
  EXPECT_EQ(table.Find("other.test", 80), nullptr);
  EXPECT_THROW(table.Add("example.test", 80, {"::1", "name.test"}), EConvertError);
  // A refused list changes nothing.
  EXPECT_EQ(table.Find("example.test", 80)->size(), 2u);
  table.Add("[::1]", 443, {"127.0.0.1"});
  EXPECT_NE(table.Find("::1", 443), nullptr);
  table.Add("example.test", 80, {});
  EXPECT_EQ(table.Find("example.test", 80), nullptr);
}

}  // namespace
