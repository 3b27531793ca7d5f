// The buffered connection over a scripted I/O handler: line, byte-count and
// until-close reads, time-outs, the peer's close, buffered and direct
// writes, stream sends, progress events, the intercept and the ASCII filter,
// socket failures, and numeric replies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "connection/IdTCPConnection.h"
#include "core/tests/ErrorText.h"
#include "core/tests/ScriptedIOHandler.h"

namespace {

// Drives TIdTCPConnection over a TScriptedIOHandler: a test queues receives, time-outs, closes or
// failures, calls the connection, and then compares the results with the handler's recorded sends
// and waits. Received bytes pass through the intercept and the ASCII filter into the input buffer,
// where line, count and stream reads take them. Bytes that a failed read did not consume stay
// there for the next one. The fixture starts with an open channel and records status and
// disconnect events in one list. Its connection is declared last and so is destroyed before the
// handler and that list.
class ConnectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    io.SetOpen(true);
    conn.SetIOHandler(&io);
    conn.OnStatus = [this](TObject*, TIdStatus, const std::string& AText) { events.push_back("status " + AText); };
    conn.OnDisconnected = [this](TObject* ASender) {
      EXPECT_EQ(ASender, &conn);
      events.push_back("disconnected");
    };
  }

  // Copies the unread input without consuming it, so a test can see what a failed read left
  // behind. The length is passed, so zero bytes do not cut the copy short.
  std::string Buffered() { return std::string(conn.InBuffer().DataStart(), conn.InBuffer().Size()); }

  std::vector<std::string> events;
  TScriptedIOHandler io;
  TIdTCPConnection conn{nullptr};
};

using errortext::MessageOf;

// --- lines -------------------------------------------------------------------

TEST(ConnectionLines, TerminatorsAndLineEnds) {
  struct Case {
    const char* input;
    const char* terminator;
    std::vector<std::string> lines;
  };
  // With an empty terminator or "\n" a line ends at the line feed and a carriage return just
  // before it is dropped, so "b\r\n" reads as "b". With "\r\n" given, exactly those two bytes are
  // removed, so "abc\r\r\n" keeps one carriage return.
  const Case cases[] = {
      {"abc\r\n", "", {"abc"}},
      {"abc\n", "", {"abc"}},
      {"\r\n", "", {""}},
      {"a\nb\r\nc\n", "\n", {"a", "b", "c"}},
      {"abc\r\n", "\r\n", {"abc"}},
      {"abc\r\r\n", "\r\n", {"abc\r"}},
      {"oneENDtwoEND", "END", {"one", "two"}},
  };
  // Each case gets a fresh handler and connection, so bytes left by one cannot complete a line in
  // the next.
  for (const Case& c : cases) {
    TScriptedIOHandler io;
    io.SetOpen(true);
    io.QueueReceive(c.input);
    TIdTCPConnection conn(nullptr);
    conn.SetIOHandler(&io);
    for (const std::string& expected : c.lines) EXPECT_EQ(conn.ReadLine(c.terminator), expected) << c.input;
  }
}

TEST_F(ConnectionTest, LineSplitAcrossManySmallReceives) {
  io.ReceiveLimit = 1;
  io.QueueReceive("hello world\r\nnext\n");
  EXPECT_EQ(conn.ReadLine(), "hello world");
  EXPECT_EQ(conn.ReadLine(), "next");
  // One byte per receive: 13 for "hello world\r\n" and 5 for "next\n". Any receive beyond 18 would
  // mean that the connection asked for more after the line was complete.
  EXPECT_EQ(io.ReceiveCalls, 18);
}

TEST_F(ConnectionTest, MultiByteTerminatorArrivingInPieces) {
  io.QueueReceive("abcE");
  io.QueueReceive("N");
  io.QueueReceive("Dxyz");
  // No single chunk holds the whole terminator, so the search has to match across the places where
  // chunks meet. What follows it stays buffered.
  EXPECT_EQ(conn.ReadLine("END"), "abc");
  EXPECT_EQ(Buffered(), "xyz");
}

TEST_F(ConnectionTest, MaxLineLengthSplit) {
  conn.MaxLineLength = 10;
  conn.MaxLineAction = maSplit;
  // With a limit of 10, the 25 letters come back as 10, 10 and 5. LastLineSplit tells the caller
  // that the line goes on, and it is cleared again by the piece that ends at the real line end.
  io.QueueReceive(std::string(10, 'a') + std::string(10, 'b') + "ccccc\n");
  EXPECT_EQ(conn.ReadLine(), std::string(10, 'a'));
  EXPECT_TRUE(conn.LastLineSplit);
  EXPECT_EQ(conn.ReadLine(), std::string(10, 'b'));
  EXPECT_TRUE(conn.LastLineSplit);
  EXPECT_EQ(conn.ReadLine(), "ccccc");
  EXPECT_FALSE(conn.LastLineSplit);
}

