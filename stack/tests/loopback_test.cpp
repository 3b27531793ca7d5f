// The stack over the real library, on loopback connections to peers the
// tests start themselves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/IdException.h"
#include "platform/Streams.h"
#include "stack/IdStack.h"
#include "stack/IdStackWindows.h"
#include "stack/tests/StackTestSupport.h"

using namespace stacktest;
using Clock = std::chrono::steady_clock;

namespace {

// The steady clock does not jump when the system time is set. The cast drops fractions of a
// millisecond, so 799.9 ms counts as 799; lower bounds in the tests leave about 10 ms of slack.
long long MillisecondsSince(Clock::time_point AStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AStart).count();
}

// Gives each test its own listener and closes the tracked sockets afterwards. Googletest runs
// TearDown before it destroys the fixture's members, so the sockets are closed while scope still
// exists.
class LoopbackTest : public ::testing::Test {
protected:
  TIdStack& Stack() { return *ActiveStack; }

  // A stack socket connected to the listener, and the listener's end of it.
  TIdStackSocketHandle ConnectTo(TLoopbackListener& AListener, TFd& VServerEnd) {
    // The checks here are EXPECT and not ASSERT because a fatal assertion can stand only in a
    // function returning void. Connecting before accepting on the same thread works because the
    // system completes the handshake for a listening socket; Accept then picks up the finished
    // connection.
    const TIdStackSocketHandle s = Stack().NewSocketHandle(Id_SOCK_STREAM, 0);
    EXPECT_EQ(Stack().SockConnect(s, Id_PF_INET, "127.0.0.1", AListener.Port()), 0);
    VServerEnd = AListener.Accept();
    return s;
  }

  void TearDown() override {
    // This also runs after a fatal assertion has left the test body early, so a tracked socket
    // does not outlive its test.
    for (TIdStackSocketHandle s : opened) Stack().SockClose(s);
  }

  // Returns the handle it was given so that it can wrap the call that creates it. A tracked handle
  // belongs to TearDown; a test that closes a socket itself must not track it.
  TIdStackSocketHandle Track(TIdStackSocketHandle s) {
    opened.push_back(s);
    return s;
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  TActiveStackScope scope;
  TLoopbackListener listener;
  std::vector<TIdStackSocketHandle> opened;
};

}  // namespace

