// The connection buffers: taking and dropping from the front, the managed
// buffer's hidden consumed prefix and its compaction, and a randomized run
// against a plain deque.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "connection/IdBuffer.h"
#include "core/IdException.h"

namespace {

// Exercises the connection buffers from the outside: bytes are appended at the end, taken or
// discarded from the front, and the drops are compared with what the consumed callback recorded.
// The typed suite runs one contract over both buffer types, then the managed buffer's own tests
// look at its hidden prefix through ConsumedBytes and DataStart. The helpers move the stream
// position: Append leaves it after the new bytes and ReadAllFrom leaves it at the end. The last
// test drives a buffer and a deque with the same operations and compares them as it goes.
struct TConsumedLog {
  std::vector<int64_t> counts;
  // The handler captures this, so the log has to outlive the buffer it is given to; the tests
  // declare the log first for that reason.
  TIdBufferConsumedEvent Handler() {
    return [this](TIdSimpleBuffer*, int64_t ACount) { counts.push_back(ACount); };
  }
};

// WriteBuffer writes at the current position, so the seek to the end comes first. Without it, a
// read or SetPosition made earlier would let the new text overwrite buffered bytes.
void Append(TStream& ABuffer, const std::string& AText) {
  ABuffer.Seek(0, TSeekOrigin::soEnd);
  ABuffer.WriteBuffer(AText.data(), static_cast<int64_t>(AText.size()));
}

// 7 and 26 share no factor, so 26 neighbouring bytes are all different, and i / 26 shifts each
// following row by one letter. Index 0 gives 'A', index 1 'H' and index 26 'B', so the sequence
// repeats only after 676 bytes and a shifted copy shows up in a comparison.
std::string Pattern(size_t ACount) {
  std::string s(ACount, '\0');
  for (size_t i = 0; i < ACount; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 26) % 26);
  return s;
}

// Reads from APosition to the end without consuming anything, so it can check the content between
// drops. APosition must not lie past Size(), as the difference becomes the string's length.
std::string ReadAllFrom(TStream& AStream, int64_t APosition) {
  AStream.SetPosition(APosition);
  std::string out(static_cast<size_t>(AStream.Size() - APosition), '\0');
  if (!out.empty()) AStream.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
  return out;
}

}  // namespace

// Both buffer kinds share the take/drop contract; run it on each.
template <class TBuffer>
class BufferContract : public ::testing::Test {};
using BufferKinds = ::testing::Types<TIdSimpleBuffer, TIdManagedBuffer>;
TYPED_TEST_SUITE(BufferContract, BufferKinds);

TYPED_TEST(BufferContract, TakeAndDiscardFromTheFrontAndNotify) {
  TConsumedLog log;
  TypeParam buffer(log.Handler());
  Append(buffer, "hello, world");

  EXPECT_EQ(buffer.TakeText(5), "hello");
  buffer.Discard(2);
  EXPECT_EQ(buffer.Size(), 5);
  EXPECT_EQ(ReadAllFrom(buffer, 0), "world");
  // Taking zero bytes is valid and still notifies: it is the 0 in the log below, between the 2
  // that was discarded and the final 5.
  EXPECT_EQ(buffer.TakeText(0), "");
  EXPECT_EQ(buffer.TakeText(5), "world");
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(log.counts, (std::vector<int64_t>{5, 2, 0, 5}));
}

TYPED_TEST(BufferContract, TakingMoreThanBufferedRaisesAndChangesNothing) {
  TConsumedLog log;
  TypeParam buffer(log.Handler());
  Append(buffer, "0123456789");
  buffer.Discard(3);
  // The setup discard has put a 3 in the log. Clearing it lets the final check show that the
  // refused calls reported nothing.
  log.counts.clear();

  // Seven bytes are left after the discard, so 8 is the smallest count that is too large. The
  // negative count has to be refused by the same exception.
  for (int64_t bad : {int64_t{8}, int64_t{-1}}) {
    SCOPED_TRACE(bad);
    try {
      buffer.TakeText(bad);
      FAIL() << "TakeText did not raise";
    } catch (const EIdNotEnoughDataInBuffer& e) {
      EXPECT_EQ(e.Message(), "Not enough data in buffer.");
    }
    EXPECT_THROW(buffer.Discard(bad), EIdNotEnoughDataInBuffer);
    // Checked in each round, after both calls have failed, so a partial drop by either one would
    // show as a shorter text.
    EXPECT_EQ(ReadAllFrom(buffer, 0), "3456789");
  }
  EXPECT_TRUE(log.counts.empty());
}