TEST_F(ConnectionTest, MaxLineLengthException) {
  // MaxLineAction is not set here, so raising is the default action and splitting has to be asked
  // for.
  conn.MaxLineLength = 10;
  io.QueueReceive(std::string(10, 'x') + "\n");
  EXPECT_EQ(conn.ReadLine(), std::string(10, 'x'));  // exactly the limit is accepted

  // More than the limit without a line end raises as soon as it is buffered,
  // without waiting for the rest; the bytes stay buffered.
  io.ScriptEnd = TScriptedIOHandler::seSilence;
  // Eleven bytes are already one over the limit, so no later line end could make this line
  // acceptable.
  io.QueueReceive(std::string(11, 'y'));
  EXPECT_EQ(MessageOf<EIdReadLnMaxLineLengthExceeded>([&] { conn.ReadLine(); }), "Max line length exceeded.");
  EXPECT_EQ(Buffered(), std::string(11, 'y'));
  EXPECT_TRUE(io.ScriptDone());
}

TEST_F(ConnectionTest, MaxLineLengthZeroMeansNoLimit) {
  conn.MaxLineLength = 0;
  const std::string longLine(100000, 'z');
  io.QueueReceive(longLine + "\n");
  EXPECT_EQ(conn.ReadLine(), longLine);
}

TEST_F(ConnectionTest, ReadTimeoutRaisesWithDefaultAndReturnsEmptyWithExplicitTimeout) {
  conn.ReadTimeout = 500;
  io.QueueReceive("par");
  io.QueueTimeout();
  // The default limit raises on expiry, and the recorded wait of 500 shows that ReadTimeout was
  // the value used.
  EXPECT_EQ(MessageOf<EIdReadTimeout>([&] { conn.ReadLine(); }), "Read Timeout");
  EXPECT_EQ(io.WaitTimeouts.back(), 500);

  io.QueueTimeout();
  // An explicit limit returns an empty string instead of raising. A blank line gives the same
  // result, so callers have to look at LastLineTimedOut to tell the two apart.
  EXPECT_EQ(conn.ReadLine(IdLF, 200), "");
  EXPECT_TRUE(conn.LastLineTimedOut);
  EXPECT_EQ(io.WaitTimeouts.back(), 200);

  // The partial line stayed buffered; the connection is still open.
  io.QueueReceive("tial\n");
  EXPECT_EQ(conn.ReadLine(IdLF, 200), "partial");
  EXPECT_FALSE(conn.LastLineTimedOut);
  EXPECT_TRUE(conn.IsConnected());
}

TEST_F(ConnectionTest, ReadTimeoutZeroWaitsWithoutLimit) {
  io.QueueReceive("x\n");
  EXPECT_EQ(conn.ReadLine(), "x");
  // The whole line comes in one receive, so there is exactly one wait, and the setting of 0 has
  // become TimeoutForever.
  EXPECT_EQ(io.WaitTimeouts, std::vector<int32_t>{TimeoutForever});
}

TEST_F(ConnectionTest, ReadNonEmptyLineSkipsBlankLines) {
  io.QueueReceive("\r\n  \r\n\t\n  value  \r\n");
  // Lines of nothing but spaces or tabs count as blank, and the line found is trimmed. The value
  // is the fourth line, within the limit of 5.
  EXPECT_EQ(conn.ReadNonEmptyLine(5), "value");
  io.QueueReceive("\n\n\nlater\n");
  // The limit of 2 runs out among the three blank lines, so the result is empty although "later"
  // would follow.
  EXPECT_EQ(conn.ReadNonEmptyLine(2), "");
}

// --- the peer's close ------------------------------------------------------------

TEST_F(ConnectionTest, PeerCloseWithUnterminatedByteRaisesAndReportsOnce) {
  io.QueueReceive("x");
  io.QueueClose();
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { conn.ReadLine(); }), "Connection Closed Gracefully.");
  EXPECT_EQ(events, (std::vector<std::string>{"status Disconnected.", "disconnected"}));
  EXPECT_EQ(Buffered(), "x");
  EXPECT_FALSE(conn.IsConnected());
  // Reading again raises the same error, but the close has been handled: no further events are
  // added and the channel is not closed twice.
  EXPECT_THROW(conn.ReadLine(), EIdConnClosedGracefully);
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(io.Closes, 1);
}

TEST_F(ConnectionTest, BytesBeforeTheCloseStayReadable) {
  io.QueueReceive("0123456789");
  io.QueueClose();
  char buf[10];
  // The close queued behind the bytes does not matter while the count can be met. The next read,
  // which needs one byte more, is the one that raises.
  conn.ReadBytes(buf, 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { conn.ReadBytes(buf, 1); }), "Connection Closed Gracefully.");
}