TEST_F(LoopbackTest, ConnectSendReceiveAndShutDownThroughActiveStack) {
  TFd server;
  const TIdStackSocketHandle s = Track(ConnectTo(listener, server));

  EXPECT_EQ(Stack().SockSend(s, "hello", 5, 0), 5);
  char buffer[16] = {};
  ASSERT_EQ(recv(server.Get(), buffer, sizeof buffer, 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  SendAll(server.Get(), "world!");
  // Asks for exactly the six bytes sent, so nothing is left in the stream to disturb the
  // end-of-stream check further down.
  EXPECT_EQ(Stack().SockRecv(s, buffer, 6, 0), 6);
  EXPECT_EQ(std::string(buffer, 6), "world!");

  int family = 0, port = 0;
  std::string ip;
  Stack().SockPeerAddr(s, family, ip, port);
  EXPECT_EQ(family, Id_PF_INET);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(port, listener.Port());
  Stack().SockLocalAddr(s, family, ip, port);
  EXPECT_EQ(ip, "127.0.0.1");
  // The system chose this port during the connect, so the test can say no more than that there is
  // one.
  EXPECT_GT(port, 0);

  // Shutting down our sending side ends the peer's reading; its close ends ours.
  EXPECT_EQ(Stack().SockShutdown(s, Id_SD_Send), 0);
  // A receive of 0 bytes means an orderly end of the stream, not an error.
  EXPECT_EQ(recv(server.Get(), buffer, sizeof buffer, 0), 0);
  server.Reset();
  EXPECT_EQ(Stack().SockRecv(s, buffer, sizeof buffer, 0), 0);
}

TEST_F(LoopbackTest, ListensOnAnyAddressAndAcceptsWithThePeersAddress) {
  const TIdStackSocketHandle l = Track(Stack().NewSocketHandle(Id_SOCK_STREAM, 0));
  // Port 0 lets the system pick a free port, so parallel runs do not collide; SockLocalAddr reads
  // the chosen number back for the client.
  ASSERT_EQ(Stack().SockBind(l, Id_PF_INET, "", 0), 0);
  ASSERT_EQ(Stack().SockListen(l, 4), 0);
  int family, port;
  std::string ip;
  Stack().SockLocalAddr(l, family, ip, port);
  EXPECT_EQ(ip, "0.0.0.0");

  // The client is a plain system socket, so the address the stack reports for it is compared with
  // what the system itself says.
  TFd client(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  // Overwrites the listener's address in a with the client's own end. From here a.sin_port is the
  // client's port in network byte order, hence the ntohs in the last check.
  getsockname(client.Get(), reinterpret_cast<sockaddr*>(&a), &len);

  std::string peerIP;
  int peerPort = 0;
  const TIdStackSocketHandle accepted = Track(Stack().SockAccept(l, peerIP, peerPort));
  ASSERT_NE(accepted, Id_INVALID_SOCKET);
  EXPECT_EQ(peerIP, "127.0.0.1");
  EXPECT_EQ(peerPort, ntohs(a.sin_port));
}

TEST_F(LoopbackTest, RefusedPortRaisesConnectionRefused) {
  const TIdStackSocketHandle s = Track(Stack().NewSocketHandle(Id_SOCK_STREAM, 0));
  const int result = Stack().SockConnect(s, Id_PF_INET, "127.0.0.1", UnusedLoopbackPort());
  // SockConnect itself does not raise; it returns the error result, and CheckSockResult turns that
  // into the exception with the code and text.
  EXPECT_EQ(result, Id_SOCKET_ERROR);
  try {
    Stack().CheckSockResult(result);
    FAIL() << "a refused connect passed the check";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode, 10061);
    EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
}

// A connect on a non-blocking socket goes on in the background: the call
// says "would block", the socket turns writable when the attempt ends, and
// SO_ERROR holds its outcome.
TEST_F(LoopbackTest, NonBlockingConnectEndsInWritabilityWithItsOutcomeInTheSocketError) {
  auto startConnect = [&](uint16_t APort) {
    const TIdStackSocketHandle s = Track(Stack().NewSocketHandle(Id_SOCK_STREAM, 0));
    // The mode has to be switched before the connect, which would otherwise wait for the outcome
    // itself.
    uint32_t on = 1;
    EXPECT_EQ(Stack().SockIoctl(s, Id_FIONBIO, on), 0);
    const int result = Stack().SockConnect(s, Id_PF_INET, "127.0.0.1", APort);
    // Loopback may finish the attempt within the call.
    if (result == Id_SOCKET_ERROR) {
      // 10035 is the Winsock code for "would block": the attempt has started and is not a failure
      // yet.
      EXPECT_EQ(Stack().LastStackError(), 10035);
    }
    // The socket is in both lists, so the count may be more than 1 if both report it; the test
    // asks for a positive count and then checks the writable list, which must hold the socket for
    // either outcome.
    TIdSocketHandleList writable{s}, failed{s};
    EXPECT_EQ(Stack().SockSelect(nullptr, &writable, &failed, 5000) > 0, true);
    EXPECT_EQ(writable, TIdSocketHandleList{s});
    return s;
  };
  auto pendingError = [&](TIdStackSocketHandle s) {
    // Starts at a value that neither caller expects, so a call that leaves the output untouched
    // fails for the accepted and the refused connect alike.
    int32_t code = -1;
    int length = sizeof code;
    EXPECT_EQ(Stack().SockGetOpt(s, Id_SOL_SOCKET, Id_SO_ERROR, &code, length), 0);
    return code;
  };

  const TIdStackSocketHandle good = startConnect(listener.Port());
  EXPECT_EQ(pendingError(good), 0);
  TFd server = listener.Accept();
  // Back to blocking calls: a receive waits for the peer's bytes.
  uint32_t off = 0;
  EXPECT_EQ(Stack().SockIoctl(good, Id_FIONBIO, off), 0);
  SendAll(server.Get(), "abc");
  char buffer[8];
  // Takes one of the three bytes in "abc", which leaves two for the FIONREAD query below to
  // report.
  EXPECT_EQ(Stack().SockRecv(good, buffer, 1, 0), 1);
  uint32_t available = 0;
  EXPECT_EQ(Stack().SockIoctl(good, Id_FIONREAD, available), 0);
  EXPECT_EQ(available, 2u);

  const TIdStackSocketHandle refused = startConnect(UnusedLoopbackPort());
  EXPECT_EQ(pendingError(refused), 10061);

  uint32_t any = 0;
  // A command the stack does not know is refused with 10022, invalid argument, instead of being
  // passed over as success.
  EXPECT_EQ(Stack().SockIoctl(good, 0x1234, any), Id_SOCKET_ERROR);
  EXPECT_EQ(Stack().LastStackError(), 10022);
}

TEST_F(LoopbackTest, SendingAfterShutdownFailsInsteadOfKillingTheProcess) {
  TFd server;
  const TIdStackSocketHandle s = Track(ConnectTo(listener, server));
  ASSERT_EQ(Stack().SockShutdown(s, Id_SD_Send), 0);
  // On a POSIX system such a send raises SIGPIPE by default, and that ends the process. Reaching
  // the next line shows the signal was kept away; 10058 is the Winsock code for sending after
  // shutdown.
  EXPECT_EQ(Stack().SockSend(s, "x", 1, 0), Id_SOCKET_ERROR);
  EXPECT_EQ(Stack().LastStackError(), 10058);
}

TEST_F(LoopbackTest, ResetByThePeerGivesConnectionReset) {
  TFd server;
  const TIdStackSocketHandle s = Track(ConnectTo(listener, server));
  const linger abortive{1, 0};  // close with a reset instead of an orderly end
  ASSERT_EQ(setsockopt(server.Get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
  // Closing now sends the reset, so the receive below fails with 10054. After an orderly close it
  // would return 0 instead.
  server.Reset();
  char buffer[8];
  EXPECT_EQ(Stack().SockRecv(s, buffer, sizeof buffer, 0), Id_SOCKET_ERROR);
  EXPECT_EQ(Stack().LastStackError(), 10054);
  // With a list of codes to tolerate, the check returns true when the last error is among them and
  // does not raise. It looks at the same last error, 10054, that the line above read.
  EXPECT_TRUE(Stack().CheckSockResult(Id_SOCKET_ERROR, {10058, 10053, 10054}));
}

TEST_F(LoopbackTest, NameThatDoesNotResolveRaisesHostNotFound) {
  try {
    // The .invalid domain is reserved and never delegated, so no real host can make this name
    // resolve.
    Stack().ResolveToAddress("no-such-host.invalid");
    FAIL() << "a name under .invalid resolved";
  } catch (const EIdSocketError& e) {
    // Without a reachable name server the resolver can only say "try again".
    ASSERT_TRUE(e.ErrorCode == 11001 || e.ErrorCode == 11002) << e.ErrorCode;
    if (e.ErrorCode == 11001) {
      EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.");
    }
    // The stack keeps the code after raising, so a handler can read it there as well as from the
    // exception.
    EXPECT_EQ(Stack().LastErrorCode(), e.ErrorCode);
  }
}

TEST_F(LoopbackTest, HostNamesResolveBothWays) {
  EXPECT_EQ(Stack().HostToAddress("localhost"), "127.0.0.1");
  EXPECT_FALSE(Stack().AddressToHost("127.0.0.1").empty());

  char own[256] = {};
  // One byte less than the array is offered, so the last zero byte stays and own is terminated
  // even if the name is cut.
  ASSERT_EQ(gethostname(own, sizeof own - 1), 0);
  EXPECT_EQ(Stack().LocalHostName(), own);

  TStringList& first = Stack().LocalAddressList();
  // The count has to be copied before the second call: both calls return the same list object, so
  // first shows the refilled contents afterwards.
  const int count = first.Count();
  TStringList& second = Stack().LocalAddressList();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.Count(), count);  // refilled, not appended to
  ASSERT_GT(count, 0);
  EXPECT_EQ(Stack().FirstLocalAddress(), second[0]);
  EXPECT_TRUE(Stack().IsNumericAddress(second[0]));
}

TEST_F(LoopbackTest, SelectReportsOnlyTheReadySocketsOfEachList) {
  TFd serverA, serverB, serverC;
  const TIdStackSocketHandle a = Track(ConnectTo(listener, serverA));
  const TIdStackSocketHandle b = Track(ConnectTo(listener, serverB));
  const TIdStackSocketHandle c = Track(ConnectTo(listener, serverC));
  SendAll(serverB.Get(), "ping");
  // Once the ping is there: the select below returns as soon as any list
  // has a ready socket, and the writable ones are ready at once.
  TIdSocketHandleList arrived{b};
  ASSERT_EQ(Stack().SockSelect(&arrived, nullptr, nullptr, 10000), 1);

  TIdSocketHandleList read{a, b, c};
  TIdSocketHandleList write{a, c};
  // The lists go in as the sockets to watch and come back holding only the ready ones. The result
  // adds up the lists: b readable plus a and c writable makes 3.
  EXPECT_EQ(Stack().SockSelect(&read, &write, nullptr, 1000), 3);
  EXPECT_EQ(read, TIdSocketHandleList{b});
  EXPECT_EQ(write, (TIdSocketHandleList{a, c}));

  // Nothing to read: a zero time-out polls and returns at once. Timed over
  // many polls, so that one stall of a loaded machine cannot fail it, while
  // a poll that waited even a tenth of a second each would.
  constexpr int kPolls = 50;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kPolls; ++i) {
    // Built anew in each round, because the select empties the list when nothing is ready.
    TIdSocketHandleList idle{a, c};
    ASSERT_EQ(Stack().SockSelect(&idle, nullptr, nullptr, 0), 0);
    ASSERT_TRUE(idle.empty());
  }
  EXPECT_LT(MillisecondsSince(start), kPolls * 100);
}

TEST_F(LoopbackTest, SelectWaitsForItsTimeOut) {
  TFd server;
  const TIdStackSocketHandle s = Track(ConnectTo(listener, server));
  TIdSocketHandleList read{s};
  const Clock::time_point start = Clock::now();
  // 1250 ms is not a whole number of seconds. A wait that dropped the fraction would end after
  // 1000 ms and fail the lower bound of 1240.
  EXPECT_EQ(Stack().SockSelect(&read, nullptr, nullptr, 1250), 0);
  const long long waited = MillisecondsSince(start);
  EXPECT_GE(waited, 1240);
  EXPECT_LT(waited, 2500);
  EXPECT_TRUE(read.empty());
}

TEST_F(LoopbackTest, SelectWithoutLimitReturnsWhenDataArrives) {
  TFd server;
  const TIdStackSocketHandle s = Track(ConnectTo(listener, server));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    SendAll(server.Get(), "late");
  });
  TIdSocketHandleList read{s};
  // A time-out of -2 means no limit, so only the writer's bytes, sent after about 150 ms, can end
  // this wait.
  EXPECT_EQ(Stack().SockSelect(&read, nullptr, nullptr, -2), 1);
  writer.join();
  EXPECT_EQ(read, TIdSocketHandleList{s});
}

TEST_F(LoopbackTest, SelectTakesSixtyFourHandlesAndRefusesSixtyFiveBeforeWaiting) {
  TFd server;
  const TIdStackSocketHandle s = Track(ConnectTo(listener, server));
  // One handle repeated 64 times fills the set without opening 64 connections. Repeats are not
  // merged: each entry counts, so the result is 64.
  TIdSocketHandleList full(64, s);
  EXPECT_EQ(Stack().SockSelect(nullptr, &full, nullptr, 1000), 64);

  // Refused before the wait: far sooner than the time-out.
  TIdSocketHandleList tooMany(65, s);
  const Clock::time_point start = Clock::now();
  try {
    Stack().SockSelect(&tooMany, nullptr, nullptr, 30000);
    FAIL() << "65 handles were accepted";
  } catch (const EIdStackSetSizeExceeded& e) {
    EXPECT_EQ(e.Message(), "Set Size Exceeded.");
  }
  EXPECT_LT(MillisecondsSince(start), 10000);
  // The refusal leaves the caller's list at its full length, unlike a time-out, which would have
  // emptied it.
  EXPECT_EQ(tooMany.size(), 65u);
}

namespace {

// Atomic because the handler changes it on whichever thread the signal interrupts, while the test
// reads it in ordinary code.
std::atomic<int> g_Signals{0};
void CountSignal(int) { ++g_Signals; }

// Runs AWait, a wait that sees nothing, while another thread interrupts it
// with SIGUSR1 (a handler without restart, so the wait really is
// interrupted) every 100 ms, three times at most; checks that a signal came
// and returns how long the wait took in milliseconds.
long long WaitUnderSignals(const std::function<void()>& AWait) {
  struct sigaction action {}, previous{};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  EXPECT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  // Taken on the calling thread, which is the one that waits. pthread_kill aims at this thread; a
  // signal sent to the whole process could land on the interrupter and leave the wait undisturbed.
  const pthread_t waiter = pthread_self();
  g_Signals = 0;
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    for (int i = 0; i < 3 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!done) pthread_kill(waiter, SIGUSR1);
    }
  });
  const Clock::time_point start = Clock::now();
  AWait();
  const long long waited = MillisecondsSince(start);
  done = true;
  // The thread must be finished before the old handler comes back: a SIGUSR1 sent under the
  // default action would end the process. The join also keeps done and waiter alive for as long as
  // the thread uses them.
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  // Without at least one signal the timing would prove nothing about interrupted waits.
  EXPECT_GE(g_Signals.load(), 1);
  return waited;
}

}  // namespace