// No handler is given here, so a drop must manage without a callback to call.
TYPED_TEST(BufferContract, WithoutNotificationDropsSilently) {
  TypeParam buffer;
  Append(buffer, "abc");
  EXPECT_EQ(buffer.TakeText(2), "ab");
  EXPECT_EQ(buffer.TakeText(1), "c");
}

TYPED_TEST(BufferContract, PositionFollowsItsByteAcrossADrop) {
  TypeParam buffer;
  Append(buffer, "0123456789");
  // Position 6 stands before the byte '6'. Dropping four bytes moves that byte to index 2, and the
  // position has to go down with it, from 6 to 2.
  buffer.SetPosition(6);
  buffer.Discard(4);
  EXPECT_EQ(buffer.Position(), 2);
  char c = 0;
  buffer.ReadBuffer(&c, 1);
  EXPECT_EQ(c, '6');
  // A position inside the dropped part moves to the new front.
  buffer.SetPosition(1);
  // Position 1 less three dropped bytes would be -2, so it is held at 0.
  buffer.Discard(3);
  EXPECT_EQ(buffer.Position(), 0);
}

TEST(SimpleBuffer, DroppingEverythingReleasesTheMemory) {
  TIdSimpleBuffer buffer;
  Append(buffer, Pattern(1000));
  buffer.Discard(1000);
  EXPECT_EQ(buffer.Size(), 0);
  // The simple buffer gives its block back once nothing is left, which shows as a null Memory().
  // Code that keeps a pointer into it must not use that pointer after such a drop.
  EXPECT_EQ(buffer.Memory(), nullptr);
}

TEST(ManagedBuffer, HidesTheConsumedPrefixWithoutMovingTheRest) {
  TConsumedLog log;
  TIdManagedBuffer buffer(log.Handler());
  Append(buffer, Pattern(100));
  // Taken before the drop so that the address can be compared after it. Nothing is appended in
  // between, which could move the block.
  const char* start = buffer.DataStart();

  buffer.Discard(30);
  EXPECT_EQ(buffer.Size(), 70);
  EXPECT_EQ(buffer.ConsumedBytes(), 30);
  EXPECT_EQ(buffer.DataStart(), start + 30) << "the remaining bytes were moved";
  buffer.SetPosition(0);
  char c = 0;
  buffer.ReadBuffer(&c, 1);
  // The first readable byte is the old index 30: (30 * 7 + 1) % 26 is 3, a 'D'.
  EXPECT_EQ(c, Pattern(100)[30]);
  // Seeks are logical in every origin and never reach the consumed prefix.
  EXPECT_EQ(buffer.Seek(0, TSeekOrigin::soEnd), 70);
  // The position is 70 after the seek to the end, so ten back is 60. The two seeks below aim
  // before the front and stop at 0 instead of entering the 30 hidden bytes.
  EXPECT_EQ(buffer.Seek(-10, TSeekOrigin::soCurrent), 60);
  EXPECT_EQ(buffer.Seek(-5, TSeekOrigin::soBeginning), 0);
  EXPECT_EQ(buffer.Seek(-500, TSeekOrigin::soEnd), 0);
  EXPECT_EQ(ReadAllFrom(buffer, 0), Pattern(100).substr(30));
}