TEST_F(ConnectionTest, ShortByteCountAfterCloseRaisesClosedNotNotConnected) {
  io.QueueReceive("abcde");
  io.QueueClose();
  char buf[10];
  // A read that cannot be met consumes nothing, not even the five bytes it could have had.
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { conn.ReadBytes(buf, 10); }), "Connection Closed Gracefully.");
  // The five bytes are still there for a smaller read.
  conn.ReadBytes(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
}

TEST_F(ConnectionTest, CloseOrders) {
  // An orderly close: status, event, status.
  conn.CloseConnection();
  EXPECT_EQ(events, (std::vector<std::string>{"status Disconnecting.", "disconnected", "status Disconnected."}));
  EXPECT_FALSE(io.IsOpen());

  // A detected close: status, then event.
  events.clear();
  io.SetOpen(true);
  // SetOpen reopens the scripted channel and this clears what the connection noted about the last
  // close. Both are needed to start the second half from a live connection.
  conn.ClearConnectionState();
  io.QueueClose();
  conn.PollForClose(false);
  EXPECT_EQ(events, (std::vector<std::string>{"status Disconnected.", "disconnected"}));
  EXPECT_FALSE(conn.IsConnected());
  // The probe only looks: it never waits for a close still on its way.
  EXPECT_EQ(io.WaitTimeouts.back(), 0);
}

TEST_F(ConnectionTest, ReadAllTextAndTakeAvailableText) {
  io.QueueReceive("first ");
  io.QueueReceive("second ");
  io.QueueReceive("third");
  io.QueueClose();
  // Returns after the first chunk instead of waiting for more, while ReadAllText goes on until the
  // peer closes and takes the other two.
  EXPECT_EQ(conn.TakeAvailableText(), "first ");
  EXPECT_EQ(conn.ReadAllText(), "second third");
  EXPECT_FALSE(conn.IsConnected());
}

// --- receive failures ------------------------------------------------------------

TEST_F(ConnectionTest, ResetDuringReceiveRaisesWithTransportOpen) {
  io.QueueReceiveFailure(10054);
  try {
    conn.ReadLine();
    FAIL() << "no error";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode, 10054);
  }
  // After this failure on a receive the channel stays open and closing it is left to the caller.
  // The same code on a send closes it, as the buffered write test further down shows.
  EXPECT_TRUE(io.IsOpen());
}

TEST_F(ConnectionTest, AbortDuringReceiveClosesAndRaisesOnlyWhenNothingIsBuffered) {
  io.QueueReceiveFailure(10053);
  try {
    conn.ReadLine();
    FAIL() << "no error";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode, 10053);
  }
  // Unlike 10054, this code closes the channel at once. With nothing buffered the caller sees the
  // socket error itself.
  EXPECT_FALSE(io.IsOpen());

  TScriptedIOHandler io2;
  io2.SetOpen(true);
  io2.QueueReceive("ab");
  io2.QueueReceiveFailure(10053);
  conn.SetIOHandler(&io2);
  conn.ClearConnectionState();
  // With "ab" already buffered the same failure is treated as a close: the read raises the closed
  // error and the two bytes can still be read afterwards.
  EXPECT_THROW(conn.ReadLine(), EIdConnClosedGracefully);
  char buf[2];
  conn.ReadBytes(buf, 2);
  EXPECT_EQ(std::string(buf, 2), "ab");
  // conn belongs to the fixture and outlives the local io2, so it has to let go of it before the
  // test body ends.
  conn.SetIOHandler(nullptr);
}

// --- streams -----------------------------------------------------------------------

std::string Pattern(size_t ACount) {
  std::string s(ACount, '\0');
  for (size_t i = 0; i < ACount; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST_F(ConnectionTest, ReceiveStreamUntilCloseTakesEverythingAndTruncates) {
  // 98311 bytes, chosen so that the last part does not fill a 32768-byte piece. A remainder of 7
  // must be written as well when the close comes.
  const std::string data = Pattern(3 * 32768 + 7);
  io.QueueReceive(data);
  io.QueueClose();
  // The stream starts out longer than the transfer, so the old '#' tail has to be cut off at the
  // position where the received bytes end.
  TStringStream stream(std::string(200000, '#'));
  conn.ReceiveStream(stream, -1, true);
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(stream.Size(), stream.Position());
  EXPECT_EQ(stream.DataString(), data);
}

TEST_F(ConnectionTest, ReceiveStreamWithCountStopsAtTheCount) {
  io.QueueReceive("0123456789tail\n");
  TStringStream stream;
  conn.ReceiveStream(stream, 10, false);
  EXPECT_EQ(stream.DataString(), "0123456789");
  // All 15 bytes may arrive in one receive, but the stream takes ten of them. The rest stays in
  // the input buffer for the next read.
  EXPECT_EQ(conn.ReadLine(), "tail");
}

TEST_F(ConnectionTest, ReceiveStreamWithCountRaisesWhenThePeerClosesEarly) {
  io.QueueReceive(std::string(20, 'q'));
  io.QueueClose();
  TStringStream stream;
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { conn.ReceiveStream(stream, 50, false); }),
            "Connection Closed Gracefully.");
  // After 20 of 50 bytes the stream has to end where the writing stopped, with no space left over
  // for the 30 that did not come.
  EXPECT_EQ(stream.Size(), stream.Position());
}

