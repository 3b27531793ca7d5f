// The stack's own logic: result checks, error texts, address text, the
// socket set, the factories and the argument checks in front of the library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "stack/IdStack.h"
#include "stack/IdStackWindows.h"
#include "stack/tests/StackTestSupport.h"

namespace {

// A stack whose library error and host lookups the test decides.
class TScriptedStack : public TIdStackWindows {
public:
  // Setting NextError before a CheckSockResult call decides which code that call sees, so no real
  // socket has to fail.
  int LastStackError() override { return NextError; }
  // Each lookup is recorded and answered with one fixed address, so an empty Lookups proves that a
  // name was settled without a host lookup.
  std::string HostToAddress(const std::string& AHost) override {
    Lookups.push_back(AHost);
    return "192.0.2.7";
  }
  int NextError = 0;
  std::vector<std::string> Lookups;
};

}  // namespace

TEST(StackCheckTest, AnyResultOtherThanMinusOneIsNoFailureAndKeepsTheLastCode) {
  TScriptedStack stack;
  stack.NextError = 10054;
  // An ignored failure stores 10054 first, which gives the results below a code that they could
  // wrongly overwrite.
  ASSERT_TRUE(stack.CheckSockResult(-1, {10054}));
  stack.NextError = 10061;
  // The negative values matter: a check written as "below zero" would take -2 for a failure, and
  // reading the pending 10061 would replace the stored 10054.
  for (int result : {0, 1, 4096, -2, -100})
    EXPECT_FALSE(stack.CheckSockResult(result)) << result;
  EXPECT_EQ(stack.LastErrorCode(), 10054);
}

TEST(StackCheckTest, MinusOneRaisesUnlessTheCodeIsIgnored) {
  TScriptedStack stack;
  stack.NextError = 10061;
  try {
    stack.CheckSockResult(-1);
    FAIL() << "a failed call passed the check";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode, 10061);
    EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_EQ(stack.LastErrorCode(), 10061);
  // An ignore list covers just the codes it names; 10061 is not among these two, so the failure
  // still raises.
  EXPECT_THROW(stack.CheckSockResult(-1, {10053, 10054}), EIdSocketError);

  stack.NextError = 10053;
  // An ignored failure returns true instead of raising, and its code is stored all the same, so a
  // caller can still ask which one it was.
  EXPECT_TRUE(stack.CheckSockResult(-1, {10058, 10053}));
  EXPECT_EQ(stack.LastErrorCode(), 10053);
}

TEST(StackErrorTextTest, EveryCodeHasItsExactText) {
  // The comparison is exact, down to the space that ends the text of 10035 and the missing full
  // stop of 10066; tidying either text breaks the test.
  const std::pair<int, const char*> table[] = {
      {10004, "Interrupted system call."},
      {10009, "Bad file number."},
      {10013, "Access denied."},
      {10014, "Bad address."},
      {10022, "Invalid argument."},
      {10024, "Too many open files."},
      {10035, "Operation would block. "},
      {10036, "Operation now in progress."},
      {10037, "Operation already in progress."},
      {10038, "Socket operation on non-socket."},
      {10039, "Destination address required."},
      {10040, "Message too long."},
      {10041, "Protocol wrong type for socket."},
      {10042, "Bad protocol option."},
      {10043, "Protocol not supported."},
      {10044, "Socket type not supported."},
      {10045, "Operation not supported on socket."},
      {10046, "Protocol family not supported."},
      {10047, "Address family not supported by protocol family."},
      {10048, "Address already in use."},
      {10049, "Cannot assign requested address."},
      {10050, "Network is down."},
      {10051, "Network is unreachable."},
      {10052, "Net dropped connection or reset."},
      {10053, "Software caused connection abort."},
      {10054, "Connection reset by peer."},
      {10055, "No buffer space available."},
      {10056, "Socket is already connected."},
      {10057, "Socket is not connected."},
      {10058, "Cannot send or receive after socket is closed."},
      {10059, "Too many references, cannot splice."},
      {10060, "Connection timed out."},
      {10061, "Connection refused."},
      {10062, "Too many levels of symbolic links."},
      {10063, "File name too long."},
      {10064, "Host is down."},
      {10065, "No route to host."},
      {10066, "Directory not empty"},
      {11001, "Host not found."},
      {0, ""},
      {12345, ""},
  };
  TIdStackWindows stack;
  // Codes without a text still get the number and the line break: 12345 gives "Socket Error #
  // 12345\r\n".
  for (const auto& [code, text] : table)
    EXPECT_EQ(stack.ErrorCodeText(code), "Socket Error # " + std::to_string(code) + "\r\n" + text) << code;
  // The common table has no entry for 11001; only the platform stack adds it.
  EXPECT_EQ(IdSocketErrorText(11001), "Socket Error # 11001\r\n");
}