TEST(ManagedBuffer, CompactsWhenTheConsumedPrefixReachesTheThreshold) {
  const std::string data = Pattern(4 * 32768);
  TIdManagedBuffer buffer;
  Append(buffer, data);
  ASSERT_EQ(buffer.CompactThreshold, 32768);

  std::string read;
  std::vector<int> compacted_at;
  // After 32 takes the prefix is 32000, still under 32768. The 33rd brings it to 33000, which
  // triggers the compaction and starts the prefix again from zero, so the same happens at steps 66
  // and 99.
  for (int step = 1; step <= 100; ++step) {
    const int64_t before = buffer.ConsumedBytes();
    read += buffer.TakeText(1000);
    // A take adds 1000 to the prefix unless it compacts, so a smaller value than before marks a
    // compaction.
    if (buffer.ConsumedBytes() < before) compacted_at.push_back(step);
    ASSERT_LT(buffer.ConsumedBytes(), buffer.CompactThreshold);
  }
  EXPECT_EQ(compacted_at, (std::vector<int>{33, 66, 99}));
  EXPECT_EQ(read, data.substr(0, 100000));
  // Three compactions have moved the remaining 31072 bytes forward by now, and they must still
  // follow directly on what was read.
  EXPECT_EQ(ReadAllFrom(buffer, 0), data.substr(100000));
}

TEST(ManagedBuffer, DiscardingEverythingResetsAndReportsTheCount) {
  TConsumedLog log;
  TIdManagedBuffer buffer(log.Handler());
  Append(buffer, Pattern(500));
  buffer.Discard(120);
  // This drop empties the buffer, which resets the hidden prefix as well. The callback still gets
  // 380, the bytes of this call, and not the 500 that leave the block.
  buffer.Discard(380);
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.ConsumedBytes(), 0);
  EXPECT_EQ(buffer.Position(), 0);
  EXPECT_EQ(log.counts, (std::vector<int64_t>{120, 380}));
  // An emptied buffer takes new bytes at its start.
  Append(buffer, "next");
  EXPECT_EQ(buffer.TakeText(4), "next");
}

TEST(ManagedBuffer, EmptyAllAndCompactSendNoNotification) {
  TConsumedLog log;
  TIdManagedBuffer buffer(log.Handler());
  Append(buffer, Pattern(300));
  buffer.Discard(100);
  // Compacting moves the 200 unread bytes to the start of the block. No byte is consumed by that,
  // so the log keeps its single entry of 100.
  buffer.Compact();
  EXPECT_EQ(buffer.ConsumedBytes(), 0);
  EXPECT_EQ(buffer.Size(), 200);
  EXPECT_EQ(ReadAllFrom(buffer, 0), Pattern(300).substr(100));
  // Emptying throws away 200 unread bytes, yet sends no notification, unlike a Discard of the same
  // size.
  buffer.EmptyAll();
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(log.counts, (std::vector<int64_t>{100}));
}

TEST(ManagedBuffer, SetSizeCountsUnconsumedBytes) {
  TIdManagedBuffer buffer;
  Append(buffer, "0123456789");
  buffer.Discard(4);
  // The size counts from the first unread byte, '4', so three bytes are "456". Counting the four
  // hidden bytes as well would leave nothing to read.
  buffer.SetSize(3);
  EXPECT_EQ(ReadAllFrom(buffer, 0), "456");
  buffer.SetSize(5);
  // Growing from 3 to 5 adds zero bytes, not the '7' and '8' that stood there before. The explicit
  // length keeps the two zeros in the expected string, which would otherwise end at the first.
  EXPECT_EQ(ReadAllFrom(buffer, 0), std::string("456\0\0", 5));
}

TEST(ManagedBuffer, WholeContentOperationsSeeOnlyUnconsumedBytes) {
  TIdManagedBuffer buffer;
  Append(buffer, "0123456789");
  buffer.Discard(4);
  TStringStream saved;
  buffer.SaveToStream(saved);
  EXPECT_EQ(saved.DataString(), "456789");

  TStringStream source("abc");
  // Loading replaces the content and the hidden prefix together. A prefix of 4 left in place would
  // hide all of "abc".
  buffer.LoadFromStream(source);
  EXPECT_EQ(buffer.ConsumedBytes(), 0);
  EXPECT_EQ(ReadAllFrom(buffer, 0), "abc");

  // Leaves a hidden prefix of one byte, so that Clear has a prefix to reset and not just a size.
  buffer.Discard(1);
  buffer.Clear();
  EXPECT_EQ(buffer.Size(), 0);
  EXPECT_EQ(buffer.Position(), 0);
  Append(buffer, "z");
  EXPECT_EQ(buffer.TakeText(1), "z");
}

