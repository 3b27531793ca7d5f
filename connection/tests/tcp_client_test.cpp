// The TCP client against loopback peers: connect sequence and status events,
// the handler it creates and owns, "Already connected.", failed connects,
// connect time-outs and local port ranges.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "connection/IdIOHandlerSocket.h"
#include "connection/IdTCPClient.h"
#include "core/tests/ScriptedIOHandler.h"
#include "connection/tests/TcpTestPeer.h"

using tcptest::PeerConnection;
using tcptest::ScriptedPeer;

namespace {

// Connects the TCP client in two ways and compares the events, errors and handler ownership that
// result. ClientTest uses real loopback sockets with a ScriptedPeer, whose port is set before the
// connect, and collects status events as records of this type. ScriptedClientTest installs a
// scripted handler and an intercept instead, and writes their callbacks into one log so that their
// order can be compared. In both fixtures the client is declared last and is therefore destroyed
// before the objects its callbacks write to.
struct StatusRecord {
  TObject* sender;
  TIdStatus status;
  std::string text;
};

// The host is fixed to loopback, but the port is left to the tests because it is known only once
// the peer exists.
class ClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    client.SetHost("127.0.0.1");
    client.OnStatus = [this](TObject* ASender, TIdStatus AStatus, const std::string& AText) {
      statuses.push_back({ASender, AStatus, AText});
    };
  }

  std::vector<StatusRecord> statuses;
  TIdTCPClient client{nullptr};
};

