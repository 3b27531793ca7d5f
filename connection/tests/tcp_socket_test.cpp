// The socket I/O handler and the connection over real loopback sockets:
// connect time-outs against a peer that never answers, local port ranges,
// read time-outs, the peer's close, Nagle, SOCKS through the handler, and a
// transfer larger than 2 GiB.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/IdAntiFreezeBase.h"
#include "connection/IdIOHandlerSocket.h"
#include "connection/IdTCPClient.h"
#include "core/tests/ErrorText.h"
#include "connection/tests/TcpTestPeer.h"
#include "platform/tests/DiscardStream.h"
#include "proxy/IdSocks.h"
#include "stack/IdStackWindows.h"

using tcptest::Fd;
using tcptest::PeerConnection;
using tcptest::ScriptedPeer;

namespace {

using Clock = std::chrono::steady_clock;

using errortext::MessageOf;

int64_t ElapsedMs(Clock::time_point AStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AStart).count();
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

// A listener whose accept queue is full, so a further connect gets no answer
// at all: its SYN is dropped and retried until the client gives up. Full is
// what the kernel says of the listener (its queue holds more connections than
// its backlog), not a guess from a connect that was slow to complete.
class FullBacklogListener {
public:
  FullBacklogListener() {
    listener_ = tcptest::ListenOnLoopback(0, port_);
    for (size_t queued = 0; queued < 32 && !full_; ++queued) {
      Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port_);
      const int rc = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      // Below a full queue the kernel completes the handshake by itself;
      // the wait only allows for a loaded machine.
      if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd.Get(), POLLOUT, 0};
        if (::poll(&p, 1, kSettleLimitMs) != 1) return;
      } else if (rc != 0) {
        return;
      }
      fillers_.push_back(std::move(fd));
      if (!WaitUntilQueued(queued + 1)) return;
      full_ = QueueFull();
    }
  }
  uint16_t Port() const { return port_; }
  bool Full() const { return full_; }

private:
  static constexpr int kSettleLimitMs = 10000;

  // The listener's queue: connections waiting for an accept, and the most it
  // takes. Linux reports both for a listening socket.
  tcp_info ListenerInfo() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    ::getsockopt(listener_.Get(), IPPROTO_TCP, TCP_INFO, &info, &length);
    return info;
  }
  bool QueueFull() const {
    const tcp_info info = ListenerInfo();
    return info.tcpi_unacked > info.tcpi_sacked;
  }
  // The client side is complete a moment before the listener has queued the
  // connection.
  bool WaitUntilQueued(size_t ACount) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kSettleLimitMs);
    while (ListenerInfo().tcpi_unacked < ACount) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  Fd listener_;
  uint16_t port_ = 0;
  std::vector<Fd> fillers_;
  bool full_ = false;
};

class SocketTest : public ::testing::Test {
protected:
  void SetUp() override {
    client.SetHost("127.0.0.1");
    client.OnStatus = [this](TObject*, TIdStatus, const std::string& AText) { events.push_back("status " + AText); };
    client.OnDisconnected = [this](TObject*) { events.push_back("disconnected"); };
  }

  TIdSocketHandle& Handle() { return *client.SocketIOHandler()->SocketHandle(); }

  std::vector<std::string> events;
  TIdTCPClient client{nullptr};
};

// --- connect --------------------------------------------------------------------

TEST_F(SocketTest, ConnectTimeoutAgainstAPeerThatNeverAnswers) {
  FullBacklogListener silent;
  if (!silent.Full()) GTEST_SKIP() << "the loopback listener accepted every connect";
  client.SetPort(silent.Port());
  const int descriptorsBefore = OpenDescriptors();
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto start = Clock::now();
    try {
      client.OpenConnection(400);
      FAIL() << "connected to a full backlog";
    } catch (const EIdConnectTimeout& e) {
      EXPECT_EQ(e.Message(), "Connect timed out.");
    }
    const int64_t elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 390);
    EXPECT_LT(elapsed, 2000);
    EXPECT_FALSE(client.IOHandler()->IsOpen());
  }
  // The abandoned attempts left no socket behind.
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

