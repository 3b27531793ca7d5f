// Connection intercepts: the orders along a chain, rewriting the filtered
// bytes, and the chain link cleared when the inner intercept goes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connection/IdIntercept.h"

namespace {

// The text is taken by pointer and size, so zero bytes inside it survive and the stream's position
// plays no part.
std::string Contents(TMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

// The rewind matters because writing leaves the position at the end, while a filter should start
// at the first byte.
void Fill(TMemoryStream& AStream, const std::string& AText) {
  AStream.Clear();
  AStream.WriteString(AText);
  AStream.SetPosition(0);
}

// Two intercepts A -> B whose handlers log "<name>:<event>".
class InterceptChain : public ::testing::Test {
protected:
  void SetUp() override {
    a = std::make_unique<TIdConnectionIntercept>(nullptr);
    b = std::make_unique<TIdConnectionIntercept>(nullptr);
    // The link takes a raw pointer: the fixture keeps ownership of both intercepts.
    a->SetInnerIntercept(b.get());
    Watch(*a, "A");
    Watch(*b, "B");
  }

  void Watch(TIdConnectionIntercept& AIntercept, const std::string& AName) {
    AIntercept.OnConnect = [this, AName](TObject*) { log.push_back(AName + ":connect"); };
    AIntercept.OnDisconnect = [this, AName](TObject*) { log.push_back(AName + ":disconnect"); };
    AIntercept.OnReceive = [this, AName](TObject*, TMemoryStream& s) {
      // Logging before appending shows the bytes as the previous intercept left them. The seek to
      // the end is needed because a write at position 0 would overwrite the text instead of
      // extending it.
      log.push_back(AName + ":receive " + Contents(s));
      s.Seek(0, TSeekOrigin::soEnd);
      s.WriteString(AName);
    };
    AIntercept.OnSend = [this, AName](TObject*, TMemoryStream& s) {
      log.push_back(AName + ":send " + Contents(s));
      s.Seek(0, TSeekOrigin::soEnd);
      s.WriteString(AName);
    };
  }

  // Members are destroyed in reverse order, so b goes while a still exists and may still be linked
  // to it.
  std::unique_ptr<TIdConnectionIntercept> a, b;
  std::vector<std::string> log;
};

}  // namespace

TEST_F(InterceptChain, AttachRunsOutsideInAndDetachInsideOut) {
  TComponent connection(nullptr);
  a->Attach(&connection);
  EXPECT_EQ(a->AttachedConnection(), &connection);
  EXPECT_EQ(b->AttachedConnection(), &connection);
  a->Detach();
  EXPECT_EQ(a->AttachedConnection(), nullptr);
  EXPECT_EQ(b->AttachedConnection(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"A:connect", "B:connect", "B:disconnect", "A:disconnect"}));
}

TEST_F(InterceptChain, ReceivedBytesAreFilteredInsideOutAndSentBytesOutsideIn) {
  TMemoryStream chunk;
  Fill(chunk, "in");
  a->Inbound(chunk);
  // B runs first and makes "in" into "inB", then A makes that "inBA". The log below holds the same
  // steps as each handler met them.
  EXPECT_EQ(Contents(chunk), "inBA");
  EXPECT_EQ(chunk.Position(), 0);

  Fill(chunk, "out");
  a->Outbound(chunk);
  EXPECT_EQ(Contents(chunk), "outAB");
  EXPECT_EQ(chunk.Position(), 0);

  EXPECT_EQ(log, (std::vector<std::string>{"B:receive in", "A:receive inB", "A:send out", "B:send outA"}));
}

TEST_F(InterceptChain, DestroyingTheInnerInterceptUnlinksIt) {
  // Destroying b has to clear a's link, or the Inbound and Detach calls below would follow a
  // dangling pointer.
  b.reset();
  EXPECT_EQ(a->InnerIntercept(), nullptr);
  TMemoryStream chunk;
  Fill(chunk, "x");
  a->Inbound(chunk);
  a->Detach();
  EXPECT_EQ(log, (std::vector<std::string>{"A:receive x", "A:disconnect"}));
}

TEST_F(InterceptChain, ReplacingTheInnerInterceptStopsWatchingTheOldOne) {
  TIdConnectionIntercept c(nullptr);
  a->SetInnerIntercept(&c);
  // After this, a must still point to c: the end of the old intercept may not clear a link that
  // now belongs to another.
  b.reset();  // no longer linked: must not touch a
  EXPECT_EQ(a->InnerIntercept(), &c);
  a->SetInnerIntercept(nullptr);
  EXPECT_EQ(a->InnerIntercept(), nullptr);
}

TEST(Intercept, HandlersMayEmptyOrReplaceTheBytes) {
  TIdConnectionIntercept drop(nullptr);
  drop.OnReceive = [](TObject*, TMemoryStream& s) { s.SetSize(0); };
  TMemoryStream chunk;
  Fill(chunk, "gone");
  drop.Inbound(chunk);
  EXPECT_EQ(chunk.Size(), 0);

  TIdConnectionIntercept twice(nullptr);
  twice.OnSend = [](TObject*, TMemoryStream& s) {
    // The copy has to be taken before Fill, which clears the same stream.
    const std::string once = Contents(s);
    Fill(s, once + once);
    s.Seek(0, TSeekOrigin::soEnd);  // left at the end: the intercept rewinds
  };
  Fill(chunk, "ab");
  twice.Outbound(chunk);
  EXPECT_EQ(Contents(chunk), "abab");
  EXPECT_EQ(chunk.Position(), 0);
}

TEST(Intercept, WithoutHandlersEverythingPassesUnchanged) {
  TIdConnectionIntercept plain(nullptr);
  EXPECT_TRUE(plain.ClientSide);
  TComponent connection(nullptr);
  plain.Attach(&connection);
  TMemoryStream chunk;
  // The explicit length of 7 keeps the leading zero byte, where a plain C string would end at
  // once. With bytes 0 and 0xff in the data, any treatment as text would show.
  Fill(chunk, std::string("\0\xff data", 7));
  plain.Inbound(chunk);
  plain.Outbound(chunk);
  EXPECT_EQ(Contents(chunk), std::string("\0\xff data", 7));
  plain.Detach();
  EXPECT_EQ(plain.AttachedConnection(), nullptr);
}

TEST(Intercept, DetachWithoutAttachStillReportsTheDisconnect) {
  // A connect that fails before the connection is established still detaches.
  TIdConnectionIntercept intercept(nullptr);
  int disconnects = 0;
  intercept.OnDisconnect = [&](TObject* sender) {
    // The event reports the intercept itself as sender, not a connection; none was ever attached
    // here.
    EXPECT_EQ(sender, &intercept);
    ++disconnects;
  };
  intercept.Detach();
  EXPECT_EQ(disconnects, 1);
}
