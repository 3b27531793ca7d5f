// The connect race to a host with several addresses, in a network namespace
// of the test's own (loopback only, a hosts file of its own, nftables rules
// that drop SYNs): which address is kept, after how long, what becomes of
// the attempts that lose, the errors when every attempt fails, names with
// one family only, and the choice of IP version. Each row prints its
// measured time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection/IdIOHandlerSocket.h"
#include "connection/IdTCPClient.h"
#include "connection/tests/NetnsSandbox.h"
#include "connection/tests/TcpTestPeer.h"
#include "core/IdAntiFreezeBase.h"
#include "core/IdException.h"

using Clock = std::chrono::steady_clock;
using tcptest::Fd;

namespace {

// Names with both families and with one family each. The IPv6-only name has
// an address of its own on the namespace's loopback: the system's resolver
// answers an IPv4 query for a "::1" entry with 127.0.0.1.
const char* const kOwnIPv6 = "fd70:6978::1";
const char* const kHosts =
    "::1 dual.test\n"
    "127.0.0.1 dual.test\n"
    "fd70:6978::1 v6only.test\n"
    "127.0.0.1 v4only.test\n";

// Accepts every connection on one address and keeps it open, on a thread
// of its own, until destroyed.
class Acceptor {
public:
  // APort 0: a port of the system's choice, which Port() gives.
  Acceptor(int AFamily, const char* AAddress, int APort) {
    listener_ = Fd(::socket(AFamily, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage storage{};
    socklen_t length;
    if (AFamily == AF_INET6) {
      int one = 1;
      ::setsockopt(listener_.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      auto& a = reinterpret_cast<sockaddr_in6&>(storage);
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(APort));
      ::inet_pton(AF_INET6, AAddress, &a.sin6_addr);
      length = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in&>(storage);
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(APort));
      ::inet_pton(AF_INET, AAddress, &a.sin_addr);
      length = sizeof a;
    }
    if (::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(listener_.Get(), 16) != 0)
      throw std::runtime_error(std::string("cannot listen on ") + AAddress);
    ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = ntohs(AFamily == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                                      : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Acceptor() {
    stop_ = true;
    thread_.join();
  }
  int Port() const { return port_; }
  int Accepted() const { return accepted_; }

private:
  void Serve() {
    std::vector<Fd> connections;
    pollfd p{listener_.Get(), POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 20) != 1) continue;
      Fd connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.Valid()) continue;
      ++accepted_;
      connections.push_back(std::move(connection));
    }
  }

  Fd listener_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
};

// A stagger far longer than any connect on loopback takes, however loaded
// the machine: a race that ends well before it never waited for it.
constexpr int32_t kLongStagger = 10000;

long long MillisecondsSince(Clock::time_point AStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AStart).count();
}

class ConnectRaceTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sandbox_ = nstest::NetnsSandbox::Enter(kHosts, reason_).release();
    if (sandbox_ != nullptr && !sandbox_->AddLoopbackAddress(std::string(kOwnIPv6) + "/128")) {
      reason_ = "the namespace's loopback took no second IPv6 address";
      TearDownTestSuite();
    }
  }
  static void TearDownTestSuite() {
    delete sandbox_;
    sandbox_ = nullptr;
  }

  void SetUp() override {
    if (sandbox_ == nullptr) GTEST_SKIP() << "no network namespace for the race: " << reason_;
    v6_.emplace(AF_INET6, "::1", 0);
    port_ = v6_->Port();
    v4_.emplace(AF_INET, "127.0.0.1", port_);
    own_v6_.emplace(AF_INET6, kOwnIPv6, port_);
    client_.SetIOHandler(&handler_);
    client_.SetPort(port_);
    client_.OnStatus = [this](TObject*, TIdStatus, const std::string& AText) { statuses_.push_back(AText); };
    handler_.OnStatus = client_.OnStatus;
  }
  void TearDown() override {
    if (sandbox_ != nullptr) sandbox_->ClearRules();
    client_.CloseConnection();
  }

  // Connects to AHost within ATimeout ms; the elapsed time in VElapsed and
  // the address kept as the result. A failure passes through.
  std::string Connect(const std::string& AHost, int32_t ATimeout, long long& VElapsed) {
    client_.SetHost(AHost);
    const auto start = Clock::now();
    try {
      client_.OpenConnection(ATimeout);
    } catch (...) {
      VElapsed = MillisecondsSince(start);
      throw;
    }
    VElapsed = MillisecondsSince(start);
    return handler_.SocketHandle()->RemoteIP;
  }

  // One row of the table the test prints.
  static void Report(const char* ARow, long long AElapsed, const std::string& AOutcome) {
    std::printf("race row | %-44s | %5lld ms | %s\n", ARow, AElapsed, AOutcome.c_str());
  }

  static inline nstest::NetnsSandbox* sandbox_ = nullptr;
  static inline std::string reason_;
  std::optional<Acceptor> v6_, v4_, own_v6_;
  int port_ = 0;
  TIdIOHandlerSocket handler_{nullptr};
  TIdTCPClient client_{nullptr};
  std::vector<std::string> statuses_;
};

