// The SOCKS 4, 4A and 5 exchanges against a scripted proxy: the exact bytes
// of every request, the judgement of every reply code, replies that arrive in
// pieces or not at all, and the stream left to the destination afterwards.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "core/tests/ErrorText.h"
#include "core/tests/ScriptedIOHandler.h"
#include "platform/Classes.h"
#include "proxy/IdSocks.h"

namespace {

// Takes ints so that protocol values above 127 can be written as they are; each is cut to one
// byte, so 255 becomes 0xFF. Zero bytes are kept, which a string made from a plain C literal would
// lose.
std::string Bytes(std::initializer_list<int> AValues) {
  std::string s;
  for (int v : AValues) s.push_back(static_cast<char>(v));
  return s;
}

// A SOCKS 5 reply head plus the IPv4 bound address 127.0.0.1:1080.
const std::string kSocks5Granted = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38});
// The whole eight-byte SOCKS 4 reply: version 0, code 90 for granted, then two port and four
// address bytes. Tests that need a reply cut short build their own.
const std::string kSocks4Granted = Bytes({0, 90, 0, 0, 0, 0, 0, 0});

// What an exchange ended with: "" for success, else the error's class and
// message.
using errortext::Outcome;

const Outcome kSuccess{};

// The scripted proxy: a scripted handler whose receive raises once the
// channel is closed, as the socket handler does ("Disconnected."), and which
// can close the channel under the exchange after a given send call or after
// a given number of received bytes.
class TProxyScript : public TScriptedIOHandler {
public:
  // The script has to start open, because ReceiveInto raises on a closed channel and the first
  // reply could then never be read.
  TProxyScript() { SetOpen(true); }

  // Zero-based number of the send call after which the channel closes. The default of -1 matches
  // no call, so the channel stays open.
  int CloseAfterSendCall = -1;
  // Counts over the whole exchange, not per receive. A negative value switches the limit off.
  int64_t CloseAfterReceivedBytes = -1;

  // The open check comes before the read and the limit check after it, so the bytes that reach the
  // limit are still delivered and only the following receive raises.
  int32_t ReceiveInto(void* ABuffer, int32_t ALength) override {
    if (!IsOpen()) throw EIdClosedSocket("Disconnected.");
    const int32_t n = TScriptedIOHandler::ReceiveInto(ABuffer, ALength);
    // Only real data counts; a result of zero or less leaves the total as it was.
    if (n > 0) received_ += n;
    if (CloseAfterReceivedBytes >= 0 && received_ >= CloseAfterReceivedBytes) SetOpen(false);
    return n;
  }

  int32_t SendFrom(const void* ABuffer, int32_t ALength) override {
    // Read before the base class handles the call, so the first send has number 0. The closing
    // happens after the bytes are handed over: the request is recorded as sent, and it is the next
    // receive that raises.
    const int call = SendCalls;
    const int32_t n = TScriptedIOHandler::SendFrom(ABuffer, ALength);
    if (call == CloseAfterSendCall) SetOpen(false);
    return n;
  }

  void Script(const std::vector<std::string>& AChunks) {
    for (const std::string& chunk : AChunks) QueueReceive(chunk);
  }

private:
  int64_t received_ = 0;
};

// Each row of a test goes through the same order: Fresh() for a new script, Configure() for the
// settings, then the queued replies, then the negotiation. The settings object lives for the whole
// test, so a row that skipped Configure() would run with the previous row's version and
// credentials.
class SocksExchange : public ::testing::Test {
protected:
  // A new scripted proxy for the next exchange, attached to the settings.
  TProxyScript& Fresh() {
    // Replacing io destroys the script of the previous exchange, so a reference returned by an
    // earlier Fresh() must not be used after this point.
    io = std::make_unique<TProxyScript>();
    socks.ProxyIOHandler = io.get();
    return *io;
  }

  // Sets all four settings on every call. The defaults clear what a test leaves out, so
  // credentials from one row cannot reach the next.
  void Configure(TSocksVersion AVersion, TSocksAuthentication AAuth = saNoAuthentication,
                 const std::string& AUser = "", const std::string& APassword = "") {
    socks.Version = AVersion;
    socks.Authentication = AAuth;
    socks.Username = AUser;
    socks.Password = APassword;
  }

  // Turns the raised error into a value that can be compared, with kSuccess when nothing was
  // raised. It uses the call without a connect deadline; the deadline test calls NegotiateProxy
  // itself.
  Outcome Negotiate(const std::string& AHost = "example.org", int32_t APort = 80) {
    return errortext::OutcomeOf([&] { socks.NegotiateProxy(AHost, APort, kReadTimeout); });
  }

  // The wait limit the exchanges get; the scripted proxy records it.
  static constexpr int32_t kReadTimeout = 1500;

  TIdSocksInfo socks{nullptr};
  std::unique_ptr<TProxyScript> io;
};

// The error for a reply that did not arrive whole, in SOCKS 4 and 5 alike. Silence is a different
// outcome, the read time-out.
const Outcome kNoResponse{"EIdSocksServerRespondError", "Socks server did not respond."};

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