TEST_F(ConnectionTest, ReceiveStreamWithCountRaisesWhenTheCloseWasSeenBeforehand) {
  // The close arrives with the first bytes of the body and is noticed
  // before the body is read: the count still is not met, which is an error,
  // not a short body.
  io.QueueReceive("head\n" + std::string(20, 'q'));
  io.QueueClose();
  EXPECT_EQ(conn.ReadLine(), "head");
  // ReadLine's receive brought in the 20 body bytes too, so a single poll is enough to meet the
  // close.
  conn.PollForClose(false);
  ASSERT_FALSE(conn.IsConnected());
  TStringStream stream;
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { conn.ReceiveStream(stream, 50, false); }),
            "Connection Closed Gracefully.");
  EXPECT_EQ(stream.DataString(), std::string(20, 'q'));

  // Until the close, the same situation is the normal end.
  TScriptedIOHandler io2;
  io2.SetOpen(true);
  io2.QueueReceive(std::string(7, 'r'));
  io2.QueueClose();
  conn.SetIOHandler(&io2);
  conn.ClearConnectionState();
  conn.PollForClose(false);
  // Nothing has been read on io2 yet, so the first poll takes the seven bytes into the buffer and
  // the second one finds the close.
  conn.PollForClose(false);
  ASSERT_FALSE(conn.IsConnected());
  TStringStream all;
  conn.ReceiveStream(all, -1, true);
  EXPECT_EQ(all.DataString(), std::string(7, 'r'));
  conn.SetIOHandler(nullptr);
}

TEST_F(ConnectionTest, ReceiveStreamZeroTruncatesAtPosition) {
  TStringStream stream("abcdef");
  stream.SetPosition(3);
  // A count of 0 means no bytes, not until the close: nothing is received, and the stream is still
  // cut at its position, from "abcdef" to "abc".
  conn.ReceiveStream(stream, 0, false);
  EXPECT_EQ(stream.DataString(), "abc");
  EXPECT_EQ(io.ReceiveCalls, 0);
}

TEST_F(ConnectionTest, ReceiveStreamReadsTheCountFirstWhenAskedTo) {
  // The count is four bytes with the highest first, so 00 00 00 05 is 5. The explicit length of 4
  // is needed because the text starts with a zero byte.
  io.QueueReceive(std::string("\x00\x00\x00\x05", 4) + "hellorest\n");
  TStringStream stream;
  conn.ReceiveStream(stream);
  EXPECT_EQ(stream.DataString(), "hello");
  EXPECT_EQ(conn.ReadLine(), "rest");
}

TEST_F(ConnectionTest, PeerCountDoesNotMakeTheStreamAllocateAhead) {
  // The peer announces 2 GiB and sends ten bytes.
  io.QueueReceive(std::string("\x80\x00\x00\x00", 4) + "0123456789");
  io.QueueClose();
  TMemoryStream stream;
  EXPECT_THROW(conn.ReceiveStream(stream), EIdConnClosedGracefully);
  EXPECT_EQ(stream.Size(), 10);
  // The count comes from the peer, so the space reserved for it is limited. 2 << 20 is 2097152
  // bytes, far below the 2147483648 announced, and the stream grows as data really arrives.
  EXPECT_LE(stream.Capacity(), 2 << 20);
}

TEST_F(ConnectionTest, ReceiveProgressIsReportedAsBytesAreConsumed) {
  std::vector<int64_t> totals;
  int begins = 0, ends = 0;
  int64_t announced = -1;
  conn.OnWorkBegin = [&](TObject*, TWorkMode AMode, int64_t AMax) {
    EXPECT_EQ(AMode, wmReceive);
    announced = AMax;
    ++begins;
  };
  conn.OnWork = [&](TObject*, TWorkMode, int64_t ACount) { totals.push_back(ACount); };
  conn.OnWorkEnd = [&](TObject*, TWorkMode) { ++ends; };
  // The 1000 bytes arrive as 300, 300, 300 and 100, so progress can be reported on the way and not
  // just at the end.
  io.ReceiveLimit = 300;
  io.QueueReceive(Pattern(1000));
  TStringStream stream;
  conn.ReceiveStream(stream, 1000, false);
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(announced, 1000);
  ASSERT_FALSE(totals.empty());
  EXPECT_EQ(totals.back(), 1000);
  // The counts are running totals. Strictly rising values mean that no event repeats the one
  // before it, and the number of events is left open.
  for (size_t i = 1; i < totals.size(); ++i) EXPECT_GT(totals[i], totals[i - 1]);
}