TEST_F(ConnectRaceTest, BothAnswering_TheSystemsFirstAddressIsKeptAtOnce) {
  handler_.ConnectStagger = kLongStagger;
  long long elapsed = 0;
  EXPECT_EQ(Connect("dual.test", 5000, elapsed), "::1");
  Report("both answer", elapsed, "::1");
  // The second attempt never started: it would have been due after the
  // stagger.
  EXPECT_LT(elapsed, kLongStagger / 2);
  EXPECT_EQ(v4_->Accepted(), 0);
}

TEST_F(ConnectRaceTest, FirstDropsTheSyn_TheSecondIsKeptAfterTheStagger) {
  ASSERT_TRUE(sandbox_->DropSynsTo("::1", port_));
  long long elapsed = 0;
  EXPECT_EQ(Connect("dual.test", 5000, elapsed), "127.0.0.1");
  Report("first address drops the SYN (stagger 250 ms)", elapsed, "127.0.0.1");
  // The stagger, then the second connect (quick on loopback); generous
  // above for a loaded machine.
  EXPECT_GE(elapsed, 245);
  EXPECT_LT(elapsed, 2500);
  // The attempt that lost is closed: nothing is left trying ::1.
  EXPECT_EQ(nstest::NetnsSandbox::SocketsTo(port_, "02"), 0);
  EXPECT_EQ(v6_->Accepted(), 0);
  // One "Connecting to" and one "Connected." for the connection kept.
  EXPECT_EQ(statuses_, (std::vector<std::string>{"Resolving hostname dual.test.", "Connecting to 127.0.0.1.",
                                                 "Connected."}));
}

// Counts its turns.
class TurnCountingHook : public TIdAntiFreezeBase {
public:
  TurnCountingHook() : TIdAntiFreezeBase(nullptr) { IdleTimeOut = 20; }
  void ProcessPending() override { ++Turns; }
  int Turns = 0;
};

TEST_F(ConnectRaceTest, AResponsivenessHookGetsItsTurnsWhileTheRaceWaits) {
  ASSERT_TRUE(sandbox_->DropSynsTo("::1", port_));
  TurnCountingHook hook;
  long long elapsed = 0;
  // Without a time-out of its own, as the hook's connects are.
  EXPECT_EQ(Connect("dual.test", 0, elapsed), "127.0.0.1");
  Report("first address drops the SYN, hook every 20 ms", elapsed, "127.0.0.1");
  EXPECT_GE(hook.Turns, 5);
  EXPECT_GE(elapsed, 245);
  EXPECT_LT(elapsed, 2500);
}

TEST_F(ConnectRaceTest, TheStaggerIsASetting) {
  ASSERT_TRUE(sandbox_->DropSynsTo("::1", port_));
  handler_.ConnectStagger = 60;
  long long elapsed = 0;
  EXPECT_EQ(Connect("dual.test", 5000, elapsed), "127.0.0.1");
  Report("first address drops the SYN (stagger 60 ms)", elapsed, "127.0.0.1");
  EXPECT_GE(elapsed, 55);
  EXPECT_LT(elapsed, 2500);
}

TEST_F(ConnectRaceTest, FirstHasNoRoute_TheSecondStartsAsSoonAsItFails) {
  // The caller's order is kept: the address without a route is tried first.
  handler_.HostAddresses.Add("dual.test", port_, {"2001:db8::1", "127.0.0.1"});
  handler_.ConnectStagger = kLongStagger;
  long long elapsed = 0;
  EXPECT_EQ(Connect("dual.test", 5000, elapsed), "127.0.0.1");
  Report("first address has no route", elapsed, "127.0.0.1");
  EXPECT_LT(elapsed, kLongStagger / 2);
}

TEST_F(ConnectRaceTest, FirstRefuses_TheSecondStartsAsSoonAsItFails) {
  v6_.reset();  // nothing listens on ::1 any more
  handler_.ConnectStagger = kLongStagger;
  long long elapsed = 0;
  EXPECT_EQ(Connect("dual.test", 5000, elapsed), "127.0.0.1");
  Report("first address refuses", elapsed, "127.0.0.1");
  EXPECT_LT(elapsed, kLongStagger / 2);
}

