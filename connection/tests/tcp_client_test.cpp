// The TCP client against loopback peers: connect sequence and status events,
// the handler it creates and owns, "Already connected.", failed connects,
// connect time-outs and local port ranges.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "connection/IdIOHandlerSocket.h"
#include "connection/IdTCPClient.h"
#include "connection/tests/TcpTestPeer.h"

using tcptest::PeerConnection;
using tcptest::ScriptedPeer;

namespace {

struct StatusRecord {
  TObject* sender;
  TIdStatus status;
  std::string text;
};

class ClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    client.SetHost("127.0.0.1");
    client.OnStatus = [this](TObject* ASender, TIdStatus AStatus, const std::string& AText) {
      statuses.push_back({ASender, AStatus, AText});
    };
  }

  TIdTCPClient client{nullptr};
  std::vector<StatusRecord> statuses;
};

TEST_F(ClientTest, ConnectsWritesALineAndReadsTheAnswer) {
  ScriptedPeer peer([](PeerConnection& c) {
    std::string line = c.ReceiveLine();
    c.Send("echo: " + line);
    c.ReceiveUntilClose();
  });
  client.SetPort(peer.Port());
  int connected = 0;
  client.OnConnected = [&](TObject* ASender) {
    EXPECT_EQ(ASender, &client);
    ++connected;
  };
  client.OpenConnection();
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(connected, 1);
  client.WriteLine("hello");
  EXPECT_EQ(client.ReadLine(), "echo: hello");
  client.CloseConnection();
  EXPECT_FALSE(client.IsConnected());
  peer.Join();
  EXPECT_EQ(peer.Error(), "");

  // A numeric host reports no resolving; the handler reports connecting as
  // itself, the client reports connected.
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].status, stConnecting);
  EXPECT_EQ(statuses[0].text, "Connecting to 127.0.0.1.");
  EXPECT_NE(statuses[0].sender, &client);
  EXPECT_EQ(statuses[1].status, stConnected);
  EXPECT_EQ(statuses[1].text, "Connected.");
  EXPECT_EQ(statuses[1].sender, &client);
}

TEST_F(ClientTest, HostNameIsResolvedWithStatus) {
  ScriptedPeer peer([](PeerConnection& c) { c.ReceiveUntilClose(); });
  client.SetHost("LocalHost");
  client.SetPort(peer.Port());
  client.OpenConnection();
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses[0].status, stResolving);
  EXPECT_EQ(statuses[0].text, "Resolving hostname LocalHost.");
  EXPECT_EQ(statuses[1].text, "Connecting to 127.0.0.1.");
  EXPECT_EQ(statuses[2].text, "Connected.");
  client.CloseConnection();
}

TEST_F(ClientTest, SecondConnectWhileConnectedRaisesAlreadyConnected) {
  ScriptedPeer peer([](PeerConnection& c) { c.ReceiveUntilClose(); });
  client.SetPort(peer.Port());
  client.OpenConnection();
  TIdIOHandler* handler = client.IOHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_TRUE(client.OwnsIOHandler);
  EXPECT_EQ(client.SocketIOHandler(), handler);
  try {
    client.OpenConnection();
    FAIL() << "no error";
  } catch (const EIdAlreadyConnected& e) {
    EXPECT_EQ(e.Message(), "Already connected.");
  }
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(client.IOHandler(), handler);
  client.CloseConnection();
  // An orderly close frees the handler the client made for itself.
  EXPECT_EQ(client.IOHandler(), nullptr);
  EXPECT_FALSE(client.OwnsIOHandler);
}

TEST_F(ClientTest, RefusedPortWithoutTimeoutRaisesSocketErrorAndKeepsHandler) {
  client.SetPort(tcptest::UnusedLoopbackPort());
  try {
    client.OpenConnection();
    FAIL() << "no error";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode, 10061);
    EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_FALSE(client.IsConnected());
  // The failed attempt leaves the created handler installed for the next one.
  TIdIOHandler* handler = client.IOHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_TRUE(client.OwnsIOHandler);

  ScriptedPeer peer([](PeerConnection& c) { c.ReceiveUntilClose(); });
  client.SetPort(peer.Port());
  client.OpenConnection();
  EXPECT_EQ(client.IOHandler(), handler);
  EXPECT_TRUE(client.IsConnected());
  client.CloseConnection();
}

TEST_F(ClientTest, RefusedPortWithTimeoutRaisesConnectExceptionWithSocketText) {
  client.SetPort(tcptest::UnusedLoopbackPort());
  try {
    client.OpenConnection(2000);
    FAIL() << "no error";
  } catch (const EIdConnectException& e) {
    EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_FALSE(client.IsConnected());
}

}  // namespace