TEST_F(LoopbackTest, SelectInterruptedBySignalsWaitsOutTheTimeLeft) {
  TFd server;
  const TIdStackSocketHandle s = Track(ConnectTo(listener, server));
  TIdSocketHandleList read{s};
  int result = -1;
  const long long waited = WaitUnderSignals([&] { result = Stack().SockSelect(&read, nullptr, nullptr, 800); });
  EXPECT_EQ(result, 0);
  // The first signal comes after about 100 ms. A select that gave up on it would return far below
  // this bound, and one that reported the interruption as an error would not give 0.
  EXPECT_GE(waited, 790);
  EXPECT_LT(waited, 2000);
}

TEST_F(LoopbackTest, SelectFailureRaisesInsteadOfLookingLikeATimeOut) {
  // Deliberately not tracked: the test closes this handle itself, and TearDown would close it a
  // second time.
  const TIdStackSocketHandle s = Stack().NewSocketHandle(Id_SOCK_STREAM, 0);
  ASSERT_EQ(Stack().SockClose(s), 0);
  TIdSocketHandleList read{s};
  try {
    Stack().SockSelect(&read, nullptr, nullptr, 100);
    FAIL() << "select on a closed handle reported a time-out";
  } catch (const EIdSocketError& e) {
    // 10038 is the Winsock code for a handle that is not a socket.
    EXPECT_EQ(e.ErrorCode, 10038);
  }
}

