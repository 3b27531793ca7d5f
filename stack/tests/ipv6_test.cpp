// The stack with both address families: IPv6 sockets on [::1], address
// records and texts of either family, name resolution through the library's
// getaddrinfo with the host named in its errors, and the wait on several
// sockets at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/IdException.h"
#include "stack/IdStack.h"
#include "stack/IdStackWindows.h"
#include "stack/IdWinsock2.h"
#include "stack/tests/StackTestSupport.h"

using namespace stacktest;

namespace {

class Ipv6StackTest : public ::testing::Test {
protected:
  TIdStack& Stack() { return *ActiveStack; }

  TIdStackSocketHandle Track(TIdStackSocketHandle s) {
    opened.push_back(s);
    return s;
  }

  // A stack socket of the family listening on AIP and a port of the
  // system's choice, which VPort receives.
  TIdStackSocketHandle Listen(int AFamily, const std::string& AIP, int& VPort) {
    const TIdStackSocketHandle s = Track(Stack().NewSocketHandle(Id_SOCK_STREAM, 0, AFamily));
    EXPECT_EQ(Stack().SockBind(s, AFamily, AIP, 0), 0);
    EXPECT_EQ(Stack().SockListen(s, 4), 0);
    int family = 0;
    std::string ip;
    Stack().SockLocalAddr(s, family, ip, VPort);
    return s;
  }

  void TearDown() override {
    for (TIdStackSocketHandle s : opened) Stack().SockClose(s);
  }

