// The socket stack: the one place where the connection layer meets the
// operating system's sockets.
//
// TIdStack is abstract; its virtual operations cover everything the library
// asks of a socket library (sockets, names and services, byte order, IPv4
// address text, error texts) and it carries the platform-neutral logic built
// on them (checking a call's result, creating a socket, resolving a host).
// One instance, ActiveStack, serves the whole process; it is made from
// StackClassRef so that the platform class is chosen in one place.
//
// Sockets are IPv4 (family Id_PF_INET) or IPv6 (Id_PF_INET6). Addresses
// travel as text: IPv4 in dotted decimal, IPv6 as RFC 5952 writes it
// (without brackets); ports are integers in host byte order. A socket call
// that fails returns -1 (a socket handle: Id_INVALID_SOCKET) and
// LastStackError gives the reason.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Classes.h"

using TIdStackSocketHandle = uint32_t;
inline constexpr TIdStackSocketHandle Id_INVALID_SOCKET = 0xFFFFFFFFu;
inline constexpr int Id_SOCKET_ERROR = -1;

// Values passed to the stack's operations.
inline constexpr int Id_PF_INET = 2;
inline constexpr int Id_PF_INET6 = 23;
inline constexpr int Id_SOCK_STREAM = 1;
inline constexpr int Id_SOCK_DGRAM = 2;
inline constexpr int Id_IPPROTO_IP = 0;
inline constexpr int Id_IPPROTO_TCP = 6;
inline constexpr int Id_IPPROTO_UDP = 17;
inline constexpr int Id_IPPROTO_IPV6 = 41;
// Level Id_IPPROTO_IPV6: an IPv6 socket takes IPv6 peers only.
inline constexpr int Id_IPV6_V6ONLY = 27;
inline constexpr int Id_SOL_SOCKET = 0xFFFF;
inline constexpr int Id_SO_REUSEADDR = 0x0004;
inline constexpr int Id_SO_KEEPALIVE = 0x0008;
inline constexpr int Id_SO_LINGER = 0x0080;
inline constexpr int Id_SO_SNDBUF = 0x1001;
inline constexpr int Id_SO_RCVBUF = 0x1002;
inline constexpr int Id_SO_ERROR = 0x1007;
inline constexpr int Id_TCP_NODELAY = 0x0001;
inline constexpr int Id_SD_Recv = 0;
inline constexpr int Id_SD_Send = 1;
inline constexpr int Id_SD_Both = 2;
inline constexpr int Id_MSG_OOB = 0x1;
inline constexpr int Id_MSG_PEEK = 0x2;
// Socket control commands: non-blocking mode on (argument not 0) or off,
// and the bytes that can be read at once.
inline constexpr uint32_t Id_FIONBIO = 0x8004667E;
inline constexpr uint32_t Id_FIONREAD = 0x4004667F;

// The most sockets a socket set or one select list can hold.
inline constexpr int IdMaxSocketSetSize = 64;

// The 32-bit 1 passed by address as the value of a boolean socket option.
inline constexpr int32_t SockOptTrue = 1;

// An IPv4 address, bytes in network order.
using TIdInAddr = std::array<uint8_t, 4>;

// What a wait on one socket waits for: swRead for data, the peer's close or
// an error to be read; swWrite for room to send, which is also how a connect
// under way shows its end, in success or failure.
enum TIdSocketWait { swRead, swWrite };

// A list of socket handles, as SockSelect waits on and returns.
using TIdSocketHandleList = std::vector<TIdStackSocketHandle>;

// One socket of a wait on several: what it waits for, and whether it was
// ready when the wait ended.
struct TIdSocketWaitEntry {
  TIdStackSocketHandle Socket = Id_INVALID_SOCKET;
  TIdSocketWait Wait = swRead;
  bool Ready = false;
};

// Which IP versions the addresses of a name are taken from.
enum TIdIPVersion { ivAny, ivIPv4, ivIPv6 };
// Whether addresses of the family (Id_PF_INET, Id_PF_INET6) are taken.
bool IPVersionTakes(TIdIPVersion AVersion, int AFamily);
// "IPv4" or "IPv6", as messages name the version asked for.
const char* IPVersionName(TIdIPVersion AVersion);

// One address of a host: the socket family it needs and its text.
struct TIdAddress {
  int Family = Id_PF_INET;
  std::string IP;

  bool operator==(const TIdAddress&) const = default;
};
using TIdAddressList = std::vector<TIdAddress>;

class TIdStack : public TObject {
public:
  TIdStack();
  ~TIdStack() override;
  TIdStack(const TIdStack&) = delete;
  TIdStack& operator=(const TIdStack&) = delete;

  // --- local host -----------------------------------------------------------

  // Refills the address cache with every address of the local host name;
  // a failed lookup raises EIdSocketError.
  virtual void FillLocalAddresses() = 0;
  virtual std::string FirstLocalAddress() = 0;
  // The same list object on every call, refilled each time. Owned by the stack.
  virtual TStringList& LocalAddressList() = 0;
  virtual std::string LocalHostName() = 0;