TEST_F(ConnectionTest, ReceiveProgressUntilCloseCountsTheBytesBeforeTheClose) {
  // Bytes that arrive together with the close, before a whole receive block
  // is buffered, are part of the transfer and of its progress.
  std::vector<int64_t> totals;
  conn.OnWork = [&](TObject*, TWorkMode, int64_t ACount) { totals.push_back(ACount); };
  io.QueueReceive(Pattern(100));
  io.QueueClose();
  TStringStream stream;
  conn.ReceiveStream(stream, -1, true);
  EXPECT_EQ(stream.DataString(), Pattern(100));
  ASSERT_FALSE(totals.empty());
  EXPECT_EQ(totals.back(), 100);
}

// --- writing -------------------------------------------------------------------------

TEST_F(ConnectionTest, BufferedWritesGoOutInOneSend) {
  // -1 sets no threshold, so nothing is sent until EndBufferedWrite, which then sends all three
  // lines together.
  conn.BeginBufferedWrite(-1);
  conn.WriteLine("GET / HTTP/1.0");
  conn.WriteLine("Host: x");
  conn.WriteLine("");
  EXPECT_TRUE(io.Sends.empty());
  conn.EndBufferedWrite();
  EXPECT_EQ(io.Sends, std::vector<std::string>{"GET / HTTP/1.0\r\nHost: x\r\n\r\n"});
  EXPECT_EQ(conn.PendingWrites(), nullptr);
}

TEST_F(ConnectionTest, BufferedWriteThresholdFlushesExactlyTheThreshold) {
  conn.BeginBufferedWrite(100);
  const std::string data = Pattern(350);
  conn.WriteText(data);
  ASSERT_EQ(io.Sends.size(), 1u);
  EXPECT_EQ(io.Sends[0], data.substr(0, 100));
  // One write of 350 triggers a single flush of 100. The other 250 stay pending, although they are
  // above the threshold too, and go out when buffering ends.
  EXPECT_EQ(conn.PendingWrites()->Size(), 250);
  conn.EndBufferedWrite();
  ASSERT_EQ(io.Sends.size(), 2u);
  EXPECT_EQ(io.Sends[1], data.substr(100));
}

TEST_F(ConnectionTest, EndBufferedWriteTurnsBufferingOffEvenWhenTheSendFails) {
  // Makes the first send fail. With no threshold, that is the send made by EndBufferedWrite.
  io.FailSendCall(0, 10054);
  conn.BeginBufferedWrite(-1);
  conn.WriteLine("lost");
  try {
    conn.EndBufferedWrite();
    FAIL() << "no error";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode, 10054);
  }
  // The pending block is gone although its bytes were not sent. Later writes go out directly
  // instead of being added to the failed ones.
  EXPECT_EQ(conn.PendingWrites(), nullptr);
  // A reset while sending closes the transport.
  EXPECT_FALSE(io.IsOpen());
}

TEST_F(ConnectionTest, OtherSendFailureLeavesTheTransportOpen) {
  io.FailSendCall(0, 10055);
  try {
    conn.WriteLine("x");
    FAIL() << "no error";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode, 10055);
  }
  // Only the error code differs from the test above: 10055 on a send raises in the same way but
  // does not close the channel.
  EXPECT_TRUE(io.IsOpen());
}

TEST_F(ConnectionTest, PartialSendsDeliverEveryByte) {
  io.SendLimit = 7;
  const std::string data = Pattern(100);
  conn.WriteText(data);
  EXPECT_EQ(io.SentText(), data);
  // At 7 bytes per call, 100 bytes take 14 full sends and one of 2, so the connection has to go on
  // from where each partial send stopped.
  EXPECT_EQ(io.Sends.size(), 15u);
}

TEST_F(ConnectionTest, WriteWhenNotConnectedRaises) {
  // A closed channel counts as closed; no channel at all as never connected.
  io.SetOpen(false);
  EXPECT_EQ(MessageOf<EIdConnClosedGracefully>([&] { conn.WriteLine("x"); }), "Connection Closed Gracefully.");
  conn.SetIOHandler(nullptr);
  EXPECT_EQ(MessageOf<EIdNotConnected>([&] { conn.WriteLine("x"); }), "Not Connected");
}