TEST(StackAddressTest, NumericAddressNeedsFourPartsFrom0To255) {
  TIdStackWindows stack;
  // Leading zeros are allowed, so "010" counts as a part, while an empty part fails wherever it
  // stands, as in "1..3.4" and "1.2.3.".
  const std::pair<const char*, bool> table[] = {
      {"1.2.3.4", true},     {"0.0.0.0", true},      {"255.255.255.255", true}, {"010.1.1.1", true},
      {"1.2.3", false},      {"1.2.3.4.5", false},   {"1.2.3.256", false},      {"a.b.c.d", false},
      {"", false},           {"1..3.4", false},      {"1.2.3.", false},         {"-1.2.3.4", false},
      {"localhost", false},  {"300.1.1.1", false},
  };
  for (const auto& [text, numeric] : table) EXPECT_EQ(stack.IsNumericAddress(text), numeric) << text;
}

// Address parts of plain digits are read without the general conversion;
// every part must still mean what the conversion makes of it.
TEST(StackAddressTest, AddressPartsReadAsTheStandardConversionReadsThem) {
  // Besides plain digits the list holds signs, blanks, hex prefixes, an empty text and
  // 12345678901, which is too large for a 32-bit integer.
  for (const char* part : {"0", "7", "42", "255", "256", "999", "010", "0010", "0x1f", "$ff", " 1", "+1", "-1", "",
                           "1a", "a", "1 ", "12345678901"}) {
    // No part in the list means -7, so if just one of the two reports success without storing a
    // value, the comparison fails.
    int fast = -7, standard = -7;
    const bool fastOk = TryAddressPartValue(part, fast);
    const bool standardOk = TryStrToInt(part, standard);
    EXPECT_EQ(fastOk, standardOk) << "'" << part << "'";
    // After a failure the two outputs are not compared; only the refusal itself has to match.
    if (standardOk) {
      EXPECT_EQ(fast, standard) << "'" << part << "'";
    }
  }
}

TEST(StackAddressTest, ResolveShortCutsLocalhostAndNumericTextsWithoutLookup) {
  TScriptedStack stack;
  for (const char* name : {"LOCALHOST", "localhost", "LocalHost", "lOCALHOSt"})
    EXPECT_EQ(stack.ResolveToAddress(name), "127.0.0.1") << name;
  EXPECT_EQ(stack.ResolveToAddress("010.1.1.1"), "010.1.1.1");
  EXPECT_TRUE(stack.Lookups.empty());
  EXPECT_EQ(stack.ResolveToAddress("example.test"), "192.0.2.7");
  // Comparing the whole list shows that the name was looked up once and passed on unchanged.
  EXPECT_EQ(stack.Lookups, std::vector<std::string>{"example.test"});
}

