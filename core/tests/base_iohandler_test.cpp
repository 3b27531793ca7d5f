// The I/O handler contract, shown on the scripted handler that the
// connection and SOCKS tests drive.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/IdException.h"
#include "core/tests/ScriptedIOHandler.h"
#include "stack/IdStack.h"

namespace {

std::string Receive(TIdIOHandler& AHandler, int32_t ALength, int32_t* VCount = nullptr) {
  std::string buffer(static_cast<size_t>(ALength), '\0');
  const int32_t n = AHandler.ReceiveInto(buffer.data(), ALength);
  if (VCount != nullptr) *VCount = n;
  buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buffer;
}

}  // namespace

TEST(IOHandler, DestroyingAnOpenHandlerClosesItWhileTheComponentStillLives) {
  int live_at_close = -1;
  auto handler = std::make_unique<TScriptedIOHandler>();
  const int live_before = TIdComponent::LiveComponentCount();
  handler->OnCloseChannel = [&] { live_at_close = TIdComponent::LiveComponentCount(); };
  handler->OpenClient("127.0.0.1", 80, "", 0, 0, 0, TimeoutUseDefault, TimeoutForever);
  ASSERT_TRUE(handler->IsOpen());
  handler.reset();
  EXPECT_EQ(live_at_close, live_before);
  EXPECT_EQ(TIdComponent::LiveComponentCount(), live_before - 1);
}

TEST(IOHandler, ClosingAClosedHandlerDoesNothing) {
  TScriptedIOHandler handler;
  int closes = 0;
  handler.OnCloseChannel = [&] { ++closes; };
  EXPECT_FALSE(handler.IsOpen());
  EXPECT_NO_THROW(handler.CloseChannel());
  handler.SetOpen(true);
  handler.CloseChannel();
  handler.CloseChannel();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(handler.IsOpen());
}

TEST(ScriptedIOHandler, PlaysChunksInReceiveSizedPiecesThenTheClose) {
  TScriptedIOHandler io;
  io.SetOpen(true);
  io.QueueReceive("hello");
  io.QueueReceive("world!");
  io.QueueClose();

  EXPECT_TRUE(io.WaitReadable(500));
  EXPECT_EQ(Receive(io, 3), "hel");
  EXPECT_EQ(Receive(io, 100), "lo");  // a receive does not span chunks
  io.ReceiveLimit = 4;
  EXPECT_EQ(Receive(io, 100), "worl");
  EXPECT_EQ(Receive(io, 100), "d!");
  int32_t n = -5;
  EXPECT_EQ(Receive(io, 100, &n), "");
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(io.WaitReadable(TimeoutForever));  // a close is readable
  Receive(io, 100, &n);
  EXPECT_EQ(n, 0);  // and stays closed
  EXPECT_EQ(io.WaitTimeouts, (std::vector<int32_t>{500, TimeoutForever}));
}

TEST(ScriptedIOHandler, TimeoutsFailuresAndSilenceOnCue) {
  ASSERT_EQ(TScriptedIOHandler::kWSAECONNRESET, 10054);
  TScriptedIOHandler io;  // also keeps the socket stack alive
  io.SetOpen(true);
  io.QueueTimeout();
  io.QueueReceive("x");
  io.QueueReceiveFailure(10053);
  io.ScriptEnd = TScriptedIOHandler::seSilence;

  EXPECT_FALSE(io.WaitReadable(10));
  EXPECT_TRUE(io.WaitReadable(10));
  EXPECT_EQ(Receive(io, 8), "x");
  int32_t n = 0;
  Receive(io, 8, &n);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(ActiveStack->LastStackError(), 10053);
  EXPECT_FALSE(io.WaitReadable(10));
  Receive(io, 8, &n);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(ActiveStack->LastStackError(), 10035);
  EXPECT_TRUE(io.ScriptDone());
}

TEST(ScriptedIOHandler, RecordsSendsAndFailsOrRefusesThemOnCue) {
  TScriptedIOHandler io;
  io.SetOpen(true);
  io.SendLimit = 3;
  io.FailSendCall(1, 10058);
  io.RefuseSendCall(2);

  EXPECT_EQ(io.SendFrom("abcdef", 6), 3);
  EXPECT_EQ(io.SendFrom("def", 3), -1);
  EXPECT_EQ(ActiveStack->LastStackError(), 10058);
  EXPECT_EQ(io.SendFrom("def", 3), 0);
  EXPECT_EQ(io.SendFrom("def", 3), 3);
  EXPECT_EQ(io.Sends, (std::vector<std::string>{"abc", "def"}));
  EXPECT_EQ(io.SentText(), "abcdef");
  EXPECT_EQ(io.SendCalls, 4);

  io.CloseChannel();
  EXPECT_EQ(io.SendFrom("z", 1), -1);
  char c;
  EXPECT_EQ(io.ReceiveInto(&c, 1), -1);
}

TEST(ScriptedIOHandler, OpenClientRecordsItsArgumentsAndCanFail) {
  TScriptedIOHandler io;
  io.OnOpenClient = [] { throw EIdSocketError(10061, "refused"); };
  EXPECT_THROW(io.OpenClient("example.org", 1080, "127.0.0.1", 0, 5000, 5010, 250, 900), EIdSocketError);
  EXPECT_FALSE(io.IsOpen());
  EXPECT_EQ(io.LastHost, "example.org");
  EXPECT_EQ(io.LastPort, 1080);
  EXPECT_EQ(io.LastBoundPortLow, 5000);
  EXPECT_EQ(io.LastBoundPortHigh, 5010);
  EXPECT_EQ(io.LastConnectTimeout, 250);
  EXPECT_EQ(io.LastReadTimeout, 900);
  io.OnOpenClient = nullptr;
  io.OpenClient("example.org", 1080, "", 0, 0, 0, 0, 0);
  EXPECT_TRUE(io.IsOpen());
  EXPECT_EQ(io.OpenClientCalls, 2);
}