TEST_F(ClientTest, ConnectsWritesALineAndReadsTheAnswer) {
  ScriptedPeer peer([](PeerConnection& c) {
    std::string line = c.ReceiveLine();
    // ReceiveLine keeps the line end, so the echoed line already has the terminator that the
    // client's ReadLine waits for.
    c.Send("echo: " + line);
    // Holds the peer's end open until the client closes, so the state checks above are not
    // disturbed by a close from the other side.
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
  // Joined before Error is read, so that the peer's script has finished and its result is final.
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
  // The status text has to show the name as it was set, capitals included, while the connecting
  // text shows the address it resolved to. Resolving comes first, so the other two events move
  // down one place compared with a numeric host.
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
    // The refusal must come before anything is torn down: the checks after it find the same
    // handler installed and the connection still open.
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
    // Without a time-out the socket error arrives as it is, with its code. With a time-out, the
    // next test gets EIdConnectException carrying the same text.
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
  // The second attempt reuses the handler that the failed one left behind, so a pointer to it
  // stays valid across the retry.
  EXPECT_EQ(client.IOHandler(), handler);
  EXPECT_TRUE(client.IsConnected());
  client.CloseConnection();
}

TEST_F(ClientTest, RefusedPortWithTimeoutRaisesConnectExceptionWithSocketText) {
  client.SetPort(tcptest::UnusedLoopbackPort());
  try {
    // The time-out of 2000 changes the exception class and not the message, so callers that catch
    // EIdSocketError need a second catch when they pass a limit.
    client.OpenConnection(2000);
    FAIL() << "no error";
  } catch (const EIdConnectException& e) {
    EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_FALSE(client.IsConnected());
}

// --- the connect sequence over a scripted handler --------------------------------

class ScriptedClientTest : public ::testing::Test {
protected:
  // The bound settings differ from one another and from the host and port, so a value passed in
  // the wrong place is noticed. The callbacks of client and intercept share one log, which is what
  // makes their relative order visible.
  void SetUp() override {
    client.SetHost("example.test");
    client.SetPort(8080);
    client.BoundIP = "127.0.0.2";
    client.BoundPort = 0;
    client.BoundPortLow = 4000;
    client.BoundPortHigh = 4010;
    client.SetIOHandler(&io);
    client.SetIntercept(&intercept);
    intercept.OnConnect = [this](TObject*) { log.push_back("attach"); };
    intercept.OnDisconnect = [this](TObject*) { log.push_back("detach"); };
    client.OnStatus = [this](TObject*, TIdStatus, const std::string& AText) { log.push_back(AText); };
    client.OnConnected = [this](TObject*) { log.push_back("connected"); };
  }

  // The log outlives the client, whose destruction still reports.
  std::vector<std::string> log;
  // The handler and the intercept belong to the fixture and are declared before the client. They
  // are destroyed after it, so the pointers it was given stay valid while it shuts down.
  TScriptedIOHandler io;
  TIdConnectionIntercept intercept{nullptr};
  TIdTCPClient client{nullptr};
};

TEST_F(ScriptedClientTest, ConnectPassesTheSettingsAndRunsTheSequenceInOrder) {
  // Bytes left from an earlier connection must not be read as part of the new one; the connect has
  // to empty the input buffer.
  client.InBuffer().WriteString("stale");
  client.ReadTimeout = 400;
  client.OpenConnection(750);
  EXPECT_EQ(io.OpenChannelCalls, 1);
  EXPECT_EQ(io.LastHost, "example.test");
  EXPECT_EQ(io.LastPort, 8080);
  EXPECT_EQ(io.LastBoundIP, "127.0.0.2");
  EXPECT_EQ(io.LastBoundPortLow, 4000);
  EXPECT_EQ(io.LastBoundPortHigh, 4010);
  EXPECT_EQ(io.LastConnectTimeout, 750);
  // The proxy exchange inside the connect waits as the connection's reads do.
  EXPECT_EQ(io.LastReadTimeout, 400);
  EXPECT_EQ(client.InBuffer().Size(), 0);
  EXPECT_FALSE(client.PeerClosed);
  // The intercept is attached before the client reports its status, and OnConnected comes last. A
  // handler for that event can therefore already exchange data through the intercept.
  EXPECT_EQ(log, (std::vector<std::string>{"attach", "Connected.", "connected"}));
  // The handler was supplied from outside, so the client does not own it, unlike the one it
  // creates for itself.
  EXPECT_FALSE(client.OwnsIOHandler);

  // Without a read time-out the proxy's replies are awaited without limit too.
  client.CloseConnection();
  client.ReadTimeout = 0;
  client.OpenConnection(750);
  // A ReadTimeout of 0 stands for no limit and is translated to TimeoutForever before it reaches
  // the handler, so the handler is not asked to wait zero milliseconds.
  EXPECT_EQ(io.LastReadTimeout, TimeoutForever);
}

TEST_F(ScriptedClientTest, FailedConnectClosesTheTransportAndDetaches) {
  io.OnOpenClient = [] { throw EIdSocketError(10061, "refused"); };
  EXPECT_THROW(client.OpenConnection(), EIdSocketError);
  // The open fails before the intercept is attached, so the log has a detach with no attach before
  // it, and no status text. OnDisconnect handlers have to cope with that.
  EXPECT_EQ(log, std::vector<std::string>{"detach"});
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(client.IOHandler(), &io);
}

TEST_F(ScriptedClientTest, FailingConnectedHandlerClosesTheTransport) {
  // Replaces the fixture's callback. It runs after the channel is open, so its exception has to
  // close the channel on the way out to the caller.
  client.OnConnected = [](TObject*) { throw EIdException("handler refused"); };
  EXPECT_THROW(client.OpenConnection(), EIdException);
  EXPECT_FALSE(io.IsOpen());
  EXPECT_EQ(io.Closes, 1);
}

TEST_F(ScriptedClientTest, OpenAndReadAllClosesAlsoWhenTheReadFails) {
  // The script is queued while the channel opens. The read gets "partial", then the failure, and
  // the client has to close before the error reaches the caller.
  io.OnOpenClient = [this] {
    io.QueueReceive("partial");
    io.QueueReceiveFailure(10054);
  };
  EXPECT_THROW(client.OpenAndReadAll(), EIdSocketError);
  EXPECT_FALSE(io.IsOpen());

  io.OnOpenClient = [this] {
    io.QueueReceive("whole ");
    io.QueueReceive("text");
    io.QueueClose();
  };
  // The same client and handler are used again. The "partial" of the failed run must not appear in
  // front of the new text, and the peer's close is the normal end of this read.
  EXPECT_EQ(client.OpenAndReadAll(), "whole text");
  EXPECT_FALSE(io.IsOpen());
}

}  // namespace