// Random appends, takes, discards, partial reads and compactions checked
// against a deque after every operation.
TEST(ManagedBuffer, RandomizedRunKeepsEveryByteInOrder) {
  // A threshold of 1 makes every drop of at least one byte compact at once, while 32768 lets a
  // long prefix build up. The values between them mix both situations.
  for (int32_t threshold : {1, 7, 100, 32768}) {
    SCOPED_TRACE(threshold);
    // The seed is fixed for each threshold, so a failing run can be repeated exactly.
    std::mt19937 rng(0xB0FFE5u + static_cast<unsigned>(threshold));
    std::deque<char> model;
    int64_t notified = 0;
    int64_t dropped = 0;
    TIdManagedBuffer buffer([&](TIdSimpleBuffer*, int64_t n) { notified += n; }, threshold);
    // Appended bytes count upwards and wrap from 255 to 0, so a lost, doubled or swapped byte
    // breaks the sequence.
    unsigned char next = 0;

    auto front = [&](size_t n) { return std::string(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n)); };

    for (int op = 0; op < 4000; ++op) {
      const int kind = static_cast<int>(rng() % 10);
      const size_t size = model.size();
      if (kind < 3) {
        std::string chunk(rng() % 3000, '\0');
        for (char& c : chunk) c = static_cast<char>(next++);
        Append(buffer, chunk);
        model.insert(model.end(), chunk.begin(), chunk.end());
      } else if (kind < 5) {
        const size_t n = size == 0 ? 0 : rng() % (size + 1);
        ASSERT_EQ(buffer.TakeText(static_cast<int64_t>(n)), front(n));
        model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
        dropped += static_cast<int64_t>(n);
      } else if (kind < 7) {
        // One time in four everything is dropped, so the reset of an emptied buffer is reached
        // often and not just by chance.
        const size_t n = size == 0 ? 0 : (rng() % 4 == 0 ? size : rng() % (size + 1));
        if (n > 0) {
          // Looks at the raw memory before the drop: the unread bytes have to lie in one piece
          // from DataStart, whatever prefix is hidden before them.
          ASSERT_EQ(std::string(buffer.DataStart(), n), front(n));
        }
        buffer.Discard(static_cast<int64_t>(n));
        model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
        dropped += static_cast<int64_t>(n);
      } else if (kind < 8) {
        // One to five bytes more than are buffered. The model is left alone, so the checks at the
        // end of the round confirm that the refused drop changed nothing.
        const int64_t too_many = static_cast<int64_t>(size) + 1 + rng() % 5;
        ASSERT_THROW(buffer.Discard(too_many), EIdNotEnoughDataInBuffer);
      } else if (kind < 9) {
        if (size > 0) {
          const size_t at = rng() % size;
          // at is at most size - 1, so at least one byte remains and n runs from 1 to size - at.
          // With size 10 and at 7, n is 1 to 3 and the read stays inside the buffer.
          const size_t n = 1 + rng() % (size - at);
          buffer.SetPosition(static_cast<int64_t>(at));
          std::string got(n, '\0');
          buffer.ReadBuffer(got.data(), static_cast<int64_t>(n));
          ASSERT_EQ(got, std::string(model.begin() + static_cast<std::ptrdiff_t>(at),
                                     model.begin() + static_cast<std::ptrdiff_t>(at + n)));
        }
      } else if (rng() % 8 == 0) {
        buffer.Compact();
      }
      ASSERT_EQ(buffer.Size(), static_cast<int64_t>(model.size()));
      ASSERT_GE(buffer.ConsumedBytes(), 0);
      // Holds after every operation, since a prefix that reaches the threshold is compacted within
      // the same call.
      ASSERT_LT(buffer.ConsumedBytes(), buffer.CompactThreshold);
      // The callback has to report exactly the bytes taken or discarded. Compactions and refused
      // drops add to neither sum.
      ASSERT_EQ(notified, dropped);
    }
    ASSERT_EQ(ReadAllFrom(buffer, 0), std::string(model.begin(), model.end()));
  }
}