TEST_F(SocketTest, ConnectWithTimeoutReturnsAsSoonAsConnected) {
  ScriptedPeer peer([](PeerConnection& c) { c.ReceiveUntilClose(); });
  client.SetPort(peer.Port());
  client.OpenConnection(5000);
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(Handle().RemotePort, peer.Port());
  EXPECT_EQ(Handle().RemoteIP, "127.0.0.1");
  EXPECT_NE(Handle().Port, 0);
  client.CloseConnection();

  // The wait ends with the connect, not with its 125 ms slice or the whole
  // time-out. Timed over many connects, so that one stall of a loaded
  // machine cannot fail it: waiting out the slices would take twice the
  // bound. The listener's queue completes every connect without an accept.
  constexpr int kConnects = 40;
  constexpr int64_t kSliceMs = 125;
  uint16_t port = 0;
  const Fd listener = tcptest::ListenOnLoopback(kConnects, port);
  client.SetPort(port);
  const auto start = Clock::now();
  for (int i = 0; i < kConnects; ++i) {
    client.OpenConnection(5000);
    ASSERT_TRUE(client.IsConnected()) << i;
    client.CloseConnection();
  }
  EXPECT_LT(ElapsedMs(start), kConnects * kSliceMs / 2);
}

TEST_F(SocketTest, UnresolvableHostRaisesSocketError) {
  client.SetHost("no-such-host.invalid");
  client.SetPort(80);
  EXPECT_THROW(client.OpenConnection(), EIdSocketError);
  EXPECT_EQ(events.front(), "status Resolving hostname no-such-host.invalid.");
  EXPECT_FALSE(client.IOHandler()->IsOpen());
}

// --- local ports ------------------------------------------------------------------

// A socket bound to a local port, keeping that port in use.
Fd Occupy(uint16_t APort) {
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fd();
  return fd;
}

// Ports the kernel does not hand out by itself (to bind with port 0 or to
// outgoing connects): from 10000 up to its dynamic range, when that leaves
// room. A port found free there is not taken by some connect elsewhere on the
// machine before the test binds it.
std::pair<int, int> PortsNotHandedOut() {
  int low = 0, high = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  if (low - 10000 >= 2000) return {10000, low - 1};
  return {1024, 65535};  // no such room: any port, still checked free
}

// The lowest of ACount consecutive ports that are all free right now; each
// test process starts looking at its own place.
uint16_t FreePortRun(int ACount) {
  static const std::pair<int, int> range = PortsNotHandedOut();
  static int next = range.first + static_cast<int>(::getpid() % ((range.second - range.first) / 10)) * 10;
  for (int tries = 0; tries < 1000; ++tries) {
    if (next + ACount - 1 > range.second) next = range.first;
    const int base = next;
    next += ACount;
    bool free = true;
    for (int i = 0; i < ACount && free; ++i) free = Occupy(static_cast<uint16_t>(base + i)).Valid();
    if (free) return static_cast<uint16_t>(base);
  }
  ADD_FAILURE() << "no " << ACount << " consecutive free ports";
  return 0;
}

TEST_F(SocketTest, PortRangeIsTriedFromTheTopDown) {
  ScriptedPeer peer([](PeerConnection& c) { c.ReceiveUntilClose(); });
  client.SetPort(peer.Port());
  const uint16_t low = FreePortRun(3);
  client.BoundPortLow = low;
  client.BoundPortHigh = low + 2;
  {
    Fd top = Occupy(low + 2);
    ASSERT_TRUE(top.Valid());
    client.OpenConnection();
    EXPECT_EQ(Handle().Port, low + 1);
    client.CloseConnection();
  }
  ScriptedPeer peer2([](PeerConnection& c) { c.ReceiveUntilClose(); });
  client.SetPort(peer2.Port());
  const uint16_t low2 = FreePortRun(3);
  client.BoundPortLow = low2;
  client.BoundPortHigh = low2 + 2;
  client.OpenConnection();
  EXPECT_EQ(Handle().Port, low2 + 2);
  client.CloseConnection();
}