  TActiveStackScope scope;
  std::vector<TIdStackSocketHandle> opened;
};

TEST_F(Ipv6StackTest, ConnectsAcceptsAndReadsBothEndsOverIPv6Loopback) {
  int port = 0;
  const TIdStackSocketHandle listener = Listen(Id_PF_INET6, "::1", port);
  ASSERT_GT(port, 0);

  const TIdStackSocketHandle client = Track(Stack().NewSocketHandle(Id_SOCK_STREAM, 0, Id_PF_INET6));
  ASSERT_EQ(Stack().SockConnect(client, Id_PF_INET6, "::1", port), 0);
  std::string peer_ip;
  int peer_port = 0;
  const TIdStackSocketHandle server = Track(Stack().SockAccept(listener, peer_ip, peer_port));
  ASSERT_NE(server, Id_INVALID_SOCKET);
  EXPECT_EQ(peer_ip, "::1");

  int family = 0, local_port = 0, remote_port = 0;
  std::string local_ip, remote_ip;
  Stack().SockLocalAddr(client, family, local_ip, local_port);
  EXPECT_EQ(family, Id_PF_INET6);
  EXPECT_EQ(local_ip, "::1");
  EXPECT_EQ(local_port, peer_port);
  Stack().SockPeerAddr(client, family, remote_ip, remote_port);
  EXPECT_EQ(family, Id_PF_INET6);
  EXPECT_EQ(remote_ip, "::1");
  EXPECT_EQ(remote_port, port);

  EXPECT_EQ(Stack().SockSend(client, "v6", 2, 0), 2);
  char buffer[4] = {};
  EXPECT_EQ(Stack().SockRecv(server, buffer, sizeof buffer, 0), 2);
  EXPECT_EQ(std::string(buffer, 2), "v6");
}

TEST_F(Ipv6StackTest, BindsTheAnyAddressOfEitherFamilyAndAnIPv4OnlySocketRefusesIPv6Texts) {
  const TIdStackSocketHandle v6 = Track(Stack().NewSocketHandle(Id_SOCK_STREAM, 0, Id_PF_INET6));
  ASSERT_EQ(Stack().SockSetOpt(v6, Id_IPPROTO_IPV6, Id_IPV6_V6ONLY, &SockOptTrue, sizeof SockOptTrue), 0);
  ASSERT_EQ(Stack().SockBind(v6, Id_PF_INET6, "", 0), 0);
  int family = 0, port = 0;
  std::string ip;
  Stack().SockLocalAddr(v6, family, ip, port);
  EXPECT_EQ(family, Id_PF_INET6);
  EXPECT_EQ(ip, "::");
  EXPECT_GT(port, 0);

  const TIdStackSocketHandle v4 = Track(Stack().NewSocketHandle(Id_SOCK_STREAM, 0));
  // The family says how the text is read: an IPv6 text is no IPv4 address.
  EXPECT_THROW(Stack().SockConnect(v4, Id_PF_INET, "::1", 80), EConvertError);
  EXPECT_THROW(Stack().SockConnect(v6, Id_PF_INET6, "127.0.0.1", 80), EConvertError);
  EXPECT_THROW(Stack().SockConnect(v6, Id_PF_INET6, "", 80), EConvertError);
}

TEST_F(Ipv6StackTest, DatagramsToAnIPv6AddressCarryTheSendersAddress) {
  const TIdStackSocketHandle receiver = Track(Stack().NewSocketHandle(Id_SOCK_DGRAM, 0, Id_PF_INET6));
  ASSERT_EQ(Stack().SockBind(receiver, Id_PF_INET6, "::1", 0), 0);
  int family = 0, port = 0;
  std::string ip;
  Stack().SockLocalAddr(receiver, family, ip, port);
  const TIdStackSocketHandle sender = Track(Stack().NewSocketHandle(Id_SOCK_DGRAM, 0, Id_PF_INET6));
  ASSERT_EQ(Stack().SockSendTo(sender, "ping", 4, 0, "::1", port), 4);
  char buffer[8] = {};
  std::string from;
  int from_port = 0;
  ASSERT_EQ(Stack().SockRecvFrom(receiver, buffer, sizeof buffer, 0, from, from_port), 4);
  EXPECT_EQ(from, "::1");
  EXPECT_GT(from_port, 0);
}

TEST_F(Ipv6StackTest, LooksUpNamesThroughTheLibraryAndGivesCanonicalTexts) {
  EXPECT_EQ(Stack().HostToAddresses("::1", ivAny), (TIdAddressList{{Id_PF_INET6, "::1"}}));
  EXPECT_EQ(Stack().HostToAddresses("0:0:0:0:0:0:0:1", ivIPv6), (TIdAddressList{{Id_PF_INET6, "::1"}}));
  EXPECT_EQ(Stack().HostToAddresses("127.0.0.1", ivIPv4), (TIdAddressList{{Id_PF_INET, "127.0.0.1"}}));
  // One entry per address, however many socket types the resolver knows.
  const TIdAddressList local = Stack().HostToAddresses("localhost", ivIPv4);
  ASSERT_FALSE(local.empty());
  EXPECT_EQ(local.front(), (TIdAddress{Id_PF_INET, "127.0.0.1"}));
  for (size_t i = 1; i < local.size(); ++i) EXPECT_NE(local[i], local.front());
  EXPECT_FALSE(IdWinsock2::Ws2EntryIsStub(IdWinsock2::wiGetAddrInfo));
  EXPECT_FALSE(IdWinsock2::Ws2EntryIsStub(IdWinsock2::wiFreeAddrInfo));
  // A reverse lookup takes an IPv6 address too (what it finds depends on the
  // system's hosts file; it must not fail on the address itself).
  try {
    Stack().AddressToHost("::1");
  } catch (const EIdSocketError& e) {
    EXPECT_GE(e.ErrorCode, 11001) << e.Message();
  }
}

struct ResolveCase {
  const char* host;
  TIdIPVersion version;
  TIdAddressList addresses;
};

TEST_F(Ipv6StackTest, ResolvesLiteralsAndLocalhostWithoutALookup) {
  const ResolveCase cases[] = {
      {"127.0.0.1", ivAny, {{Id_PF_INET, "127.0.0.1"}}},
      {"127.0.0.1", ivIPv4, {{Id_PF_INET, "127.0.0.1"}}},
      {"::1", ivAny, {{Id_PF_INET6, "::1"}}},
      {"[::1]", ivIPv6, {{Id_PF_INET6, "::1"}}},
      {"2001:DB8:0:0:0:0:0:1", ivAny, {{Id_PF_INET6, "2001:db8::1"}}},
      {"localhost", ivAny, {{Id_PF_INET, "127.0.0.1"}}},
      {"LocalHost", ivIPv4, {{Id_PF_INET, "127.0.0.1"}}},
      {"localhost", ivIPv6, {{Id_PF_INET6, "::1"}}},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(Stack().ResolveHost(c.host, c.version), c.addresses);
  }
}

TEST_F(Ipv6StackTest, ErrorsOfResolutionNameTheHost) {
  try {
    Stack().ResolveHost("no-such-host.invalid");
    FAIL() << "a name under .invalid resolved";
  } catch (const EIdSocketError& e) {
    // Without a reachable name server the resolver can only say "try again".
    ASSERT_TRUE(e.ErrorCode == 11001 || e.ErrorCode == 11002) << e.ErrorCode;
    if (e.ErrorCode == 11001) {
      EXPECT_EQ(e.Message(), "Could not resolve host \"no-such-host.invalid\": Socket Error # 11001\r\nHost not found.");
    }
  }
  try {
    Stack().ResolveHost("::1", ivIPv4);
    FAIL() << "an IPv6 address was taken for IPv4";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode, 11004);
    EXPECT_EQ(e.Message(), "Host \"::1\" has no IPv4 address");
  }
  try {
    Stack().ResolveHost("127.0.0.1", ivIPv6);
    FAIL() << "an IPv4 address was taken for IPv6";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode, 11004);
    EXPECT_EQ(e.Message(), "Host \"127.0.0.1\" has no IPv6 address");
  }
}