  // --- sockets: raw results for the caller to check --------------------------

  virtual TIdStackSocketHandle SockOpen(int AFamily, int ASocketType, int AProtocol) = 0;
  virtual TIdStackSocketHandle SockAccept(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) = 0;
  // An empty IP binds to any local address. A port outside 0 to 65535 raises.
  virtual int SockBind(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP, int APort) = 0;
  virtual int SockClose(TIdStackSocketHandle ASocket) = 0;
  virtual int SockConnect(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP, int APort) = 0;
  virtual int SockListen(TIdStackSocketHandle ASocket, int ABacklog) = 0;
  // One receive of at most ALength bytes; 0 means the peer closed.
  virtual int SockRecv(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags) = 0;
  virtual int SockRecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags, std::string& VIP,
                           int& VPort) = 0;
  // One send of at most ALength bytes.
  virtual int SockSend(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags) = 0;
  virtual int SockSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags,
                         const std::string& AIP, int APort) = 0;
  virtual int SockSetOpt(TIdStackSocketHandle ASocket, int ALevel, int AOption, const void* AValue, int ALength) = 0;
  virtual int SockGetOpt(TIdStackSocketHandle ASocket, int ALevel, int AOption, void* AValue, int& VLength) = 0;
  // Direction: 0 receiving, 1 sending, 2 both.
  virtual int SockShutdown(TIdStackSocketHandle ASocket, int AHow) = 0;
  // A socket control command (Id_FIONBIO, Id_FIONREAD) with its in/out
  // argument.
  virtual int SockIoctl(TIdStackSocketHandle ASocket, uint32_t ACommand, uint32_t& VArgument) = 0;

  // Waits until a socket of a given list is ready or ATimeout milliseconds
  // pass (-2: without limit, 0: just polls). Each given list (null: none) is
  // replaced by its ready members. Returns the ready count or 0 on time-out;
  // a failure raises EIdSocketError, more than 64 handles in a list
  // EIdStackSetSizeExceeded.
  virtual int SockSelect(TIdSocketHandleList* AReadList, TIdSocketHandleList* AWriteList,
                         TIdSocketHandleList* AErrorList, int ATimeout) = 0;
  // Waits until the one socket is ready for AWait or ATimeout milliseconds
  // pass (-2: without limit, 0: just looks): true when ready, false on
  // time-out. A failure raises EIdSocketError, as does a handle that is no
  // open socket (WSAENOTSOCK). It takes no lists and allocates nothing, so a
  // connection can afford it before every receive.
  virtual bool SockWaitReady(TIdStackSocketHandle ASocket, TIdSocketWait AWait, int ATimeout) = 0;
  // The same wait on several sockets at once: until one of them is ready
  // for its Wait or ATimeout milliseconds pass. Sets every entry's Ready and
  // returns how many are ready, 0 on time-out. A failure raises
  // EIdSocketError, as does an entry that is no open socket; more than 64
  // entries raise EIdStackSetSizeExceeded. Allocates nothing.
  virtual int SockWaitAnyReady(TIdSocketWaitEntry* AEntries, size_t ACount, int ATimeout) = 0;

  // The connected peer's or the socket's own address; failure raises.
  virtual void SockPeerAddr(TIdStackSocketHandle ASocket, int& VFamily, std::string& VIP, int& VPort) = 0;
  virtual void SockLocalAddr(TIdStackSocketHandle ASocket, int& VFamily, std::string& VIP, int& VPort) = 0;

  // --- names and services -----------------------------------------------------

  // The first IPv4 address of a name; failure raises EIdSocketError.
  virtual std::string HostToAddress(const std::string& AHost) = 0;
  // Every address of a name of the asked versions, in the order the
  // system's resolver gives them (its address selection, as /etc/gai.conf
  // sets it, decides between the families); one per address, none twice.
  // A failed lookup raises EIdSocketError with the resolver's code
  // (11001 for a name that does not exist).
  virtual TIdAddressList HostToAddresses(const std::string& AHost, TIdIPVersion AVersion) = 0;
  // Reverse lookup of an IPv4 or IPv6 address; failure raises EIdSocketError.
  virtual std::string AddressToHost(const std::string& AIP) = 0;
  // The port of a named service, or the number a numeric name gives;
  // otherwise EIdInvalidServiceName.
  virtual int ServiceToPort(const std::string& AService) = 0;
  // The service's official name and its aliases; empty when the port has none.
  virtual std::unique_ptr<TStringList> PortToServices(int APort) = 0;

  // --- byte order and address text ----------------------------------------------

  virtual uint16_t HostToNet16(uint16_t AValue) = 0;
  virtual uint16_t NetToHost16(uint16_t AValue) = 0;
  virtual uint32_t HostToNet32(uint32_t AValue) = 0;
  virtual uint32_t NetToHost32(uint32_t AValue) = 0;
  // Four decimal numbers joined by ".", without padding.
  virtual std::string InAddrToText(const TIdInAddr& AAddress) = 0;
  // The first four "."-separated parts; anything after a fourth "." is
  // ignored. A part that is no number raises EConvertError, one outside 0 to
  // 255 EConvertError as well.
  virtual void TextToInAddr(const std::string& AIP, TIdInAddr& VAddress) = 0;

  // --- errors ----------------------------------------------------------------------

  // "Socket Error # %d\r\n%s" with the code and its text (empty when unknown).
  virtual std::string ErrorCodeText(int ACode);
  // The calling thread's last socket error.
  virtual int LastStackError() = 0;

  // False at once when AResult is not -1. Otherwise records LastStackError in
  // LastErrorCode and returns true when it is one of AIgnored, else raises
  // EIdSocketError.
  bool CheckSockResult(int AResult);
  bool CheckSockResult(int AResult, std::initializer_list<int> AIgnored);
  [[noreturn]] void RaiseSockError(int ACode);
  // The code recorded by this thread's most recent failing check (0 before).
  int32_t LastErrorCode() const;

  // A socket of the given type and family (IPv4 unless asked otherwise);
  // EIdInvalidSocket when none can be made.
  TIdStackSocketHandle NewSocketHandle(int ASocketType, int AProtocol, int AFamily = Id_PF_INET);

  // "LOCALHOST" (any case) gives 127.0.0.1 and a numeric address is returned
  // as it is, both without a lookup; any other text is looked up.
  std::string ResolveToAddress(const std::string& AHost);
  // The addresses to connect to for a host text of the asked versions:
  // "LOCALHOST" (any case) gives 127.0.0.1 (::1 when only IPv6 is asked
  // for) and an IPv4 or IPv6 address (bare or in brackets) gives itself,
  // both without a lookup; a name gives every address HostToAddresses
  // finds. A name that does not resolve raises EIdSocketError with the
  // resolver's code and a message that names the host; an address of
  // another version than the asked one raises EIdSocketError 11004 (no
  // data), naming the host as well.
  TIdAddressList ResolveHost(const std::string& AHost, TIdIPVersion AVersion = ivAny);
  // Exactly four "."-separated parts, each a number from 0 to 255.
  bool IsNumericAddress(const std::string& AText);
  // The family of an address text: Id_PF_INET for a numeric IPv4 address,
  // Id_PF_INET6 for an IPv6 address, 0 for anything else (a name).
  int AddressFamily(std::string_view AText);
  // TextToInAddr as one 32-bit value in memory (network) order.
  uint32_t TextToInAddrValue(const std::string& AIP);