// --- the wait on one socket ---------------------------------------------------

TEST_F(LoopbackTest, WaitOnOneSocketReportsReadingWritingAndItsTimeOut) {
  TFd server;
  const TIdStackSocketHandle s = Track(ConnectTo(listener, server));
  // With a zero time-out this must be true at the first look, since a new connection has an empty
  // send buffer.
  EXPECT_TRUE(Stack().SockWaitReady(s, swWrite, 0)) << "an idle connection has room to send";
  // A zero time-out just looks. Timed over many looks, so that one stall of
  // a loaded machine cannot fail it, while a look that waited even a tenth
  // of a second each would.
  constexpr int kPolls = 50;
  const Clock::time_point polled = Clock::now();
  for (int i = 0; i < kPolls; ++i) ASSERT_FALSE(Stack().SockWaitReady(s, swRead, 0));
  EXPECT_LT(MillisecondsSince(polled), kPolls * 100);

  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(Stack().SockWaitReady(s, swRead, 300));
  const long long waited = MillisecondsSince(start);
  EXPECT_GE(waited, 290);
  EXPECT_LT(waited, 2000);

  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SendAll(server.Get(), "late");
  });
  EXPECT_TRUE(Stack().SockWaitReady(s, swRead, -2));
  writer.join();
  char buffer[8];
  EXPECT_EQ(Stack().SockRecv(s, buffer, sizeof buffer, 0), 4);

  // The peer's close is readable too: the receive then reads it.
  server.Reset();
  EXPECT_TRUE(Stack().SockWaitReady(s, swRead, 5000));
  EXPECT_EQ(Stack().SockRecv(s, buffer, sizeof buffer, 0), 0);
}