TEST_F(Ipv6StackTest, FamilyOfAnAddressText) {
  EXPECT_EQ(Stack().AddressFamily("10.0.0.1"), Id_PF_INET);
  EXPECT_EQ(Stack().AddressFamily("fe80::1"), Id_PF_INET6);
  EXPECT_EQ(Stack().AddressFamily("::ffff:10.0.0.1"), Id_PF_INET6);
  EXPECT_EQ(Stack().AddressFamily("example.org"), 0);
  EXPECT_EQ(Stack().AddressFamily("[::1]"), 0);
  EXPECT_EQ(Stack().AddressFamily(""), 0);
}

TEST_F(Ipv6StackTest, WaitOnSeveralSocketsReportsEachOnItsOwn) {
  int port = 0;
  const TIdStackSocketHandle listener = Listen(Id_PF_INET6, "::1", port);
  const TIdStackSocketHandle a = Track(Stack().NewSocketHandle(Id_SOCK_STREAM, 0, Id_PF_INET6));
  const TIdStackSocketHandle b = Track(Stack().NewSocketHandle(Id_SOCK_STREAM, 0, Id_PF_INET6));
  ASSERT_EQ(Stack().SockConnect(a, Id_PF_INET6, "::1", port), 0);
  ASSERT_EQ(Stack().SockConnect(b, Id_PF_INET6, "::1", port), 0);
  std::string ip;
  int peer = 0;
  const TIdStackSocketHandle server_a = Track(Stack().SockAccept(listener, ip, peer));

  // Nothing to read on either: the wait runs out.
  TIdSocketWaitEntry entries[] = {{a, swRead}, {b, swRead}};
  EXPECT_EQ(Stack().SockWaitAnyReady(entries, 2, 20), 0);
  EXPECT_FALSE(entries[0].Ready);
  EXPECT_FALSE(entries[1].Ready);

  // Data for one of them: only it is ready; the other may be waited on for
  // writing in the same call.
  ASSERT_EQ(Stack().SockSend(server_a, "x", 1, 0), 1);
  TIdSocketWaitEntry mixed[] = {{b, swRead}, {a, swRead}, {b, swWrite}};
  EXPECT_EQ(Stack().SockWaitAnyReady(mixed, 3, -2 /* without limit */), 2);
  EXPECT_FALSE(mixed[0].Ready);
  EXPECT_TRUE(mixed[1].Ready);
  EXPECT_TRUE(mixed[2].Ready);

  // A handle that is no socket raises; so do more entries than a set holds.
  TIdSocketWaitEntry closed[] = {{a, swRead}, {0x7FFFFFF0u, swRead}};
  EXPECT_THROW(Stack().SockWaitAnyReady(closed, 2, 0), EIdSocketError);
  std::vector<TIdSocketWaitEntry> many(65, TIdSocketWaitEntry{a, swWrite});
  EXPECT_THROW(Stack().SockWaitAnyReady(many.data(), many.size(), 0), EIdStackSetSizeExceeded);
  many.resize(64);
  EXPECT_EQ(Stack().SockWaitAnyReady(many.data(), many.size(), 0), 64);
}

}  // namespace