protected:
  std::unique_ptr<TStringList> LocalAddressCache;
};

// The text before the first "." of VRest, which loses it and that "."; a
// text without "." is taken whole and leaves nothing. Address texts are
// read part by part with it, without copying.
std::string_view TakeAddressPart(std::string_view& VRest);
// The number a part of an address text stands for, as the standard
// text-to-integer conversion reads it (TryStrToInt); plain decimal digits,
// the usual form, are read without the general conversion.
bool TryAddressPartValue(std::string_view APart, int& VValue);

// Exactly four "."-separated parts, each a number from 0 to 255: what
// TIdStack::IsNumericAddress tells, without a stack.
bool IsNumericIPv4Address(std::string_view AText);

// The full message of a socket error code from the common table.
std::string IdSocketErrorText(int ACode);

// An abstract set of socket handles.
class TIdSocketList : public TObject {
public:
  virtual TIdStackSocketHandle SocketAt(int AIndex) const = 0;
  virtual void AddSocket(TIdStackSocketHandle AHandle) = 0;
  virtual void RemoveSocket(TIdStackSocketHandle AHandle) = 0;
  virtual int SocketCount() const = 0;
};

// Class references: factories standing for the platform classes.
using TIdStackClass = std::unique_ptr<TIdStack> (*)();
using TIdSocketListClass = std::unique_ptr<TIdSocketList> (*)();

// Sends a whole file over a connected socket and returns the number of bytes
// sent; a failure raises (the file's open error, or EIdSocketError).
using TIdWholeFileSender = uint64_t (*)(TIdStackSocketHandle ASocket, const std::string& AFileName);

// The platform's classes and whole-file sender. They are defined with the
// platform stack, so a program that makes a stack always links it in.
extern TIdStackClass StackClassRef;
extern TIdSocketListClass SocketListClassRef;
extern TIdWholeFileSender WholeFileSender;

// The process-wide stack; absent while no component exists. The component
// base creates it with MakeStack for the first component and frees it with
// the last one, under its own lock.
extern std::unique_ptr<TIdStack> ActiveStack;

// A new instance of StackClassRef.
std::unique_ptr<TIdStack> MakeStack();