TEST_F(SocketTest, PortRangeAllInUseAndInvalidRange) {
  client.SetPort(tcptest::UnusedLoopbackPort());
  const uint16_t low = FreePortRun(3);
  std::vector<Fd> held;
  for (int i = 0; i < 3; ++i) held.push_back(Occupy(low + i));
  client.BoundPortLow = low;
  client.BoundPortHigh = low + 2;
  try {
    client.OpenConnection();
    FAIL() << "no error";
  } catch (const EIdCanNotBindPortInRange& e) {
    EXPECT_EQ(e.Message(), Format("Can not bind in port range (%d - %d)", {low, low + 2}));
  }
  EXPECT_FALSE(client.IOHandler()->IsOpen());

  client.BoundPortLow = 102;
  client.BoundPortHigh = 100;
  try {
    client.OpenConnection();
    FAIL() << "no error";
  } catch (const EIdInvalidPortRange& e) {
    EXPECT_EQ(e.Message(), "Invalid Port Range (102 - 100)");
  }
}

TEST_F(SocketTest, FixedLocalPortIgnoresTheRange) {
  ScriptedPeer peer([](PeerConnection& c) { c.ReceiveUntilClose(); });
  client.SetPort(peer.Port());
  const uint16_t port = FreePortRun(4);
  client.BoundPort = port;
  client.BoundPortLow = port + 1;
  client.BoundPortHigh = port + 3;
  client.OpenConnection();
  EXPECT_EQ(Handle().Port, port);
  client.CloseConnection();

  Fd held = Occupy(port + 3);
  client.BoundPort = port + 3;
  try {
    client.OpenConnection();
    FAIL() << "no error";
  } catch (const EIdCouldNotBindSocket& e) {
    EXPECT_EQ(e.Message(), "Could not bind socket. Address and port are already in use.");
  }
}

// A stack that counts the binds it is asked for and otherwise is the real
// one.
class TBindCountingStack : public TIdStackWindows {
public:
  int SockBind(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP, int APort) override {
    ++Binds;
    return TIdStackWindows::SockBind(ASocket, AFamily, AIP, APort);
  }
  int Binds = 0;
};

// Puts a bind-counting stack in ActiveStack's place while it lives; the
// fixture's client keeps a component alive, so nothing makes or frees the
// process's stack meanwhile.
class TBindCountingScope {
public:
  TBindCountingScope() : real_(std::move(ActiveStack)) {
    auto counting = std::make_unique<TBindCountingStack>();
    counting_ = counting.get();
    ActiveStack = std::move(counting);
  }
  ~TBindCountingScope() { ActiveStack = std::move(real_); }
  int Binds() const { return counting_->Binds; }

private:
  std::unique_ptr<TIdStack> real_;
  TBindCountingStack* counting_ = nullptr;
};