TEST_F(ConnectionTest, IntegersTravelInNetworkOrder) {
  conn.WriteInt32(0x01020304, true);
  EXPECT_EQ(io.SentText(), std::string("\x01\x02\x03\x04", 4));
  io.QueueReceive(std::string("\xFF\xFF\xFF\xFE", 4));
  // FF FF FF FE is read with the highest byte first and as a signed number, which gives -2.
  EXPECT_EQ(conn.ReadInt32(true), -2);
}

TEST_F(ConnectionTest, SendStreamSendsTheAskedRange) {
  TStringStream stream(Pattern(40));
  stream.SetPosition(5);
  // Sends from the current position, so the range is the bytes 5 to 14 of the stream.
  conn.SendStream(stream, false, false, 10);
  EXPECT_EQ(io.SentText(), Pattern(40).substr(5, 10));
}

TEST_F(ConnectionTest, SendStreamWithByteCountAndSlices) {
  conn.SendBufferSize = 16;
  TStringStream stream(Pattern(40));
  stream.SetPosition(30);
  // Here the stream is sent from its start although it stands at 30, and a size of 0 covers all of
  // it. The length 40, hex 28, goes out first as four bytes, followed by slices of 16, 16 and 8,
  // which makes four sends.
  conn.SendStream(stream, true, true, 0);
  ASSERT_EQ(io.Sends.size(), 4u);
  EXPECT_EQ(io.Sends[0], std::string("\x00\x00\x00\x28", 4));
  EXPECT_EQ(io.SentText().substr(4), Pattern(40));
}

TEST_F(ConnectionTest, SendStreamStopsWhenTheSourceEndsEarly) {
  TStringStream stream(Pattern(20));
  // The caller asks for 30 bytes from a stream of 20. The shortage comes to light when the source
  // runs dry, so 20 bytes are already out when the error is raised.
  EXPECT_EQ(MessageOf<EIdNoDataToRead>([&] { conn.SendStream(stream, true, false, 30); }), "No data to read.");
  // Only the bytes that existed went out, nothing made up after them.
  EXPECT_EQ(io.SentText(), Pattern(20));
}

TEST_F(ConnectionTest, SendProgressCoversTheStream) {
  std::vector<int64_t> totals;
  int64_t announced = -1;
  int ends = 0;
  conn.SendBufferSize = 300;
  conn.OnWorkBegin = [&](TObject*, TWorkMode AMode, int64_t AMax) {
    EXPECT_EQ(AMode, wmSend);
    announced = AMax;
  };
  conn.OnWork = [&](TObject*, TWorkMode, int64_t ACount) { totals.push_back(ACount); };
  conn.OnWorkEnd = [&](TObject*, TWorkMode) { ++ends; };
  TStringStream stream(Pattern(1000));
  conn.SendStream(stream);
  EXPECT_EQ(announced, 1000);
  // One event per slice of 300 with the running total; the last slice holds the remaining 100.
  EXPECT_EQ(totals, (std::vector<int64_t>{300, 600, 900, 1000}));
  EXPECT_EQ(ends, 1);
}

TEST_F(ConnectionTest, SendFileMissingAndPresent) {
  EXPECT_EQ(MessageOf<EIdFileNotFound>([&] { conn.SendFile("/nonexistent/pixfetch-file"); }),
            "File \"/nonexistent/pixfetch-file\" not found");
  // The missing file is noticed before anything is written, so the peer gets no part of a message.
  EXPECT_TRUE(io.Sends.empty());

  // Named after this process: another run of the suite may use the same folder.
  const std::string name = testing::TempDir() + "pixfetch_sendfile-" + std::to_string(::getpid()) + ".bin";
  {
    // The inner block destroys the file stream before SendFile opens the same name, so all 5000
    // bytes are in place by then.
    TFileStream f(name, fmCreate);
    f.WriteString(Pattern(5000));
  }
  // Not a socket handler, so the file goes through the stream path.
  EXPECT_EQ(conn.SendFile(name), 5000);
  EXPECT_EQ(io.SentText(), Pattern(5000));
  std::remove(name.c_str());
}

// --- filters -------------------------------------------------------------------------

TEST_F(ConnectionTest, ASCIIFilterClearsBitSevenOfEveryByte) {
  conn.ASCIIFilter = true;
  // Clearing the top bit turns C1 into 41, 'A', and FF into 7F; E4 in the next chunk becomes 64,
  // 'd'. The literal is split because the letters b and c are hex digits and would otherwise be
  // read as part of the escape.
  io.QueueReceive("\xC1" "bc\xFF");
  io.QueueReceive("\xE4\n");
  EXPECT_EQ(conn.ReadLine(), "Abc\x7F" "d");
}