// A connect under way ends in writability, failed or not; the socket error
// then tells which.
TEST_F(LoopbackTest, WaitOnOneSocketSeesTheEndOfAConnectUnderWay) {
  // Both outcomes must end the wait in the same way; only the socket error read afterwards
  // differs, 0 or 10061.
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    const TIdStackSocketHandle s = Track(Stack().NewSocketHandle(Id_SOCK_STREAM, 0));
    uint32_t on = 1;
    ASSERT_EQ(Stack().SockIoctl(s, Id_FIONBIO, on), 0);
    const uint16_t port = refused ? UnusedLoopbackPort() : listener.Port();
    if (Stack().SockConnect(s, Id_PF_INET, "127.0.0.1", port) == Id_SOCKET_ERROR) {
      EXPECT_EQ(Stack().LastStackError(), 10035);
    }
    EXPECT_TRUE(Stack().SockWaitReady(s, swWrite, 5000));
    int32_t code = -1;
    int length = sizeof code;
    ASSERT_EQ(Stack().SockGetOpt(s, Id_SOL_SOCKET, Id_SO_ERROR, &code, length), 0);
    EXPECT_EQ(code, refused ? 10061 : 0);
  }
  // The accepted connection has been waiting in the listener's queue since the first round. The
  // refused one went to another port, so there is exactly one to take.
  TFd server = listener.Accept();
}

TEST_F(LoopbackTest, WaitOnOneSocketInterruptedBySignalsWaitsOutTheTimeLeft) {
  TFd server;
  const TIdStackSocketHandle s = Track(ConnectTo(listener, server));
  // Starts as the opposite of the expected answer, so the check cannot pass unless the wait really
  // assigned its result.
  bool ready = true;
  const long long waited = WaitUnderSignals([&] { ready = Stack().SockWaitReady(s, swRead, 500); });
  EXPECT_FALSE(ready);
  EXPECT_GE(waited, 490);
  EXPECT_LT(waited, 2000);
}

TEST_F(LoopbackTest, WaitOnAHandleThatIsNoSocketRaisesInsteadOfLookingLikeATimeOut) {
  const TIdStackSocketHandle closed = Stack().NewSocketHandle(Id_SOCK_STREAM, 0);
  ASSERT_EQ(Stack().SockClose(closed), 0);
  // Covers a handle that was once valid and one that never was; both must give the same error and
  // not a false result, which a caller would take for a time-out.
  for (const TIdStackSocketHandle s : {closed, Id_INVALID_SOCKET}) {
    // Raised at once: far sooner than the time-out.
    const Clock::time_point start = Clock::now();
    try {
      Stack().SockWaitReady(s, swRead, 30000);
      FAIL() << "a wait on handle " << s << " reported a time-out";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.ErrorCode, 10038);
    }
    EXPECT_LT(MillisecondsSince(start), 10000);
  }
}