struct RequestCase {
  const char* Name;
  TSocksVersion Version;
  TSocksAuthentication Auth;
  std::string User, Password, Host;
  // Sent high byte first: 8080 is 0x1F90 and goes out as 0x1F, 0x90; 443 is 0x01BB.
  int32_t Port;
  // What the proxy answers, in order: one reply for SOCKS 4, two for SOCKS 5 without a login
  // (method choice, connect reply), and three with one.
  std::vector<std::string> Replies;
  std::vector<std::string> ExpectedSends;  // one entry per send call
};

// Compares the list of send calls and not the joined bytes, so a request split over two calls
// fails even when its bytes are right.
TEST_F(SocksExchange, SendsEachRequestExactlyAndInOneCall) {
  // 255 is the most a SOCKS 5 length byte can state, so these rows sit exactly on the limit; 256
  // is refused in a later test.
  const std::string longUser(255, 'u');
  const std::vector<RequestCase> cases = {
      {"socks4, no user id: nine bytes ending in zero", svSocks4, saNoAuthentication, "", "", "127.0.0.1", 8080,
       {kSocks4Granted}, {Bytes({4, 1, 0x1F, 0x90, 127, 0, 0, 1, 0})}},
      {"socks4, user id, name resolved by the client", svSocks4, saNoAuthentication, "alice", "", "LocalHost", 65535,
       {kSocks4Granted}, {Bytes({4, 1, 0xFF, 0xFF, 127, 0, 0, 1}) + "alice" + Bytes({0})}},
      {"socks4a, no user id: the proxy resolves", svSocks4A, saNoAuthentication, "", "", "example.org", 443,
       {kSocks4Granted}, {Bytes({4, 1, 0x01, 0xBB, 0, 0, 0, 1, 0}) + "example.org" + Bytes({0})}},
      {"socks4a, user id and host", svSocks4A, saNoAuthentication, "bob", "", "10.0.0.7", 21,
       {kSocks4Granted}, {Bytes({4, 1, 0, 21, 0, 0, 0, 1}) + "bob" + Bytes({0}) + "10.0.0.7" + Bytes({0})}},
      {"socks4, longest user id", svSocks4, saNoAuthentication, longUser, "", "127.0.0.1", 1,
       {kSocks4Granted}, {Bytes({4, 1, 0, 1, 127, 0, 0, 1}) + longUser + Bytes({0})}},
      {"socks5, no authentication", svSocks5, saNoAuthentication, "ignored", "ignored", "example.org", 80,
       {Bytes({5, 0}), kSocks5Granted},
       {Bytes({5, 1, 0}), Bytes({5, 1, 0, 3, 11}) + "example.org" + Bytes({0, 80})}},
      {"socks5, numeric host still sent as a domain name", svSocks5, saNoAuthentication, "", "", "10.1.2.3", 8443,
       {Bytes({5, 0}), kSocks5Granted},
       {Bytes({5, 1, 0}), Bytes({5, 1, 0, 3, 8}) + "10.1.2.3" + Bytes({0x20, 0xFB})}},
      {"socks5, IPv6 address as address type 4", svSocks5, saNoAuthentication, "", "", "2001:db8::1", 80,
       {Bytes({5, 0}), kSocks5Granted},
       {Bytes({5, 1, 0}), Bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80})}},
      {"socks5, IPv6 address in brackets", svSocks5, saNoAuthentication, "", "", "[::1]", 443,
       {Bytes({5, 0}), kSocks5Granted},
       {Bytes({5, 1, 0}), Bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0xBB})}},
      {"socks5, IPv4-mapped IPv6 address as address type 4", svSocks5, saNoAuthentication, "", "",
       "::ffff:127.0.0.1", 80, {Bytes({5, 0}), kSocks5Granted},
       {Bytes({5, 1, 0}), Bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1, 0, 80})}},
      {"socks5, user name and password", svSocks5, saUsernamePassword, "alice", "secret", "example.org", 80,
       {Bytes({5, 2}), Bytes({1, 0}), kSocks5Granted},
       {Bytes({5, 1, 2}), Bytes({1, 5}) + "alice" + Bytes({6}) + "secret",
        Bytes({5, 1, 0, 3, 11}) + "example.org" + Bytes({0, 80})}},
      {"socks5, empty user name and password", svSocks5, saUsernamePassword, "", "", "h", 1,
       {Bytes({5, 2}), Bytes({1, 0}), kSocks5Granted},
       {Bytes({5, 1, 2}), Bytes({1, 0, 0}), Bytes({5, 1, 0, 3, 1, 'h', 0, 1})}},
      {"socks5, longest user name, password and host", svSocks5, saUsernamePassword, longUser,
       std::string(255, 'p'), std::string(255, 'h'), 80,
       {Bytes({5, 2}), Bytes({1, 0}), kSocks5Granted},
       {Bytes({5, 1, 2}), Bytes({1, 255}) + longUser + Bytes({255}) + std::string(255, 'p'),
        Bytes({5, 1, 0, 3, 255}) + std::string(255, 'h') + Bytes({0, 80})}},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TProxyScript& handler = Fresh();
    Configure(c.Version, c.Auth, c.User, c.Password);
    // All replies are queued before the exchange starts, since the negotiation runs on this thread
    // and nothing could answer it midway.
    for (const std::string& reply : c.Replies) handler.QueueReceive(reply);
    EXPECT_NO_THROW(socks.NegotiateProxy(c.Host, c.Port, kReadTimeout));
    EXPECT_EQ(handler.Sends, c.ExpectedSends);
    EXPECT_TRUE(handler.ScriptDone());
  }
}