TEST(StackAddressTest, AddressTextRoundTripsWithoutPadding) {
  TIdStackWindows stack;
  EXPECT_EQ(stack.InAddrToText({10, 0, 0, 1}), "10.0.0.1");
  EXPECT_EQ(stack.InAddrToText({192, 168, 0, 255}), "192.168.0.255");

  TIdInAddr address{};
  // The fifth part is ignored here although IsNumericAddress refuses the same text, so a
  // successful conversion does not prove that the text was a valid address.
  stack.TextToInAddr("1.2.3.4.5", address);
  EXPECT_EQ(address, (TIdInAddr{1, 2, 3, 4}));
  // Parts are read as decimal even with a leading zero: "010" is 10, not the octal 8.
  stack.TextToInAddr("010.0.0.1", address);
  EXPECT_EQ(address, (TIdInAddr{10, 0, 0, 1}));

  // The value is in network order, so its first byte in memory is 127 on any host; 0x7F000001 is
  // the same address in host order before HostToNet32.
  const uint32_t value = stack.TextToInAddrValue("127.0.0.1");
  unsigned char bytes[4];
  std::memcpy(bytes, &value, 4);
  EXPECT_EQ(bytes[0], 127);
  EXPECT_EQ(bytes[3], 1);
  EXPECT_EQ(value, stack.HostToNet32(0x7F000001));
}

TEST(StackAddressTest, BadAddressPartsAreRefusedNotWrapped) {
  TIdStackWindows stack;
  TIdInAddr address{9, 9, 9, 9};
  try {
    stack.TextToInAddr("1.2.3.256", address);
    FAIL() << "256 was accepted as an address part";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'256' is not a valid IPv4 address part (0 to 255) in \"1.2.3.256\"");
  }
  EXPECT_THROW(stack.TextToInAddr("1.2.-1.4", address), EConvertError);
  EXPECT_THROW(stack.TextToInAddr("a.b.c.d", address), EConvertError);
  EXPECT_THROW(stack.TextToInAddr("1.2.3", address), EConvertError);  // empty fourth part
  EXPECT_EQ(address, (TIdInAddr{9, 9, 9, 9}));                       // untouched on failure
}

TEST(StackPortTest, PortsOutsideTheRangeAreRefusedBeforeAnyCall) {
  TIdStackWindows stack;
  const TIdStackSocketHandle s = stack.NewSocketHandle(Id_SOCK_STREAM, 0);
  try {
    // Cut to 16 bits, 65536 would become 0, which asks the system for any free port, and the bind
    // would quietly succeed.
    stack.SockBind(s, Id_PF_INET, "127.0.0.1", 65536);
    FAIL() << "port 65536 was accepted";
  } catch (const EIdStackError& e) {
    EXPECT_EQ(e.Message(), "Port 65536 is outside the range 0 to 65535.");
  }
  EXPECT_THROW(stack.SockConnect(s, Id_PF_INET, "127.0.0.1", -1), EIdStackError);
  // Cut to 16 bits, 70000 would become 4464 and the data would go to an unrelated port.
  EXPECT_THROW(stack.SockSendTo(s, "x", 1, 0, "127.0.0.1", 70000), EIdStackError);
  // 65616 would wrap to 80 and name the http service.
  EXPECT_THROW(stack.PortToServices(65616), EIdStackError);
  int family, port;
  std::string ip;
  stack.SockLocalAddr(s, family, ip, port);
  EXPECT_EQ(port, 0);  // the refused bind never reached the socket
  EXPECT_EQ(stack.SockClose(s), 0);
}

TEST(StackSocketTest, EmptyAddressMeansAnyOnlyWhenBinding) {
  TIdStackWindows stack;
  const TIdStackSocketHandle s = stack.NewSocketHandle(Id_SOCK_STREAM, 0);
  // Connecting has no "any address": the empty text is no number.
  EXPECT_THROW(stack.SockConnect(s, Id_PF_INET, "", 80), EConvertError);
  // Port 0 lets the system pick a free port, so the test cannot collide with one in use and can
  // only expect a number above 0 afterwards.
  ASSERT_EQ(stack.SockBind(s, Id_PF_INET, "", 0), 0);
  int family, port;
  std::string ip;
  stack.SockLocalAddr(s, family, ip, port);
  EXPECT_EQ(ip, "0.0.0.0");
  EXPECT_GT(port, 0);
  EXPECT_EQ(stack.SockClose(s), 0);
}