TEST_F(ConnectionTest, InterceptRunsBeforeTheASCIIFilterAndMayChangeSizes) {
  TIdConnectionIntercept intercept(nullptr);
  int receives = 0;
  intercept.OnReceive = [&](TObject*, TMemoryStream& AStream) {
    // Swallow the first chunk entirely; mark the first byte of the others.
    if (receives++ == 0) {
      // An intercept may leave nothing of a chunk. The connection must not take the empty result
      // for a close or an end, but has to receive again.
      AStream.SetSize(0);
      return;
    }
    // The mark has its top bit set. The line below reads "Ayz", so the filter must have run after
    // the intercept; in the other order the C1 byte would come through unchanged.
    static_cast<char*>(AStream.Memory())[0] = '\xC1';
  };
  intercept.OnSend = [](TObject*, TMemoryStream& AStream) {
    std::string s(static_cast<char*>(AStream.Memory()), AStream.Size());
    // Empties the stream before the doubled text is written, so "ping" becomes "pingping" and not
    // three copies.
    AStream.SetSize(0);
    AStream.WriteString(s + s);
  };
  conn.SetIntercept(&intercept);
  conn.ASCIIFilter = true;
  io.QueueReceive("swallowed");
  io.QueueReceive("xyz\n");
  EXPECT_EQ(conn.ReadLine(), "Ayz");

  // The send loop has to count the eight bytes the intercept produced, as 3, 3 and 2, and not the
  // four the caller passed in.
  io.SendLimit = 3;
  const std::string original = "ping";
  conn.WriteText(original);
  EXPECT_EQ(io.SentText(), "pingping");
  // The intercept works on a copy, so the caller's string stays as it was.
  EXPECT_EQ(original, "ping");

  // Closing the transport detaches the intercept before the channel closes.
  bool detachedWhileOpen = false;
  intercept.OnDisconnect = [&](TObject*) { detachedWhileOpen = io.IsOpen(); };
  conn.CloseTransport();
  // An intercept can therefore still use the open channel from its OnDisconnect.
  EXPECT_TRUE(detachedWhileOpen);
  EXPECT_FALSE(io.IsOpen());
}

// Tells, for each receive, whether it was handed the address right after the
// input buffer's last byte, so the bytes arrive where they stay.
class TTargetCheckingIO : public TScriptedIOHandler {
public:
  // The address is compared before the base call, while Size() does not yet count the bytes about
  // to arrive. DataStart() + Size() is then the first free byte after the unread input.
  int32_t ReceiveInto(void* ABuffer, int32_t ALength) override {
    TIdManagedBuffer& in = Connection->InBuffer();
    InPlace.push_back(ABuffer == in.DataStart() + in.Size());
    return TScriptedIOHandler::ReceiveInto(ABuffer, ALength);
  }
  // Not owned, and used without a null check, so it has to be set before the first receive.
  TIdTCPConnection* Connection = nullptr;
  std::vector<bool> InPlace;
};