// A handler is attached first so that any traffic would be counted. The second half then runs with
// none, which is accepted only because the version is svNoSocks; the next test shows the same lack
// of a handler failing for SOCKS 5.
TEST_F(SocksExchange, NoSocksTouchesNothing) {
  TProxyScript& proxy = Fresh();
  Configure(svNoSocks);
  EXPECT_EQ(Negotiate(), kSuccess);
  EXPECT_EQ(proxy.SendCalls, 0);
  EXPECT_EQ(proxy.ReceiveCalls, 0);
  socks.ProxyIOHandler = nullptr;  // nor is a handler needed at all
  EXPECT_EQ(Negotiate(), kSuccess);
}

// Fresh() is deliberately not called here, so the settings still have no handler.
TEST_F(SocksExchange, NegotiatingWithoutAHandlerIsAnError) {
  Configure(svSocks5);
  EXPECT_EQ(Negotiate(), (Outcome{"EIdSocksError", "IOHandler value is not valid"}));
}

TEST_F(SocksExchange, RequestGoesOutInFullOverShortSends) {
  TProxyScript& proxy = Fresh();
  // With at most three bytes taken per call, the 14-byte login needs five sends and the 18-byte
  // connect request six. The check therefore uses the joined text, as the list of calls no longer
  // matches the list of requests.
  proxy.SendLimit = 3;
  Configure(svSocks5, saUsernamePassword, "alice", "secret");
  proxy.Script({Bytes({5, 2}), Bytes({1, 0}), kSocks5Granted});
  EXPECT_EQ(Negotiate("example.org", 80), kSuccess);
  EXPECT_EQ(proxy.SentText(), Bytes({5, 1, 2}) + Bytes({1, 5}) + "alice" + Bytes({6}) + "secret" +
                               Bytes({5, 1, 0, 3, 11}) + "example.org" + Bytes({0, 80}));
}

// A send that fails or moves nothing stops the exchange before any reply is
// awaited; nothing is reported as sent that was not.
TEST_F(SocksExchange, FailedSendStopsTheExchange) {
  // A send that fails and one that moves no bytes must give the same error; treating the second as
  // progress would repeat it without end.
  const Outcome sendFailed{"EIdSocksError", "Could not send the request to the socks server."};
  struct Case {
    const char* Name;
    TSocksVersion Version;
    // Zero-based send call that goes wrong. No login is configured, so in SOCKS 5 call 0 is the
    // method offer and call 1 the connect request.
    int Call;
    // True for a send that moves nothing, false for one that reports a failure.
    bool Refuse;
    // Receives made before the failing send: none for a first request, one for the SOCKS 5 connect
    // request, because the method choice has been read by then.
    int ReceivesBefore;
  };
  for (const Case& c : {Case{"socks4 request fails", svSocks4A, 0, false, 0},
                        Case{"socks4 request moves nothing", svSocks4A, 0, true, 0},
                        Case{"socks5 method offer fails", svSocks5, 0, false, 0},
                        Case{"socks5 connect request moves nothing", svSocks5, 1, true, 1}}) {
    SCOPED_TRACE(c.Name);
    TProxyScript& handler = Fresh();
    Configure(c.Version);
    if (c.Refuse)
      handler.RefuseSendCall(c.Call);
    else
      handler.FailSendCall(c.Call);
    // Granting replies are queued although they must stay unread. An exchange that carried on
    // after the failed send would find them and end in success, which the outcome check would
    // catch.
    handler.QueueReceive(c.Version == svSocks5 ? Bytes({5, 0}) + kSocks5Granted : kSocks4Granted);
    EXPECT_EQ(Negotiate(), sendFailed);
    EXPECT_EQ(handler.ReceiveCalls, c.ReceivesBefore);
  }
}

// ---------------------------------------------------------------------------
// Texts too long for a request
// ---------------------------------------------------------------------------