TEST_F(ConnectRaceTest, AllUnreachable_TheTimeOutNamesTheHost) {
  ASSERT_TRUE(sandbox_->DropSynsTo("::1", port_));
  ASSERT_TRUE(sandbox_->DropSynsTo("127.0.0.1", port_));
  long long elapsed = 0;
  try {
    Connect("dual.test", 1000, elapsed);
    FAIL() << "connected through dropped SYNs";
  } catch (const EIdConnectTimeout& e) {
    Report("all addresses drop the SYN (time-out 1000 ms)", elapsed, e.Message());
    EXPECT_EQ(e.Message(), "Connect to dual.test timed out (addresses tried: 2 of 2).");
  }
  EXPECT_GE(elapsed, 990);
  EXPECT_LT(elapsed, 3000);
  EXPECT_FALSE(handler_.IsOpen());
  EXPECT_EQ(nstest::NetnsSandbox::SocketsTo(port_, "02"), 0);
}

TEST_F(ConnectRaceTest, AllRefusing_TheFirstAttemptsErrorNamesTheHost) {
  v6_.reset();
  v4_.reset();
  handler_.ConnectStagger = kLongStagger;
  long long elapsed = 0;
  // With a time-out, as EIdConnectException; without, as the socket error.
  try {
    Connect("dual.test", 1000, elapsed);
    FAIL() << "connected to nothing";
  } catch (const EIdConnectException& e) {
    Report("all addresses refuse (time-out 1000 ms)", elapsed, e.Message());
    EXPECT_EQ(e.Message(), "Could not connect to dual.test (addresses tried: 2): Socket Error # 10061\r\n"
                           "Connection refused.");
  }
  try {
    Connect("dual.test", 0, elapsed);
    FAIL() << "connected to nothing";
  } catch (const EIdSocketError& e) {
    Report("all addresses refuse (no time-out)", elapsed, e.Message());
    EXPECT_EQ(e.ErrorCode, 10061);
    EXPECT_EQ(e.Message(), "Could not connect to dual.test (addresses tried: 2): Socket Error # 10061\r\n"
                           "Connection refused.");
  }
  EXPECT_LT(elapsed, kLongStagger / 2);
}

struct FamilyRow {
  const char* host;
  TIdIPVersion version;
  // The address kept, or the start of the error's message.
  const char* outcome;
};

TEST_F(ConnectRaceTest, NamesOfOneFamilyAndTheChoiceOfIPVersion) {
  const FamilyRow rows[] = {
      {"v6only.test", ivAny, kOwnIPv6},
      {"v4only.test", ivAny, "127.0.0.1"},
      {"dual.test", ivIPv4, "127.0.0.1"},
      {"dual.test", ivIPv6, "::1"},
      {"v6only.test", ivIPv6, kOwnIPv6},
      {"v6only.test", ivIPv4, "Could not resolve host \"v6only.test\""},
      {"v4only.test", ivIPv6, "Could not resolve host \"v4only.test\""},
      {"::1", ivIPv4, "Host \"::1\" has no IPv4 address"},
      {"localhost", ivIPv6, "::1"},
  };
  for (const FamilyRow& row : rows) {
    SCOPED_TRACE(row.host);
    handler_.IPVersion = row.version;
    const std::string label = std::string(row.host) + (row.version == ivIPv4 ? " -4" : row.version == ivIPv6 ? " -6" : "");
    long long elapsed = 0;
    std::string outcome;
    try {
      outcome = Connect(row.host, 2000, elapsed);
      client_.CloseConnection();
    } catch (const EIdSocketError& e) {
      outcome = e.Message();
    }
    Report(label.c_str(), elapsed, outcome.substr(0, outcome.find('\r')));
    EXPECT_EQ(outcome.rfind(row.outcome, 0), 0u) << outcome;
  }
}

TEST_F(ConnectRaceTest, TheBoundAddressChoosesTheFamily) {
  client_.BoundIP = "127.0.0.1";
  long long elapsed = 0;
  EXPECT_EQ(Connect("dual.test", 2000, elapsed), "127.0.0.1");
  client_.CloseConnection();
  client_.BoundIP = "::1";
  EXPECT_EQ(Connect("dual.test", 2000, elapsed), "::1");
  EXPECT_EQ(handler_.SocketHandle()->IP, "::1");
  client_.CloseConnection();
  try {
    Connect("v4only.test", 2000, elapsed);
    FAIL() << "an IPv6 socket reached an IPv4 address";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.Message(), "Host \"v4only.test\" has no address of the family of the bound address ::1");
  }
}

}  // namespace