// The system binds a socket when it connects: without a local address, port
// or range asked for, no bind is made, yet the handle knows the address and
// port it connected from, as the peer sees them. What is asked for is bound.
TEST_F(SocketTest, ConnectBindsOnlyWhatIsAskedForAndAlwaysKnowsItsLocalEnd) {
  const uint16_t run = FreePortRun(3);
  struct TCase {
    const char* Name;
    std::string BoundIP;
    int32_t BoundPort, Low, High;
    int32_t Timeout;
    int ExpectedBinds;
    int32_t ExpectedPort;  // 0: any
  };
  const TCase cases[] = {
      {"nothing asked, blocking connect", "", 0, 0, 0, TimeoutUseDefault, 0, 0},
      {"nothing asked, connect with a time-out", "", 0, 0, 0, 5000, 0, 0},
      {"half a range is no range", "", 0, run, 0, 5000, 0, 0},
      {"local address", "127.0.0.1", 0, 0, 0, TimeoutUseDefault, 1, 0},
      {"fixed port", "", run, 0, 0, 5000, 1, run},
      {"port range", "", 0, run + 1, run + 2, TimeoutUseDefault, 1, run + 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::atomic<int> seenPort{-1};
    ScriptedPeer peer([&](PeerConnection& APeer) {
      sockaddr_in address{};
      socklen_t length = sizeof address;
      ::getpeername(APeer.Handle(), reinterpret_cast<sockaddr*>(&address), &length);
      seenPort = ntohs(address.sin_port);
      APeer.ReceiveUntilClose();
    });
    client.SetPort(peer.Port());
    client.BoundIP = c.BoundIP;
    client.BoundPort = c.BoundPort;
    client.BoundPortLow = c.Low;
    client.BoundPortHigh = c.High;
    std::string localIP;
    int32_t localPort = 0;
    int binds = 0;
    {
      TBindCountingScope counting;
      client.OpenConnection(c.Timeout);
      binds = counting.Binds();
      localIP = Handle().IP;
      localPort = Handle().Port;
      EXPECT_EQ(Handle().RemoteIP, "127.0.0.1");
      EXPECT_EQ(Handle().RemotePort, peer.Port());
    }
    client.CloseConnection();
    peer.Join();
    EXPECT_EQ(binds, c.ExpectedBinds);
    EXPECT_EQ(localIP, "127.0.0.1");
    EXPECT_EQ(localPort, seenPort.load());
    if (c.ExpectedPort != 0) {
      EXPECT_EQ(localPort, c.ExpectedPort);
    }
  }
}

// --- reading over a socket ----------------------------------------------------

TEST_F(SocketTest, ReadTimeoutWithASilentPeer) {
  ScriptedPeer peer([](PeerConnection& c) { c.ReceiveUntilClose(); });
  client.SetPort(peer.Port());
  client.OpenConnection();
  client.ReadTimeout = 300;
  auto start = Clock::now();
  EXPECT_THROW(client.ReadLine(), EIdReadTimeout);
  EXPECT_GE(ElapsedMs(start), 290);

  start = Clock::now();
  EXPECT_EQ(client.ReadLine(IdLF, 150), "");
  EXPECT_TRUE(client.LastLineTimedOut);
  EXPECT_GE(ElapsedMs(start), 140);
  EXPECT_TRUE(client.IsConnected());
  client.CloseConnection();
}

TEST_F(SocketTest, PeerClosingMidLineKeepsTheBytesAndReportsOnce) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.Send("complete\r\nabc");
    c.Close();
  });
  client.SetPort(peer.Port());
  client.OpenConnection();
  events.clear();
  EXPECT_EQ(client.ReadLine(), "complete");
  EXPECT_THROW(client.ReadLine(), EIdConnClosedGracefully);
  EXPECT_EQ(std::string(client.InBuffer().DataStart(), client.InBuffer().Size()), "abc");
  EXPECT_EQ(events, (std::vector<std::string>{"status Disconnected.", "disconnected"}));
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(SocketTest, OrderlyCloseIsSeenByThePeer) {
  std::string received;
  ScriptedPeer peer([&](PeerConnection& c) { received = c.ReceiveUntilClose(); });
  client.SetPort(peer.Port());
  client.OpenConnection();
  client.BeginBufferedWrite();
  client.WriteLine("one");
  client.WriteLine("two");
  client.EndBufferedWrite();
  events.clear();
  client.CloseConnection();
  EXPECT_EQ(events, (std::vector<std::string>{"status Disconnecting.", "disconnected", "status Disconnected."}));
  peer.Join();
  EXPECT_EQ(received, "one\r\ntwo\r\n");
}

TEST_F(SocketTest, ClosedHandlerRefusesIO) {
  ScriptedPeer peer([](PeerConnection& c) { c.ReceiveUntilClose(); });
  client.SetPort(peer.Port());
  client.OpenConnection();
  TIdIOHandlerSocket& handler = *client.SocketIOHandler();
  handler.CloseChannel();
  char buf[4];
  try {
    handler.ReceiveInto(buf, sizeof buf);
    FAIL() << "no error";
  } catch (const EIdClosedSocket& e) {
    EXPECT_EQ(e.Message(), "Disconnected.");
  }
  EXPECT_THROW(handler.SendFrom(buf, sizeof buf), EIdClosedSocket);
  try {
    handler.SocketHandle()->IsReadable(10);
    FAIL() << "no error";
  } catch (const EIdConnClosedGracefully& e) {
    EXPECT_EQ(e.Message(), "Connection Closed Gracefully.");
  }
  handler.CloseChannel();  // closing twice is harmless
}