TEST_F(SocksExchange, TextsOverTheLimitAreRefusedBeforeAnythingIsSent) {
  // One byte more than a length byte can hold. A SOCKS 4 user id has no length byte but is held to
  // the same limit.
  const std::string tooLong(256, 'x');
  struct Case {
    const char* Name;
    TSocksVersion Version;
    TSocksAuthentication Auth;
    std::string User, Password, Host;
    // The words the error message uses for the text at fault. The SOCKS 4 user id is also reported
    // as "user name".
    const char* What;
  };
  const std::vector<Case> cases = {
      {"socks5 user name", svSocks5, saUsernamePassword, tooLong, "pw", "example.org", "user name"},
      {"socks5 password", svSocks5, saUsernamePassword, "alice", tooLong, "example.org", "password"},
      {"socks5 host", svSocks5, saNoAuthentication, "", "", tooLong, "host name"},
      {"socks4 user id", svSocks4, saNoAuthentication, tooLong, "", "127.0.0.1", "user name"},
      {"socks4a host", svSocks4A, saNoAuthentication, "", "", tooLong, "host name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TProxyScript& proxy = Fresh();
    Configure(c.Version, c.Auth, c.User, c.Password);
    EXPECT_EQ(Negotiate(c.Host), (Outcome{"EIdSocksError", std::string("The socks ") + c.What +
                                                               " is longer than 255 bytes."}));
    // For SOCKS 5 this includes the method offer, so even the host, which is needed only in the
    // last request, has to be checked before the first.
    EXPECT_EQ(proxy.SendCalls, 0);
  }
}

// The method offered is "no authentication", so the 300-byte texts never enter a request and must
// not stop the exchange.
TEST_F(SocksExchange, CredentialsThatAreNotSentAreNotLimited) {
  TProxyScript& proxy = Fresh();
  Configure(svSocks5, saNoAuthentication, std::string(300, 'u'), std::string(300, 'p'));
  proxy.Script({Bytes({5, 0}), kSocks5Granted});
  EXPECT_EQ(Negotiate(), kSuccess);
}

// ---------------------------------------------------------------------------
// Replies: SOCKS 4 and 4A
// ---------------------------------------------------------------------------

// Byte 0 is the reply's version: 0, or 4 as some servers send it. Any other
// first byte means whatever answered is no SOCKS 4 server, whatever its
// second byte says.
TEST_F(SocksExchange, Socks4JudgesTheVersionAndThenReplyByteOne) {
  struct Case {
    int Byte0, Code;
    Outcome Expected;
  };
  const Outcome invalid{"EIdSocksError", "The socks server sent an invalid reply."};
  // The row 0x48/91 fixes the order of judgement: a foreign version gives the invalid-reply error
  // even when the code is a known rejection. Codes 89 and 94 lie just outside the known range of
  // 90 to 93.
  const std::vector<Case> cases = {
      {0, 90, kSuccess},
      {4, 90, kSuccess},
      {0x47, 90, invalid},  // "GZ": the start of no SOCKS reply
      {5, 90, invalid},
      {1, 90, invalid},
      {255, 90, invalid},
      {0x48, 91, invalid},
      {0, 91, {"EIdSocksRequestFailed", "Request rejected or failed."}},
      {0, 92, {"EIdSocksRequestServerFailed", "Request rejected because SOCKS server cannot connect."}},
      {0, 93,
       {"EIdSocksRequestIdentFailed",
        "Request rejected because the client program and identd report different user-ids."}},
      {0, 0, {"EIdSocksUnknownError", "Unknown socks error."}},
      {0, 89, {"EIdSocksUnknownError", "Unknown socks error."}},
      {0, 94, {"EIdSocksUnknownError", "Unknown socks error."}},
      {0, 255, {"EIdSocksUnknownError", "Unknown socks error."}},
  };
  for (TSocksVersion version : {svSocks4, svSocks4A}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "version " << version << ", reply " << c.Byte0 << "/" << c.Code);
      TProxyScript& handler = Fresh();
      Configure(version);
      handler.QueueReceive(Bytes({c.Byte0, c.Code, 0, 80, 1, 2, 3, 4}) + "DEST");
      // A numeric host, because with plain SOCKS 4 the client resolves names itself and the
      // default example.org would need a real lookup.
      EXPECT_EQ(Negotiate("127.0.0.1"), c.Expected);
      if (c.Expected == kSuccess) {
        // Twelve bytes were queued and the reply takes eight, so the four of "DEST" must still be
        // there for the caller.
        EXPECT_EQ(handler.PendingReceiveBytes(), 4u);
      }
    }
  }
}

