// The throttling intercept: the waits it asks for keep the bytes at the
// rate counted from the connection's start, in each direction on its own,
// on a clock the test moves.
#include <gtest/gtest.h>

#include <vector>

#include "connection/IdInterceptThrottler.h"

namespace {

struct FakeTime {
  uint64_t Now = 1000;
  std::vector<uint64_t> Waits;
};

void UseFakeTime(TIdInterceptThrottler& AThrottler, FakeTime& ATime) {
  AThrottler.Clock = [&ATime] { return ATime.Now; };
  AThrottler.Wait = [&ATime](uint64_t AMs) {
    ATime.Waits.push_back(AMs);
    ATime.Now += AMs;
  };
}

void Pass(TIdConnectionIntercept& AIntercept, size_t ABytes, bool AInbound) {
  TMemoryStream bytes;
  const std::string data(ABytes, 'x');
  bytes.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  bytes.SetPosition(0);
  if (AInbound)
    AIntercept.Inbound(bytes);
  else
    AIntercept.Outbound(bytes);
}

TEST(Throttler, WaitsKeepTheReceivedBytesAtTheRate) {
  TIdInterceptThrottler throttler(nullptr);
  FakeTime time;
  UseFakeTime(throttler, time);
  throttler.RecvBytesPerSecond = 10000;
  throttler.Attach(nullptr);
  Pass(throttler, 5000, true);  // due at 500 ms
  time.Now += 100;              // the next chunk comes 100 ms later
  Pass(throttler, 5000, true);  // due at 1000 ms, 600 ms have passed
  time.Now += 2000;             // a slow chunk: nothing to wait for
  Pass(throttler, 1000, true);
  EXPECT_EQ(time.Waits, (std::vector<uint64_t>{500, 400}));
  // Sending is not limited by the receive rate.
  Pass(throttler, 100000, false);
  EXPECT_EQ(time.Waits.size(), 2u);
}

TEST(Throttler, EachDirectionAndEachConnectionCountsOnItsOwn) {
  TIdInterceptThrottler throttler(nullptr);
  FakeTime time;
  UseFakeTime(throttler, time);
  throttler.SendBytesPerSecond = 1000;
  throttler.RecvBytesPerSecond = 2000;
  // Observed by an inner intercept too: the chain goes on.
  TIdConnectionIntercept inner(nullptr);
  int seen = 0;
  inner.OnReceive = [&](TObject*, TMemoryStream&) { ++seen; };
  throttler.SetInnerIntercept(&inner);
  throttler.Attach(nullptr);
  Pass(throttler, 1000, false);  // due at 1000 ms of sending
  Pass(throttler, 1000, true);   // due at 500 ms of receiving, which started with the connection
  EXPECT_EQ(time.Waits, (std::vector<uint64_t>{1000}));
  EXPECT_EQ(seen, 1);
  // A new connection after an idle hour starts at rest.
  time.Now += 3600 * 1000;
  throttler.Detach();
  throttler.Attach(nullptr);
  Pass(throttler, 4000, true);
  EXPECT_EQ(time.Waits, (std::vector<uint64_t>{1000, 2000}));
}

}  // namespace