TEST_F(SocketTest, NagleSwitchedOffOnlyWhenAsked) {
  for (bool useNagle : {true, false}) {
    ScriptedPeer peer([](PeerConnection& c) { c.ReceiveUntilClose(); });
    TIdTCPClient c(nullptr);
    TIdIOHandlerSocket handler(nullptr);
    handler.UseNagle = useNagle;
    c.SetIOHandler(&handler);
    c.SetHost("127.0.0.1");
    c.SetPort(peer.Port());
    c.OpenConnection();
    int32_t value = -1;
    int length = sizeof value;
    ASSERT_EQ(ActiveStack->SockGetOpt(handler.SocketHandle()->SocketId(), Id_IPPROTO_TCP, Id_TCP_NODELAY, &value,
                                      length),
              0);
    EXPECT_EQ(value != 0, !useNagle);
    c.CloseConnection();
    EXPECT_EQ(c.IOHandler(), &handler);  // not owned, so kept
  }
}

// --- SOCKS through the handler ----------------------------------------------------

TEST_F(SocketTest, Socks5ConnectsToTheProxyAndNegotiatesTheDestination) {
  std::string request;
  ScriptedPeer proxy([&](PeerConnection& c) {
    if (c.ReceiveExactly(3) != std::string("\x05\x01\x00", 3)) return;
    c.Send(std::string("\x05\x00", 2));
    request = c.ReceiveExactly(7 + 12);
    c.Send(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10));
    c.Send("via proxy: " + c.ReceiveLine());
    c.ReceiveUntilClose();
  });
  TIdIOHandlerSocket handler(nullptr);
  TIdSocksInfo* socks = handler.SocksInfo();
  ASSERT_NE(socks, nullptr);
  EXPECT_EQ(socks->ProxyIOHandler, &handler);
  socks->Version = svSocks5;
  socks->Host = "127.0.0.1";
  socks->Port = proxy.Port();
  handler.OnStatus = client.OnStatus;
  client.SetIOHandler(&handler);
  client.SetHost("dest.example");
  client.SetPort(0x1092);
  client.OpenConnection();
  // The destination's name is left to the proxy: nothing is resolved here.
  EXPECT_EQ(events.front(), "status Connecting to 127.0.0.1.");
  EXPECT_EQ(request, std::string("\x05\x01\x00\x03\x0c", 5) + "dest.example" + std::string("\x10\x92", 2));
  client.WriteLine("hi");
  EXPECT_EQ(client.ReadLine(), "via proxy: hi");
  client.CloseConnection();
}

TEST_F(SocketTest, SocksSettingsOwnedElsewhereAreReferredToAndForgotten) {
  TIdIOHandlerSocket handler(nullptr);
  TComponent owner(nullptr);
  auto* shared = new TIdSocksInfo(&owner);
  shared->Host = "proxy.example";
  handler.SetSocksInfo(shared);
  EXPECT_EQ(handler.SocksInfo(), shared);
  EXPECT_EQ(shared->ProxyIOHandler, &handler);
  delete shared;
  // The reference went with the settings; reading makes fresh own settings.
  TIdSocksInfo* own = handler.SocksInfo();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Host, "");

  // Loose settings are copied, not referred to.
  TIdSocksInfo loose(nullptr);
  loose.Host = "copied.example";
  loose.Version = svSocks4;
  handler.SetSocksInfo(&loose);
  EXPECT_EQ(handler.SocksInfo(), own);
  EXPECT_EQ(own->Host, "copied.example");
  EXPECT_EQ(own->Version, svSocks4);
}