// An incomplete reply is never judged: neither a success nor a rejection can
// be read from bytes that did not arrive.
TEST_F(SocksExchange, Socks4WaitsForTheWholeReply) {
  struct Case {
    const char* Name;
    std::vector<std::string> Chunks;
    // Adds a failing receive after the chunks, so the exchange meets an error where the other rows
    // meet a close.
    bool Fail;
    // Most bytes one receive may return; 0 sets no limit.
    int ReceiveLimit;
    Outcome Expected;
  };
  // The cut-short rows already hold the code in their second byte, 90 or 91, and must still end as
  // no response: judging {0, 91} early would report a rejection from two bytes out of eight.
  const std::vector<Case> cases = {
      {"eight single bytes", {kSocks4Granted + "DEST"}, false, 1, kSuccess},
      {"two pieces", {Bytes({0, 90, 0}), Bytes({80, 1, 2, 3, 4}) + "DEST"}, false, 0, kSuccess},
      {"granted code, then closed", {Bytes({0, 90, 0, 0})}, false, 0, kNoResponse},
      {"rejected code, then closed", {Bytes({0, 91})}, false, 0, kNoResponse},
      {"closed at once", {}, false, 0, kNoResponse},
      {"socket failure mid-reply", {Bytes({0, 90, 0})}, true, 0, kNoResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TProxyScript& handler = Fresh();
    handler.ReceiveLimit = c.ReceiveLimit;
    Configure(svSocks4A);
    for (const std::string& chunk : c.Chunks) handler.QueueReceive(chunk);
    if (c.Fail) handler.QueueReceiveFailure();
    // Queued in every row, after the data. The successful rows never get as far as the close,
    // since "DEST" is still pending before it.
    handler.QueueClose();
    EXPECT_EQ(Negotiate(), c.Expected);
    if (c.Expected == kSuccess) {
      EXPECT_EQ(handler.PendingReceiveBytes(), 4u);
    }
  }
}

// ---------------------------------------------------------------------------
// Waiting for replies
// ---------------------------------------------------------------------------

// Every wait for reply bytes is bounded by the read time-out it was given,
// and a wait that runs out ends the exchange at once with the read time-out
// error, at whichever step: nothing more is sent and no reply is judged.
TEST_F(SocksExchange, EveryWaitHonoursTheReadTimeout) {
  const Outcome timedOut{"EIdReadTimeout", "Read Timeout"};
  struct Case {
    const char* Name;
    TSocksVersion Version;
    TSocksAuthentication Auth;
    std::vector<std::string> Chunks;  // what arrives before the silence
    bool Silence;                     // false: the whole exchange arrives
    // Requests sent before the silence. For SOCKS 5 the order is method offer, login if there is
    // one, connect request, so waiting for the login verdict means 2 and a full exchange with
    // login means 3.
    size_t Sends;
  };
  const std::string choice = Bytes({5, 0});
  // In the row silent inside the bound address, the success code 0 has arrived but only five of
  // the reply's ten bytes have, so the time-out must win over the code.
  const std::vector<Case> cases = {
      {"socks4, silent after the request", svSocks4, saNoAuthentication, {}, true, 1},
      {"socks4a, silent inside the reply", svSocks4A, saNoAuthentication, {Bytes({0, 90, 0})}, true, 1},
      {"socks4, whole reply", svSocks4, saNoAuthentication, {kSocks4Granted}, false, 1},
      {"socks5, silent before the method choice", svSocks5, saNoAuthentication, {}, true, 1},
      {"socks5, silent inside the method choice", svSocks5, saNoAuthentication, {Bytes({5})}, true, 1},
      {"socks5, silent before the login verdict", svSocks5, saUsernamePassword, {Bytes({5, 2})}, true, 2},
      {"socks5, silent before the connect reply", svSocks5, saNoAuthentication, {choice}, true, 2},
      {"socks5, silent inside the bound address", svSocks5, saNoAuthentication,
       {choice, Bytes({5, 0, 0, 1, 127})}, true, 2},
      {"socks5, whole exchange with login", svSocks5, saUsernamePassword,
       {Bytes({5, 2}), Bytes({1, 0}), kSocks5Granted}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TProxyScript& proxy = Fresh();
    Configure(c.Version, c.Auth, "alice", "secret");
    proxy.Script(c.Chunks);
    if (c.Silence) proxy.QueueTimeout();
    EXPECT_EQ(Negotiate("127.0.0.1"), c.Silence ? timedOut : kSuccess);
    EXPECT_EQ(proxy.Sends.size(), c.Sends);
    // Without this check the loop below would pass when no wait was recorded at all.
    ASSERT_FALSE(proxy.WaitTimeouts.empty());
    // Each wait gets the full 1500 ms again; time spent on earlier replies is not taken off. Only
    // a connect deadline makes the limits shrink.
    for (int32_t wait : proxy.WaitTimeouts) EXPECT_EQ(wait, kReadTimeout);
  }
}

// The connect time-out bounds the whole exchange: each wait gets no more
// than what is left of it, and one that it cuts short is the connect's
// time-out, not the read time-out.
TEST_F(SocksExchange, TheConnectDeadlineBoundsEveryWait) {
  for (const TSocksVersion version : {svSocks4, svSocks4A, svSocks5}) {
    SCOPED_TRACE(version);
    TProxyScript& proxy = Fresh();
    Configure(version);
    // Lets SOCKS 5 get past the method choice, so the silence falls on the wait for the connect
    // reply and the deadline is tested beyond the first step.
    if (version == svSocks5) proxy.QueueReceive(Bytes({5, 0}));
    proxy.QueueTimeout();
    // 400 ms is less than the read time-out of 1500 ms, so the deadline is what cuts the wait
    // short and decides which error is raised.
    const TIdConnectDeadline deadline = TIdConnectDeadline::After(400);
    EXPECT_EQ(errortext::OutcomeOf([&] { socks.NegotiateProxy("127.0.0.1", 80, kReadTimeout, deadline); }),
              (Outcome{"EIdConnectTimeout", "Connect timed out."}));
    ASSERT_FALSE(proxy.WaitTimeouts.empty());
    // A range and not an exact value, because some of the 400 ms may have passed between setting
    // the deadline and each wait.
    for (int32_t wait : proxy.WaitTimeouts) {
      EXPECT_GE(wait, 0);
      EXPECT_LE(wait, 400);
    }
  }
  // A deadline further off than the read time-out leaves the read time-out
  // in charge.
  TProxyScript& proxy = Fresh();
  Configure(svSocks4);
  proxy.QueueTimeout();
  EXPECT_EQ(errortext::OutcomeOf([&] {
              socks.NegotiateProxy("127.0.0.1", 80, kReadTimeout, TIdConnectDeadline::After(60000));
            }),
            (Outcome{"EIdReadTimeout", "Read Timeout"}));
  // 60000 ms remain against a read time-out of 1500 ms, so the smaller one is used, unreduced, and
  // for a single wait.
  EXPECT_EQ(proxy.WaitTimeouts, std::vector<int32_t>{kReadTimeout});
}

// SOCKS 4A normally leaves the host to the proxy, yet an IPv6 address is refused there as well.
// The message quotes the host as the caller gave it, brackets included.
TEST_F(SocksExchange, Socks4RefusesAnIPv6DestinationBeforeSendingAnything) {
  for (const TSocksVersion version : {svSocks4, svSocks4A}) {
    for (const char* host : {"::1", "[2001:db8::1]"}) {
      SCOPED_TRACE(host);
      TProxyScript& proxy = Fresh();
      Configure(version);
      EXPECT_EQ(Negotiate(host),
                (Outcome{"EIdSocksError", std::string("SOCKS 4 cannot carry the IPv6 address ") + host + ": use SOCKS 5"}));
      EXPECT_TRUE(proxy.Sends.empty());
    }
  }
}

// SOCKS 4 lets the handler's own exception through, whereas SOCKS 5 turns the same event into
// kNoResponse. A close or failure that the receive reports without raising is kNoResponse in both.
TEST_F(SocksExchange, Socks4PassesARaisingReceiveOnUnchanged) {
  TProxyScript& proxy = Fresh();
  Configure(svSocks4);
  proxy.CloseAfterSendCall = 0;  // the channel goes away once the request is out
  EXPECT_EQ(Negotiate("127.0.0.1"), (Outcome{"EIdClosedSocket", "Disconnected."}));
}

// ---------------------------------------------------------------------------
// Replies: SOCKS 5
// ---------------------------------------------------------------------------

TEST_F(SocksExchange, Socks5JudgesTheConnectReplyCode) {
  // Codes 1 to 8 each have an error class of their own; 9 and 255 stand for the codes outside that
  // range, which share the unknown error.
  const std::vector<std::pair<int, Outcome>> cases = {
      {0, kSuccess},
      {1, {"EIdSocksServerGeneralError", "General SOCKS server failure."}},
      {2, {"EIdSocksServerPermissionError", "Connection not allowed by ruleset."}},
      {3, {"EIdSocksServerNetUnreachableError", "Network unreachable."}},
      {4, {"EIdSocksServerHostUnreachableError", "Host unreachable."}},
      {5, {"EIdSocksServerConnectionRefusedError", "Connection refused."}},
      {6, {"EIdSocksServerTTLExpiredError", "TTL expired."}},
      {7, {"EIdSocksServerCommandError", "Command not supported."}},
      {8, {"EIdSocksServerAddressError", "Address type not supported."}},
      {9, {"EIdSocksUnknownError", "Unknown socks error."}},
      {255, {"EIdSocksUnknownError", "Unknown socks error."}},
  };
  for (const auto& [code, expected] : cases) {
    SCOPED_TRACE(testing::Message() << "reply code " << code);
    TProxyScript& proxy = Fresh();
    Configure(svSocks5);
    // Every code comes in a complete ten-byte reply, so the code alone decides the outcome and not
    // a missing bound address.
    proxy.Script({Bytes({5, 0}), Bytes({5, code, 0, 1, 127, 0, 0, 1, 0, 80})});
    EXPECT_EQ(Negotiate(), expected);
  }
}

TEST_F(SocksExchange, Socks5InsistsOnTheOfferedMethod) {
  const Outcome badMethod{"EIdSocksAuthMethodError", "Invalid socks authentication method."};
  struct Case {
    const char* Name;
    TSocksAuthentication Auth;
    std::string Choice;
    Outcome Expected;
  };
  // Only the second byte of the choice counts, and it must equal the method offered: 0 without a
  // login, 2 with one. Choosing "no authentication" when a login was offered is refused too, so
  // the client does not go on without it.
  const std::vector<Case> cases = {
      {"none offered, none chosen; byte 0 not examined", saNoAuthentication, Bytes({0, 0}), kSuccess},
      {"none offered, login chosen", saNoAuthentication, Bytes({5, 2}), badMethod},
      {"none offered, none acceptable", saNoAuthentication, Bytes({5, 255}), badMethod},
      {"login offered, none chosen", saUsernamePassword, Bytes({5, 0}), badMethod},
      {"login offered, none acceptable", saUsernamePassword, Bytes({5, 255}), badMethod},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TProxyScript& proxy = Fresh();
    Configure(svSocks5, c.Auth, "alice", "secret");
    proxy.QueueReceive(c.Choice);
    // An accepted login and a granted connect are queued even for the rows that must be refused,
    // so an exchange that ignored the wrong choice would succeed and be noticed.
    if (c.Auth == saUsernamePassword) proxy.QueueReceive(Bytes({1, 0}));
    proxy.QueueReceive(kSocks5Granted);
    EXPECT_EQ(Negotiate(), c.Expected);
    if (!(c.Expected == kSuccess)) {
      EXPECT_EQ(proxy.Sends.size(), 1u) << "nothing may follow a refused method";
    }
  }
}

TEST_F(SocksExchange, Socks5RejectedLoginStopsBeforeTheConnectRequest) {
  // Verdict 0 accepts the login; the two values here show that any other is not limited to 1 as a
  // refusal.
  for (int verdict : {1, 255}) {
    SCOPED_TRACE(testing::Message() << "verdict " << verdict);
    TProxyScript& proxy = Fresh();
    Configure(svSocks5, saUsernamePassword, "alice", "wrong");
    proxy.Script({Bytes({5, 2}), Bytes({1, verdict}), kSocks5Granted});
    EXPECT_EQ(Negotiate(), (Outcome{"EIdSocksAuthError", "Authentication error to socks server."}));
    // The method offer and the login. A third send would be the connect request, made in spite of
    // the refusal.
    EXPECT_EQ(proxy.Sends.size(), 2u);
  }
}

// Whatever stops a SOCKS 5 reply from arriving whole (a close, a socket
// failure, a receive that raises) is the same error, at every step, and no
// reply is judged on a part of it.
TEST_F(SocksExchange, Socks5ReportsEveryMissingReplyAsNoResponse) {
  struct Case {
    const char* Name;
    TSocksAuthentication Auth;
    std::vector<std::string> Chunks;
    // Close and Failure are queued behind the chunks and reported by a receive. The two raising
    // ends close the channel during the exchange, so that the next ReceiveInto throws.
    enum { Close, Failure, RaiseAfterSend, RaiseAfterBytes } End;
    int64_t Where;  // the send call or the received byte count for the raising ends
  };
  const std::string head = Bytes({5, 0});
  // Codes that did arrive are not used: {5, 5} would mean "connection refused" in a whole reply
  // but is no response here. The last row queues all ten reply bytes and closes after the two
  // choice bytes plus five of the reply, so it is the raise and not a lack of data that ends it.
  const std::vector<Case> cases = {
      {"closed before the method choice", saNoAuthentication, {}, Case::Close, 0},
      {"method choice cut short", saNoAuthentication, {Bytes({5})}, Case::Close, 0},
      {"failure instead of the method choice", saNoAuthentication, {}, Case::Failure, 0},
      {"raising receive for the method choice", saNoAuthentication, {}, Case::RaiseAfterSend, 0},
      {"closed before the login verdict", saUsernamePassword, {Bytes({5, 2})}, Case::Close, 0},
      {"login verdict cut short", saUsernamePassword, {Bytes({5, 2, 1})}, Case::Close, 0},
      {"raising receive for the login verdict", saUsernamePassword, {Bytes({5, 2})}, Case::RaiseAfterSend, 1},
      {"closed before the connect reply", saNoAuthentication, {head}, Case::Close, 0},
      {"success code in a reply cut short", saNoAuthentication, {head + Bytes({5, 0, 0})}, Case::Close, 0},
      {"failure code in a reply cut short", saNoAuthentication, {head + Bytes({5, 5})}, Case::Close, 0},
      {"failure during the connect reply", saNoAuthentication, {head + Bytes({5, 0})}, Case::Failure, 0},
      {"raising receive for the connect reply", saNoAuthentication, {head}, Case::RaiseAfterSend, 1},
      {"IPv4 bound address cut short", saNoAuthentication, {head + Bytes({5, 0, 0, 1, 127, 0})}, Case::Close, 0},
      {"domain bound address cut short", saNoAuthentication,
       {head + Bytes({5, 0, 0, 3, 11}) + "example"}, Case::Close, 0},
      {"IPv6 bound address cut short", saNoAuthentication, {head + Bytes({5, 0, 0, 4, 0, 0, 0})}, Case::Close, 0},
      {"raising receive inside the bound address", saNoAuthentication,
       {head + Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 80})}, Case::RaiseAfterBytes, 2 + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TProxyScript& proxy = Fresh();
    Configure(svSocks5, c.Auth, "alice", "secret");
    proxy.Script(c.Chunks);
    switch (c.End) {
      case Case::Close: proxy.QueueClose(); break;
      case Case::Failure: proxy.QueueReceiveFailure(); break;
      // With Where at 1 and the choice queued, the choice is read normally, the second request
      // goes out as call 1, the channel closes, and the receive for its reply raises.
      case Case::RaiseAfterSend: proxy.CloseAfterSendCall = static_cast<int>(c.Where); break;
      case Case::RaiseAfterBytes: proxy.CloseAfterReceivedBytes = c.Where; break;
    }
    EXPECT_EQ(Negotiate(), kNoResponse);
  }
}

// After a granted reply the next byte read is the destination's first one,
// however the bound address is given and however the reply is cut into
// receives.
TEST_F(SocksExchange, Socks5ConsumesTheWholeReplyAndNothingMore) {
  const std::string destination = "HTTP/1.0 200 OK\r\n";
  struct Case {
    const char* Name;
    std::string Reply;
  };
  // The address type sets the length of the reply: 10 bytes for IPv4, 22 for IPv6, and 7 plus the
  // name's length for a domain, so 262 for the longest name. In the empty-name row the 0 after the
  // type is the length and the port follows at once.
  const std::vector<Case> cases = {
      {"IPv4", Bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x1F, 0x90})},
      {"domain name of 11 bytes", Bytes({5, 0, 0, 3, 11}) + "example.org" + Bytes({0, 80})},
      {"empty domain name", Bytes({5, 0, 0, 3, 0, 0, 80})},
      {"domain name of 255 bytes", Bytes({5, 0, 0, 3, 255}) + std::string(255, 'd') + Bytes({0, 80})},
      {"IPv6", Bytes({5, 0, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80})},
  };
  for (const Case& c : cases) {
    // With 0 a receive may return as much as it is asked for, which exposes a read that asks for
    // too much. Limits of 1 and 3 cut the reply inside its fields, which exposes a read that takes
    // a short receive for a whole one.
    for (int32_t limit : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << c.Name << ", receives of at most " << limit << " bytes");
      TProxyScript& proxy = Fresh();
      proxy.ReceiveLimit = limit;
      Configure(svSocks5);
      // One chunk holds the choice, the reply and the destination's text, so reading past the
      // reply would really take destination bytes.
      proxy.Script({Bytes({5, 0}) + c.Reply + destination});
      EXPECT_EQ(Negotiate(), kSuccess);
      // Larger than the 17-byte text, so reply bytes left unread would show up in front of it and
      // fail the comparison.
      std::string rest(64, '\0');
      // Lifts the limit so that a single receive returns everything left; with a limit of 1 it
      // would bring only the first byte.
      proxy.ReceiveLimit = 0;
      rest.resize(static_cast<std::size_t>(proxy.ReceiveInto(rest.data(), static_cast<int32_t>(rest.size()))));
      EXPECT_EQ(rest, destination);
    }
  }
}