TEST(ConnectionReceive, BytesGoStraightIntoTheInputBufferUnlessAnInterceptMustSeeThem) {
  TTargetCheckingIO io;
  TIdTCPConnection conn(nullptr);
  io.Connection = &conn;
  io.SetOpen(true);
  conn.SetIOHandler(&io);
  io.QueueReceive("first ");
  io.QueueReceive("second\n");
  EXPECT_EQ(conn.ReadLine(), "first second");
  EXPECT_EQ(io.InPlace, (std::vector<bool>{true, true}));

  // An intercept is handed exactly the bytes of one receive.
  TIdConnectionIntercept intercept(nullptr);
  std::vector<std::string> seen;
  intercept.OnReceive = [&](TObject*, TMemoryStream& AStream) {
    seen.emplace_back(static_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
  };
  conn.SetIntercept(&intercept);
  io.InPlace.clear();
  io.QueueReceive("abc");
  io.QueueReceive("de\n");
  EXPECT_EQ(conn.ReadLine(), "abcde");
  EXPECT_EQ(seen, (std::vector<std::string>{"abc", "de\n"}));
  // With an intercept the bytes arrive in separate memory and are appended afterwards, so that it
  // sees one receive by itself and not the earlier input.
  EXPECT_EQ(io.InPlace, (std::vector<bool>{false, false}));
  // The intercept is declared after conn and is destroyed before it, so it is taken off while both
  // still exist.
  conn.SetIntercept(nullptr);
  conn.SetIOHandler(nullptr);
}

// An intercept that lets go of the connection while it runs still has the
// bytes it was handed buffered, and the next receive goes straight in.
TEST_F(ConnectionTest, AnInterceptThatLetsGoWhileItRunsKeepsItsChunk) {
  // Leaves the input buffer memory whose old bytes the chunk must not be
  // confused with.
  io.QueueReceive(std::string(4000, 'x') + "\n");
  EXPECT_EQ(conn.ReadLine(), std::string(4000, 'x'));
  TIdConnectionIntercept intercept(nullptr);
  // Removes the intercept from inside its own callback. The connection has to finish this chunk
  // without relying on its intercept still being set, and the second chunk no longer passes
  // through it.
  intercept.OnReceive = [&](TObject*, TMemoryStream&) { conn.SetIntercept(nullptr); };
  conn.SetIntercept(&intercept);
  io.QueueReceive("seen ");
  io.QueueReceive("then in place\n");
  EXPECT_EQ(conn.ReadLine(), "seen then in place");
  EXPECT_EQ(conn.Intercept(), nullptr);
}

TEST_F(ConnectionTest, ReceiveStreamReservesAMemoryStreamInsteadOfZeroFillingIt) {
  io.QueueReceive(std::string(1000, 'a'));
  io.QueueReceive(std::string(2000, 'b'));
  TMemoryStream stream;
  stream.WriteString("kept");
  int64_t sizeAtStart = -1;
  // OnWorkBegin fires before the first byte is written, which makes it the moment to see whether
  // the stream was resized ahead of its data.
  conn.OnWorkBegin = [&](TObject*, TWorkMode, int64_t) { sizeAtStart = stream.Size(); };
  conn.ReceiveStream(stream, 3000, false);
  EXPECT_EQ(sizeAtStart, 4) << "the stream was resized before its bytes came";
  // Space for the 4 existing and 3000 expected bytes is reserved in advance, so writing does not
  // have to move the block. Only the capacity grows early; the size follows the bytes.
  EXPECT_GE(stream.Capacity(), 3004);
  ASSERT_EQ(stream.Size(), 3004);
  EXPECT_EQ(std::string(static_cast<const char*>(stream.Memory()), 4), "kept");
  EXPECT_EQ(static_cast<const char*>(stream.Memory())[3003], 'b');
}

// --- numeric replies ---------------------------------------------------------------

TEST_F(ConnectionTest, AwaitReplyReadsMultiLineReplies) {
  io.QueueReceive("\r\n250-first\r\n250-second\r\n250 last\r\n220 ready\r\n");
  // An empty list accepts any code. The blank line before the reply is skipped, a '-' after the
  // code announces more lines, and "250 last" with a space ends the reply.
  EXPECT_EQ(conn.AwaitReply({}), 250);
  // The stored text has the code and the character after it removed from each line.
  EXPECT_EQ(conn.LastReply().Text().Text(), "first\r\nsecond\r\nlast\r\n");
  EXPECT_EQ(conn.AwaitReply({220}), 220);
  EXPECT_EQ(conn.LastReply().Text().Text(), "ready\r\n");
}

TEST_F(ConnectionTest, ContinuationEndsAtAShortLine) {
  io.QueueReceive("250-a\r\n25\r\nnext\r\n");
  // "25" is too short to hold a code and a separator, so it ends the reply instead of being waited
  // past. It adds an empty second line and leaves "next" unread.
  conn.ReadReply();
  EXPECT_EQ(conn.LastReply().NumericCode(), 250);
  ASSERT_EQ(conn.LastReply().Text().Count(), 2);
  EXPECT_EQ(conn.LastReply().Text()[1], "");
  EXPECT_EQ(conn.ReadLine(), "next");
}

TEST_F(ConnectionTest, UnexpectedReplyCodeRaisesWithTheReplyText) {
  io.QueueReceive("500-bad\r\n500 command\r\n");
  try {
    // 500 is not among the accepted codes, so the call raises, but only after the whole reply is
    // read. No part of it is left to be taken for the next answer.
    conn.SendCommand("NOOP", {200, 250});
    FAIL() << "no error";
  } catch (const EIdProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyCode, 500);
    EXPECT_EQ(e.Message(), "bad\r\ncommand\r\n");
  }
  EXPECT_EQ(io.SentText(), "NOOP\r\n");
  // The reply is stored before the error is raised, which is why RaiseReplyError can use the same
  // text again for another exception class.
  EXPECT_EQ(conn.LastReply().NumericCode(), 500);
  EXPECT_EQ(MessageOf<EIdConnectException>(
                [&] { conn.RaiseReplyError(IdExceptionClass<EIdConnectException>()); }),
            "bad\r\ncommand\r\n");
}

TEST_F(ConnectionTest, ReadErrorLeavesThePreviousReply) {
  io.QueueReceive("220 ready\r\n250-partial\r\n");
  io.QueueClose();
  conn.ReadReply();
  EXPECT_THROW(conn.ReadReply(), EIdConnClosedGracefully);
  // The second reply breaks off after its first line. Its 250 must not replace the stored 220, so
  // a reply is stored only when it is complete.
  EXPECT_EQ(conn.LastReply().NumericCode(), 220);
}

}  // namespace