TEST_F(SocketTest, SharedSocksSettingsNegotiateOverTheHandlerThatConnects) {
  ScriptedPeer proxy([&](PeerConnection& c) {
    if (c.ReceiveExactly(3) != std::string("\x05\x01\x00", 3)) return;
    c.Send(std::string("\x05\x00", 2));
    c.ReceiveExactly(7 + 12);
    c.Send(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10));
    c.Send("shared: " + c.ReceiveLine());
    c.ReceiveUntilClose();
  });
  TComponent owner(nullptr);
  auto* shared = new TIdSocksInfo(&owner);
  shared->Version = svSocks5;
  shared->Host = "127.0.0.1";
  shared->Port = proxy.Port();
  TIdIOHandlerSocket handler(nullptr);
  handler.SetSocksInfo(shared);
  {
    // A second handler takes the same settings and goes away again.
    TIdIOHandlerSocket other(nullptr);
    other.SetSocksInfo(shared);
    EXPECT_EQ(shared->ProxyIOHandler, &other);
  }
  EXPECT_EQ(shared->ProxyIOHandler, nullptr);
  client.SetIOHandler(&handler);
  client.SetHost("dest.example");
  client.SetPort(0x1092);
  client.OpenConnection();
  EXPECT_EQ(shared->ProxyIOHandler, &handler);
  client.WriteLine("hi");
  EXPECT_EQ(client.ReadLine(), "shared: hi");
  client.CloseConnection();
}

// --- large transfers ----------------------------------------------------------------