// The library's poll call itself, over several entries: each entry says
// what happened to its socket, and the result counts the entries that saw
// anything.
TEST_F(LoopbackTest, LibraryPollReportsEachEntryOnItsOwn) {
  TFd serverA, serverB;
  const TIdStackSocketHandle a = Track(ConnectTo(listener, serverA));
  const TIdStackSocketHandle b = Track(ConnectTo(listener, serverB));
  SendAll(serverB.Get(), "ping");
  // The same socket may stand in several entries, here a for reading and again for writing.
  // revents starts at -1, so the first entry shows that the call also clears entries with nothing
  // to report. The result is 2: b readable and a writable.
  IdWinsock2::TPollFd entries[] = {{a, PIXWS_POLLRDNORM, -1}, {b, PIXWS_POLLRDNORM, -1}, {a, PIXWS_POLLWRNORM, -1}};
  EXPECT_EQ(IdWinsock2::WSAPoll(entries, 3, 1000), 2);
  EXPECT_EQ(entries[0].revents, 0);
  EXPECT_EQ(entries[1].revents, PIXWS_POLLRDNORM);
  EXPECT_EQ(entries[2].revents, PIXWS_POLLWRNORM);

  // More entries than a socket set holds are taken as well.
  std::vector<IdWinsock2::TPollFd> many(100, IdWinsock2::TPollFd{b, PIXWS_POLLRDNORM, 0});
  // The ping is still unread, so all 100 entries are ready at once and a zero time-out is enough.
  EXPECT_EQ(IdWinsock2::WSAPoll(many.data(), static_cast<uint32_t>(many.size()), 0), 100);

  // An empty set of entries is an error, 10022, and not a wait that ends with 0.
  EXPECT_EQ(IdWinsock2::WSAPoll(entries, 0, 0), Id_SOCKET_ERROR);
  EXPECT_EQ(Stack().LastStackError(), 10022);
}

TEST_F(LoopbackTest, ServiceNamesAndNumbers) {
  EXPECT_EQ(Stack().ServiceToPort("http"), 80);
  EXPECT_EQ(Stack().ServiceToPort("www"), 80);  // an alias
  EXPECT_EQ(Stack().ServiceToPort("8081"), 8081);
  // The number is above 65535, the highest port, and still comes back unchanged: the range is not
  // checked here.
  EXPECT_EQ(Stack().ServiceToPort("99999"), 99999);  // a number is taken as it is
  try {
    Stack().ServiceToPort("no-such-service");
    FAIL() << "an unknown service gave a port";
  } catch (const EIdInvalidServiceName& e) {
    EXPECT_EQ(e.Message(), "no-such-service is not a valid service.");
  }

  std::unique_ptr<TStringList> http = Stack().PortToServices(80);
  ASSERT_GE(http->Count(), 1);
  // The official name comes first and the aliases follow, so only the position of "http" is fixed
  // and "www" is searched for.
  EXPECT_EQ((*http)[0], "http");
  EXPECT_NE(http->IndexOf("www"), -1);
  // A port without a known service gives an empty list, whereas an unknown name given to
  // ServiceToPort raises.
  EXPECT_EQ(Stack().PortToServices(65000)->Count(), 0);
}

TEST_F(LoopbackTest, SocketOptionsReachTheSocket) {
  const TIdStackSocketHandle s = Track(Stack().NewSocketHandle(Id_SOCK_STREAM, 0));
  EXPECT_EQ(Stack().SockSetOpt(s, Id_IPPROTO_TCP, Id_TCP_NODELAY, &SockOptTrue, sizeof SockOptTrue), 0);
  int32_t value = 0;
  int length = sizeof value;
  EXPECT_EQ(Stack().SockGetOpt(s, Id_IPPROTO_TCP, Id_TCP_NODELAY, &value, length), 0);
  // Any value other than 0 means on, so the test does not insist on 1.
  EXPECT_NE(value, 0);
  EXPECT_EQ(length, 4);
  // An option number the stack does not know is refused with 10042 and not silently ignored.
  EXPECT_EQ(Stack().SockSetOpt(s, Id_SOL_SOCKET, 0x7777, &SockOptTrue, sizeof SockOptTrue), Id_SOCKET_ERROR);
  EXPECT_EQ(Stack().LastStackError(), 10042);
}