TEST_F(SocksExchange, Socks5RefusesABoundAddressOfUnknownType) {
  TProxyScript& proxy = Fresh();
  Configure(svSocks5);
  // The code says granted, but type 2 gives no way to know how long the address is, and so where
  // the destination's data would begin. The exchange has to fail although plenty of bytes follow.
  proxy.Script({Bytes({5, 0}), Bytes({5, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8})});
  EXPECT_EQ(Negotiate(), (Outcome{"EIdSocksUnknownError", "Unknown socks error."}));
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

TEST(SocksInfo, AssignCopiesTheSettingsButNotTheHandler) {
  // Declared before the settings that point to it, so it is destroyed after them.
  TProxyScript handler;
  TIdSocksInfo source(nullptr);
  source.Authentication = saUsernamePassword;
  source.Host = "proxy.example";
  source.Password = "secret";
  source.Port = 1081;
  source.Username = "alice";
  source.Version = svSocks4A;
  source.ProxyIOHandler = &handler;

  TIdSocksInfo copy(nullptr);
  copy.Assign(&source);
  EXPECT_EQ(copy.Authentication, saUsernamePassword);
  EXPECT_EQ(copy.Host, "proxy.example");
  EXPECT_EQ(copy.Password, "secret");
  EXPECT_EQ(copy.Port, 1081);
  EXPECT_EQ(copy.Username, "alice");
  EXPECT_EQ(copy.Version, svSocks4A);
  // The copy has to be given a handler of its own before it can negotiate; two settings objects do
  // not end up on one channel through Assign.
  EXPECT_EQ(copy.ProxyIOHandler, nullptr);

  TStringList other;
  // A try block and not EXPECT_THROW, because the message is checked as well: it must name both
  // the source and the target class.
  try {
    other.Assign(&source);
    ADD_FAILURE() << "assigning settings to a string list must fail";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TIdSocksInfo to a TStringList.");
  }
}

}  // namespace