TEST_F(SocketTest, BodyOverTwoGiBReadUntilCloseIsNotCut) {
  constexpr int64_t kTotal = (int64_t{2} << 30) + 12345;
  ScriptedPeer peer([&](PeerConnection& c) {
    std::vector<char> block(1 << 20, 'x');
    int64_t left = kTotal;
    while (left > 0) {
      const auto n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
      c.Send(std::string_view(block.data(), n));
      left -= static_cast<int64_t>(n);
    }
    c.Close();
  });
  client.SetPort(peer.Port());
  client.OpenConnection();
  client.RecvBufferSize = 256 * 1024;
  int64_t lastTotal = 0;
  client.OnWork = [&](TObject*, TWorkMode, int64_t ACount) { lastTotal = ACount; };
  TDiscardStream sink;
  client.ReceiveStream(sink, -1, true);
  EXPECT_EQ(sink.Position(), kTotal);
  // Progress counts consumed blocks; the partial block the close ends is
  // handed over without being reported.
  EXPECT_GT(lastTotal, kTotal - client.RecvBufferSize);
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

// --- the responsiveness hook ----------------------------------------------------

class TCountingHook : public TIdAntiFreezeBase {
public:
  explicit TCountingHook(int32_t AIdleTimeOut) : TIdAntiFreezeBase(nullptr) { IdleTimeOut = AIdleTimeOut; }
  void ProcessPending() override {
    ++Calls;
    if (Raise) throw EIdException("hook");
  }
  int Calls = 0;
  bool Raise = false;
};

// Without a limit the readiness wait is left to the blocking receive that
// follows it; a limited wait still waits.
TEST_F(SocketTest, AWaitWithoutLimitIsLeftToTheReceive) {
  ScriptedPeer peer([](PeerConnection& c) {
    if (c.ReceiveLine() == "go\r\n") c.Send("data\n");
  });
  client.SetPort(peer.Port());
  client.OpenConnection();
  TIdIOHandlerSocket& handler = *client.SocketIOHandler();
  EXPECT_TRUE(handler.WaitReadable(TimeoutForever));
  EXPECT_FALSE(handler.WaitReadable(0)) << "the peer has sent nothing yet";
  client.WriteLine("go");
  EXPECT_EQ(client.ReadLine(), "data");
  // A closed socket still says so, however long the wait.
  client.CloseTransport();
  EXPECT_THROW(handler.WaitReadable(TimeoutForever), EIdConnClosedGracefully);
  peer.Join();
}

TEST_F(SocketTest, ReadWaitIsSlicedForTheHook) {
  ScriptedPeer peer([](PeerConnection& c) { c.ReceiveUntilClose(); });
  client.SetPort(peer.Port());
  client.OpenConnection();
  {
    TCountingHook hook(50);
    const auto start = Clock::now();
    EXPECT_EQ(client.ReadLine(IdLF, 300), "");
    EXPECT_GE(ElapsedMs(start), 290);
    // One turn per idle slice of 50 ms.
    EXPECT_GE(hook.Calls, 5);
    EXPECT_LE(hook.Calls, 8);
  }
  {
    // A zero slice must not turn the wait into a busy loop.
    TCountingHook hook(0);
    const auto start = Clock::now();
    EXPECT_EQ(client.ReadLine(IdLF, 100), "");
    EXPECT_GE(ElapsedMs(start), 95);
    EXPECT_LE(hook.Calls, 110);
  }
  client.CloseConnection();
}

TEST_F(SocketTest, ConnectWithTheHookRunsOnTheHelperThread) {
  TCountingHook hook(20);
  client.SetPort(tcptest::UnusedLoopbackPort());
  // The default time-out becomes a two-minute limit on the helper thread, so
  // a refusal arrives as a connect error carrying the socket text.
  EXPECT_EQ(MessageOf<EIdConnectException>([&] { client.OpenConnection(); }),
            "Socket Error # 10061\r\nConnection refused.");

  FullBacklogListener silent;
  if (!silent.Full()) GTEST_SKIP() << "the loopback listener accepted every connect";
  client.SetPort(silent.Port());
  hook.Calls = 0;
  EXPECT_THROW(client.OpenConnection(200), EIdConnectTimeout);
  EXPECT_GE(hook.Calls, 8);

  // A slice is never longer than 125 ms, however long the hook's own: a
  // second gives seven turns after slices and a last wait of 125 ms.
  hook.IdleTimeOut = 250;
  hook.Calls = 0;
  const auto sliced = Clock::now();
  EXPECT_THROW(client.OpenConnection(1000), EIdConnectTimeout);
  EXPECT_EQ(hook.Calls, 7);
  EXPECT_GE(ElapsedMs(sliced), 990);

  // A hook that raises ends the wait after its turn, long before the
  // time-out; the attempt is abandoned.
  hook.Raise = true;
  const auto start = Clock::now();
  EXPECT_EQ(MessageOf<EIdException>([&] { client.OpenConnection(30000); }), "hook");
  EXPECT_LT(ElapsedMs(start), 10000);
  EXPECT_FALSE(client.IOHandler()->IsOpen());
}

int ThreadsOfThisProcess() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

// A hook that counts the process's threads each time a waiting connect
// gives it a turn, that is while the attempt is under way.
class TThreadCountingHook : public TIdAntiFreezeBase {
public:
  TThreadCountingHook() : TIdAntiFreezeBase(nullptr) { IdleTimeOut = 20; }
  void ProcessPending() override { Seen.push_back(ThreadsOfThisProcess()); }
  std::vector<int> Seen;
};

TEST_F(SocketTest, ConnectWithATimeoutStartsNoThread) {
  TThreadCountingHook hook;
  const int threads = ThreadsOfThisProcess();
  // A refusal ends the attempt within the first slice, after which the hook
  // has its turn.
  client.SetPort(tcptest::UnusedLoopbackPort());
  EXPECT_THROW(client.OpenConnection(2000), EIdConnectException);
  FullBacklogListener silent;
  if (silent.Full()) {
    // A peer that never answers keeps the attempt under way for every turn.
    client.SetPort(silent.Port());
    EXPECT_THROW(client.OpenConnection(200), EIdConnectTimeout);
    EXPECT_GE(hook.Seen.size(), 9u);
  }
  ASSERT_FALSE(hook.Seen.empty());
  for (size_t i = 0; i < hook.Seen.size(); ++i) EXPECT_EQ(hook.Seen[i], threads) << "turn " << i;

  // A connect that succeeds, to a peer running on a thread of its own.
  ScriptedPeer peer([](PeerConnection& c) { c.ReceiveUntilClose(); });
  const int withPeer = ThreadsOfThisProcess();
  hook.Seen.clear();
  client.SetPort(peer.Port());
  client.OpenConnection(2000);
  EXPECT_TRUE(client.IsConnected());
  ASSERT_FALSE(hook.Seen.empty());
  for (size_t i = 0; i < hook.Seen.size(); ++i) EXPECT_EQ(hook.Seen[i], withPeer) << "turn " << i;
  client.CloseConnection();
}

// --- files ------------------------------------------------------------------------

// A file in the temporary folder, named after this process as well: another
// run of the suite may use the same folder at the same time.
std::string WriteTempFile(const std::string& AName, const std::string& AContent) {
  const std::string path = testing::TempDir() + std::to_string(::getpid()) + "-" + AName;
  TFileStream f(path, fmCreate);
  f.WriteString(AContent);
  return path;
}

TEST_F(SocketTest, SendFileOverASocket) {
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  const std::string path = WriteTempFile("pixfetch_socket_file.bin", content);
  std::string received;
  ScriptedPeer peer([&](PeerConnection& c) { received = c.ReceiveUntilClose(); });
  client.SetPort(peer.Port());
  client.OpenConnection();
  EXPECT_EQ(client.SendFile(path), static_cast<int64_t>(content.size()));
  // Pending buffered bytes go out before the file, in order.
  client.BeginBufferedWrite();
  client.WriteLine("header");
  EXPECT_EQ(client.SendFile(path, true), static_cast<int64_t>(content.size()));
  client.EndBufferedWrite();
  client.CloseConnection();
  peer.Join();
  EXPECT_EQ(received, content + "header\r\n" + content);
  std::remove(path.c_str());
}

// --- the socket handle on its own ------------------------------------------------

TEST_F(SocketTest, HandleBindsListensAcceptsAndCopiesOnlyAddresses) {
  TIdSocketHandle listener;
  listener.Allocate(Id_SOCK_STREAM, Id_IPPROTO_IP);
  listener.IP = "127.0.0.1";
  listener.BindLocal();
  ASSERT_NE(listener.Port, 0);
  ASSERT_EQ(ActiveStack->SockListen(listener.SocketId(), 1), 0);

  client.SetPort(listener.Port);
  client.OpenConnection();
  TIdSocketHandle accepted;
  ASSERT_TRUE(accepted.AcceptFrom(listener));
  EXPECT_TRUE(accepted.IsAllocated());
  EXPECT_EQ(accepted.Port, listener.Port);
  EXPECT_EQ(accepted.RemotePort, Handle().Port);
  EXPECT_EQ(accepted.RemoteIP, "127.0.0.1");

  const char greeting[] = "hi\n";
  EXPECT_EQ(accepted.SendBytes(greeting, 3), 3);
  EXPECT_EQ(client.ReadLine(), "hi");

  TIdSocketHandle copy;
  copy.ClientPortMin = 7;
  copy.Assign(&accepted);
  EXPECT_EQ(copy.Port, accepted.Port);
  EXPECT_EQ(copy.RemoteIP, accepted.RemoteIP);
  EXPECT_EQ(copy.RemotePort, accepted.RemotePort);
  EXPECT_EQ(copy.ClientPortMin, 7);
  EXPECT_FALSE(copy.IsAllocated());
  TStringList notAHandle;
  EXPECT_THROW(copy.Assign(&notAHandle), EConvertError);

  // Closing keeps the old number until the endpoints are cleared.
  const TIdStackSocketHandle id = accepted.SocketId();
  accepted.ShutAndClose();
  EXPECT_FALSE(accepted.IsAllocated());
  EXPECT_EQ(accepted.SocketId(), id);
  EXPECT_THROW(accepted.IsReadable(0), EIdConnClosedGracefully);
  accepted.ShutAndClose();
  accepted.ClearEndpoints(false);
  EXPECT_EQ(accepted.SocketId(), Id_INVALID_SOCKET);
  EXPECT_EQ(accepted.RemotePort, 0);
  EXPECT_EQ(accepted.Port, listener.Port);

  // The client notices the close of the accepted side.
  EXPECT_THROW(client.ReadLine(), EIdConnClosedGracefully);
}

TEST_F(SocketTest, AcceptIntoAHandleThatHoldsASocketClosesThatSocket) {
  TIdSocketHandle listener;
  listener.Allocate(Id_SOCK_STREAM, Id_IPPROTO_IP);
  listener.IP = "127.0.0.1";
  listener.BindLocal();
  ASSERT_EQ(ActiveStack->SockListen(listener.SocketId(), 1), 0);
  client.SetPort(listener.Port);
  client.OpenConnection();

  const int descriptorsBefore = OpenDescriptors();
  TIdSocketHandle accepted;
  accepted.Allocate(Id_SOCK_STREAM, Id_IPPROTO_IP);
  ASSERT_TRUE(accepted.AcceptFrom(listener));
  accepted.ShutAndClose();
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
  client.CloseConnection();
}

}  // namespace