TEST_F(LoopbackTest, OptionsOfEveryKindRoundTripInTheirClassicForm) {
  const TIdStackSocketHandle s = Track(Stack().NewSocketHandle(Id_SOCK_STREAM, 0));
  // The classic form is two 16-bit values, 4 bytes in all, while the POSIX linger structure holds
  // two ints. The stack has to convert both ways, and the length read back must be 4.
  const uint16_t lingerOn[2] = {1, 7};  // on, seconds
  EXPECT_EQ(Stack().SockSetOpt(s, Id_SOL_SOCKET, Id_SO_LINGER, lingerOn, sizeof lingerOn), 0);
  uint16_t lingerRead[2] = {};
  int length = sizeof lingerRead;
  EXPECT_EQ(Stack().SockGetOpt(s, Id_SOL_SOCKET, Id_SO_LINGER, lingerRead, length), 0);
  EXPECT_EQ(lingerRead[0], 1);
  EXPECT_EQ(lingerRead[1], 7);
  EXPECT_EQ(length, 4);

  constexpr int kReceiveTimeout = 0x1006;  // milliseconds
  // Goes in as one 32-bit count of milliseconds. 1500 is a second and a half, so losing the
  // fraction on the way in or out would show.
  const uint32_t timeout = 1500;
  EXPECT_EQ(Stack().SockSetOpt(s, Id_SOL_SOCKET, kReceiveTimeout, &timeout, sizeof timeout), 0);
  uint32_t timeoutRead = 0;
  length = sizeof timeoutRead;
  EXPECT_EQ(Stack().SockGetOpt(s, Id_SOL_SOCKET, kReceiveTimeout, &timeoutRead, length), 0);
  EXPECT_EQ(timeoutRead, 1500u);

  int32_t pending = -1;
  length = sizeof pending;
  EXPECT_EQ(Stack().SockGetOpt(s, Id_SOL_SOCKET, Id_SO_ERROR, &pending, length), 0);
  EXPECT_EQ(pending, 0);

  // A buffer too small for the option's classic form is refused.
  const uint16_t tooShort = 1;
  // Two bytes where linger needs four: refused with 10014, so nothing beyond the caller's buffer
  // is read.
  EXPECT_EQ(Stack().SockSetOpt(s, Id_SOL_SOCKET, Id_SO_LINGER, &tooShort, sizeof tooShort), Id_SOCKET_ERROR);
  EXPECT_EQ(Stack().LastStackError(), 10014);
  // length is both input and output. On the way in it states the room available, and 2 bytes
  // cannot hold the 4-byte error code.
  length = 2;
  EXPECT_EQ(Stack().SockGetOpt(s, Id_SOL_SOCKET, Id_SO_ERROR, &pending, length), Id_SOCKET_ERROR);
  EXPECT_EQ(Stack().LastStackError(), 10014);
}

TEST_F(LoopbackTest, DatagramsCarryTheSendersAddress) {
  const TIdStackSocketHandle receiver = Track(Stack().NewSocketHandle(Id_SOCK_DGRAM, 0));
  ASSERT_EQ(Stack().SockBind(receiver, Id_PF_INET, "127.0.0.1", 0), 0);
  int family, port;
  std::string ip;
  Stack().SockLocalAddr(receiver, family, ip, port);
  const TIdStackSocketHandle sender = Track(Stack().NewSocketHandle(Id_SOCK_DGRAM, 0));
  // Binding the sender explicitly gives it a port before it sends, so the address the receiver
  // reports can be compared with a known number.
  ASSERT_EQ(Stack().SockBind(sender, Id_PF_INET, "127.0.0.1", 0), 0);
  int senderPort;
  Stack().SockLocalAddr(sender, family, ip, senderPort);

  // No second thread is needed: the datagram waits in the receiver's queue until the receive below
  // picks it up.
  EXPECT_EQ(Stack().SockSendTo(sender, "dgram", 5, 0, "127.0.0.1", port), 5);
  char buffer[16];
  std::string fromIP;
  int fromPort = 0;
  EXPECT_EQ(Stack().SockRecvFrom(receiver, buffer, sizeof buffer, 0, fromIP, fromPort), 5);
  EXPECT_EQ(fromIP, "127.0.0.1");
  EXPECT_EQ(fromPort, senderPort);
}

// ---------------------------------------------------------------------------
// Whole-file sender
// ---------------------------------------------------------------------------