TEST(StackSocketTest, NewSocketHandleRaisesWhenNoSocketCanBeMade) {
  TIdStackWindows stack;
  try {
    // The failure arrives as an exception, so callers of NewSocketHandle need not compare the
    // handle with an invalid value.
    stack.NewSocketHandle(999, 0);
    FAIL() << "an impossible socket type gave a socket";
  } catch (const EIdInvalidSocket& e) {
    EXPECT_EQ(e.Message(), "Cannot allocate socket.");
  }
}

TEST(SocketListTest, HoldsSixtyFourHandlesAndRefusesMore) {
  TIdSocketListWindows list;
  // The handles are plain numbers, no sockets: the list stores them without using them. Handle 64
  // lands at index 63, the last valid one.
  for (TIdStackSocketHandle h = 1; h <= 64; ++h) list.AddSocket(h);
  EXPECT_EQ(list.SocketCount(), 64);
  EXPECT_EQ(list.SocketAt(63), 64u);
  try {
    list.AddSocket(65);
    FAIL() << "a 65th handle was accepted";
  } catch (const EIdStackSetSizeExceeded& e) {
    EXPECT_EQ(e.Message(), "Set Size Exceeded.");
  }
  EXPECT_EQ(list.SocketCount(), 64);
  EXPECT_THROW(list.SocketAt(64), EIdStackSetSizeExceeded);
  EXPECT_THROW(list.SocketAt(-1), EIdStackSetSizeExceeded);
}

TEST(SocketListTest, RemoveMovesTheLastHandleIntoTheGap) {
  TIdSocketListWindows list;
  for (TIdStackSocketHandle h : {11u, 22u, 33u}) list.AddSocket(h);
  // Removing a handle that is not in the list is no error and changes nothing.
  list.RemoveSocket(99);
  EXPECT_EQ(list.SocketCount(), 3);
  list.RemoveSocket(11);
  ASSERT_EQ(list.SocketCount(), 2);
  // The last handle, 33, took the place of 11, so removal does not keep the order. A loop that
  // removes while walking upwards must look at the same index again.
  EXPECT_EQ(list.SocketAt(0), 33u);
  EXPECT_EQ(list.SocketAt(1), 22u);
  // Index 2 is within the capacity of 64 but past the two handles left, so the bound is the
  // current count.
  EXPECT_THROW(list.SocketAt(2), EIdStackSetSizeExceeded);
}

TEST(StackFactoryTest, ClassReferencesMakeThePlatformClasses) {
  std::unique_ptr<TIdStack> stack = MakeStack();
  EXPECT_NE(dynamic_cast<TIdStackWindows*>(stack.get()), nullptr);
  std::unique_ptr<TIdSocketList> list = SocketListClassRef();
  EXPECT_NE(dynamic_cast<TIdSocketListWindows*>(list.get()), nullptr);
  EXPECT_EQ(WholeFileSender, &TransmitFileServe);
  // Making the stack above is enough to have the library started, whether or not an earlier test
  // had done so.
  EXPECT_TRUE(WinsockStarted());
}

TEST(StackLifeTest, RecreatingTheStackDoesNotStartTheLibraryAgain) {
  stacktest::TTestLoader loader;
  // This must be read before any stack is made here: it tells whether an earlier test in the same
  // process started the library, and so which counts to expect.
  const bool startedBefore = WinsockStarted();
  {
    stacktest::TBindingGuard guard(&loader);
    if (startedBefore) {
      // This process has started the library already; a new stack must not
      // start it again, so it does not even load it.
      { TIdStackWindows first; }
      { TIdStackWindows second; }
      EXPECT_EQ(loader.Loads, 0);
    } else {
      { TIdStackWindows first; }
      { TIdStackWindows second; }
      // Two stacks in a row cause one load and one lookup of the start-up function, so destroying
      // the first does not make the second begin again.
      EXPECT_EQ(loader.Loads, 1);
      EXPECT_EQ(loader.LookupsOf(PIXWS2_EXPORT_PREFIX "WSAStartup"), 1);
    }
  }
  // The library still counts as started after both stacks are gone.
  EXPECT_TRUE(WinsockStarted());
}