namespace {

// A temporary file that exists as long as the object. The destructor body removes the name first
// and the descriptor member closes after it, which POSIX allows for an open file.
class TTempFile {
public:
  TTempFile() {
    // mkstemp writes the chosen name over the X characters, so this must be a writable array, and
    // the path can be copied only after the call.
    char name[] = "/tmp/pixfetch-stack-XXXXXX";
    fd_ = TFd(mkstemp(name));
    path_ = name;
  }
  ~TTempFile() { unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }
  int Fd() const { return fd_.Get(); }

private:
  TFd fd_;
  std::string path_;
};

// Builds repeatable test data: byte 1 is 131, byte 2 is 262 & 255 = 6, byte 977 is (127987 + 1) &
// 255 = 244. The product alone would repeat every 256 bytes; the i / 977 term shifts it, so the
// whole repeats only after 977 * 256 = 250112 bytes and a lost or doubled block shows up.
std::string Pattern(size_t ASize) {
  std::string data(ASize, '\0');
  for (size_t i = 0; i < ASize; ++i) data[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return data;
}

}  // namespace

TEST_F(LoopbackTest, WholeFileSenderSendsTheFileAndReportsItsSize) {
  TTempFile file;
  // The extra 17 bytes leave a partial block at the end, so a sender that handled only full blocks
  // would come up short.
  const std::string content = Pattern(3 * 1024 * 1024 + 17);
  ASSERT_EQ(write(file.Fd(), content.data(), content.size()), static_cast<ssize_t>(content.size()));

  TFd server;
  const TIdStackSocketHandle s = Track(ConnectTo(listener, server));
  // The peer must read while the file is being sent, or the sender would block once the socket
  // buffers are full. launch::async forces a separate thread; a deferred call would not start
  // before get().
  std::future<std::string> received = std::async(std::launch::async, [&] { return ReceiveAll(server.Get()); });
  ASSERT_NE(WholeFileSender, nullptr);
  EXPECT_EQ(WholeFileSender(s, file.Path()), content.size());
  // Ends the stream, which is what lets ReceiveAll finish; without it received.get() would wait
  // forever.
  Stack().SockShutdown(s, Id_SD_Send);
  // Compared inside EXPECT_TRUE so that a mismatch does not print three megabytes of binary data.
  EXPECT_TRUE(received.get() == content);
}

TEST_F(LoopbackTest, WholeFileSenderRaisesOnFailureInsteadOfReportingNothingSent) {
  TTempFile file;
  ASSERT_EQ(write(file.Fd(), "data", 4), 4);
  TFd server;
  const TIdStackSocketHandle s = Track(ConnectTo(listener, server));
  ASSERT_EQ(Stack().SockShutdown(s, Id_SD_Send), 0);
  try {
    WholeFileSender(s, file.Path());
    FAIL() << "sending on a shut-down socket reported success";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode, 10058);
  }
  // The socket is still shut down, yet the error is about the file: it is opened before anything
  // is sent.
  EXPECT_THROW(WholeFileSender(s, file.Path() + ".missing"), EFOpenError);
}

TEST_F(LoopbackTest, WholeFileSenderCountsBeyondFourGigabytes) {
  TTempFile file;
  // The size is 4294971395 bytes. A 32-bit count would wrap around to 4099, the part above four
  // gigabytes.
  const uint64_t size = (uint64_t{1} << 32) + 4096 + 3;  // sparse: costs no disk
  ASSERT_EQ(ftruncate(file.Fd(), static_cast<off_t>(size)), 0);
  TFd server;
  const TIdStackSocketHandle s = Track(ConnectTo(listener, server));
  std::future<uint64_t> received = std::async(std::launch::async, [&] {
    // Static because a megabyte is a lot for a thread's stack; a single reader uses it, so sharing
    // is no concern.
    static char buffer[1 << 20];
    uint64_t total = 0;
    for (;;) {
      const ssize_t n = recv(server.Get(), buffer, sizeof buffer, 0);
      // Stops at the end of the stream and on an error alike; an early error then shows as a total
      // smaller than the file.
      if (n <= 0) return total;
      total += static_cast<uint64_t>(n);
    }
  });
  EXPECT_EQ(WholeFileSender(s, file.Path()), size);
  Stack().SockShutdown(s, Id_SD_Send);
  EXPECT_EQ(received.get(), size);
}

// ---------------------------------------------------------------------------
// The local host name
// ---------------------------------------------------------------------------

namespace {
// A host name query that fills the whole buffer and leaves no terminator.
int UnterminatedHostName(char* AName, int ALength) {
  // Uses the full length it is given, so there is no zero byte for the caller to stop at, and
  // still reports success.
  std::memset(AName, 'x', static_cast<size_t>(ALength));
  return 0;
}
}  // namespace

TEST(LocalHostNameTest, NameIsTerminatedWhateverTheLibraryLeavesInTheBuffer) {
  TTestLoader loader;
  // The loader hands out this function in place of the library's own when that export is looked
  // up, so the stack's query for the host name ends up in it.
  loader.Replacements[PIXWS2_EXPORT_PREFIX "gethostname"] = reinterpret_cast<void*>(&UnterminatedHostName);
  TBindingGuard guard(&loader);
  IdWinsock2::TWSAData data{};
  ASSERT_EQ(IdWinsock2::WSAStartup(IdWinsock2::RequestedVersion, &data), 0);
  TIdStackWindows stack;
  // Exactly 250 characters must come back. A name read up to a terminator would run past what the
  // query wrote.
  EXPECT_EQ(stack.LocalHostName(), std::string(250, 'x'));
}
