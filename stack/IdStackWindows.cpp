/*
 * Implements the socket stack on the Winsock calls reached through IdWinsock2, together with a
 * small socket list and a whole-file sender. The first stack made starts the library for the
 * process and registers one clean-up for program end; later stacks find an atomic flag set and
 * share that start. Addresses travel as text and port on the caller's side and as socket records
 * on the library's, with MakeAddress and ReadAddress converting between them. Plain socket calls
 * return the library's raw result for the caller to check, while waits, address queries and host
 * lookups raise on failure. A limited wait that a signal interrupts is resumed against a fixed
 * deadline.
 */
#include "stack/IdStackWindows.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "text/IdIPAddress.h"

namespace ws = IdWinsock2;

// The platform's choices, fixed when the program is loaded. They live here
// rather than beside the abstract stack so that any program that makes a
// stack links this unit in.
TIdStackClass StackClassRef = &TIdStackWindows::Create;
TIdSocketListClass SocketListClassRef = &TIdSocketListWindows::Create;
TIdWholeFileSender WholeFileSender = &TransmitFileServe;

namespace {

// SockSelect compares its time-out with this exact value and then hands the library no limit at
// all. PollResumed does not use it: there every negative time-out means no limit.
constexpr int kTimeoutForever = -2;
constexpr int kWSAEINTR = PIXWSAEINTR;
constexpr int kWSAHOST_NOT_FOUND = PIXWSAHOST_NOT_FOUND;

// Set once the library has started and never cleared again, so it tells the constructor to skip
// the start and the exit handler that there is something to clean up.
std::atomic<bool> g_WinsockStarted{false};

// Program end: clean the library up once, then release it. Nothing may
// escape from here, so a library that is no longer loaded is left alone.
void CleanUpAtProgramEnd() {
  if (g_WinsockStarted.load() && ws::Ws2Loaded()) {
    try {
      ws::WSACleanup();
    } catch (...) {
    }
  }
  // Outside the condition on purpose of order: the release comes after the clean-up, and it still
  // happens when the clean-up was skipped or threw.
  ws::UnloadWs2();
}

// Must run before a port is narrowed to 16 bits. Without it 70000 would wrap to 4464 and the call
// would quietly use the wrong port; 0 and 65535 are both accepted.
int CheckedPort(int APort) {
  if (APort < 0 || APort > 65535) throw EIdStackError(IdText(TIdMsg::PortOutOfRange), {APort});
  return APort;
}

// The library takes a generic address pointer plus a length. The storage record is large enough
// for either family, so one buffer serves both.
ws::TSockAddr* AsSockAddr(ws::TSockAddrStorage& AAddress) { return reinterpret_cast<ws::TSockAddr*>(&AAddress); }

// These records are copied byte by byte and handed to the library by size, so their layout must
// match what it expects. The set, for instance, is a 4-byte count and 64 handles of 4 bytes: 4 +
// 64 * 4 = 260.
static_assert(sizeof(ws::TSockAddrIn) == 16);
static_assert(sizeof(ws::TSockAddrIn6) == 28);
static_assert(sizeof(ws::TSockAddrStorage) == 128);
static_assert(sizeof(ws::TFdSet) == 260);

// Copies a list into a socket set; more than 64 handles raise before any wait.
void FillSet(ws::TFdSet& VSet, const TIdSocketHandleList* AList) {
  // Only the count is reset; the array stays unset beyond it. A null list therefore gives a valid
  // empty set.
  VSet.fd_count = 0;
  if (AList == nullptr) return;
  // Checked before the copy, which would otherwise write past the end of the fixed array.
  if (AList->size() > static_cast<size_t>(ws::SetSize))
    throw EIdStackSetSizeExceeded(IdText(TIdMsg::SetSizeExceeded));
  for (TIdStackSocketHandle handle : *AList) VSet.fd_array[VSet.fd_count++] = handle;
}

// Overwrites the caller's list with the handles left in the set, so after a time-out the list is
// empty. A null list was not asked about and is skipped.
void ReplaceList(TIdSocketHandleList* VList, const ws::TFdSet& ASet) {
  if (VList == nullptr) return;
  VList->assign(ASet.fd_array, ASet.fd_array + ASet.fd_count);
}

// Splits milliseconds into whole seconds and microseconds: 2500 gives 2 seconds and 500 * 1000 =
// 500000 microseconds.
ws::TTimeVal ToTimeVal(int AMilliseconds) {
  return ws::TTimeVal{AMilliseconds / 1000, (AMilliseconds % 1000) * 1000};
}

}  // namespace

bool WinsockStarted() { return g_WinsockStarted.load(); }

// ---------------------------------------------------------------------------
// TIdStackWindows
// ---------------------------------------------------------------------------

TIdStackWindows::TIdStackWindows() {
  if (g_WinsockStarted.load()) return;
  ws::TWSAData data{};
  if (ws::WSAStartup(ws::RequestedVersion, &data) != 0)
    throw EIdStackInitializationFailed(IdText(TIdMsg::WinsockInitializationError));
  // Set only after a successful start. A failed one raises above, leaves the flag clear and
  // registers no exit handler, so the next stack made tries again.
  g_WinsockStarted.store(true);
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(CleanUpAtProgramEnd); });
}

std::unique_ptr<TIdStack> TIdStackWindows::Create() { return std::make_unique<TIdStackWindows>(); }

void TIdStackWindows::RaiseLastError() {
  // Passing the error value makes the check fail and raise with the library's last error. This
  // serves calls that signal failure by a null pointer or a non-zero code instead.
  CheckSockResult(Id_SOCKET_ERROR);
  RaiseSockError(LastErrorCode());  // not reached: the check above raises
}

// Builds the record for a family, address text and port, and returns the number of bytes the
// library should read. AEmptyIsAny lets empty text mean the any address, which suits binding;
// connecting and sending pass false, so empty text goes to the conversion instead. Any family but
// IPv6 takes the IPv4 layout.
int TIdStackWindows::MakeAddress(int AFamily, const std::string& AIP, int APort, bool AEmptyIsAny,
                                 ws::TSockAddrStorage& VRecord) {
  const uint16_t port = ws::htons(static_cast<uint16_t>(CheckedPort(APort)));
  if (AFamily == Id_PF_INET6) {
    // Zeroed because only the family, port and address are set below; the remaining fields must
    // reach the library as zero.
    ws::TSockAddrIn6 record{};
    record.sin6_family = static_cast<uint16_t>(AFamily);
    record.sin6_port = port;
    // The any address is all zeros.
    if (!AIP.empty() || !AEmptyIsAny) {
      TIdIn6Addr address;
      if (!TryTextToIn6Addr(AIP, address)) throw EConvertError(IdText(TIdMsg::AddressNotNumeric), {AIP});
      std::memcpy(record.sin6_addr, address.data(), address.size());
    }
    // Writes just the 28 bytes of this record. The rest of the storage is left as it was, so
    // callers must pass on the returned length and not the storage size.
    std::memcpy(&VRecord, &record, sizeof record);
    return sizeof record;
  }
  ws::TSockAddrIn record{};
  record.sin_family = static_cast<uint16_t>(AFamily);
  record.sin_port = port;
  const uint32_t address = AIP.empty() && AEmptyIsAny ? 0 : TextToInAddrValue(AIP);
  // Copied without a byte swap, so the converted value has to be in network byte order already.
  std::memcpy(record.sin_addr, &address, sizeof address);
  std::memcpy(&VRecord, &record, sizeof record);
  return sizeof record;
}

void TIdStackWindows::ReadAddress(const ws::TSockAddrStorage& ARecord, int& VFamily, std::string& VIP, int& VPort) {
  VFamily = ARecord.ss_family;
  if (ARecord.ss_family == Id_PF_INET6) {
    ws::TSockAddrIn6 record;
    std::memcpy(&record, &ARecord, sizeof record);
    TIdIn6Addr address;
    std::memcpy(address.data(), record.sin6_addr, address.size());
    VIP = In6AddrToText(address);
    VPort = ws::ntohs(record.sin6_port);
    return;
  }
  ws::TSockAddrIn record;
  std::memcpy(&record, &ARecord, sizeof record);
  TIdInAddr address;
  std::memcpy(address.data(), record.sin_addr, address.size());
  VIP = InAddrToText(address);
  VPort = ws::ntohs(record.sin_port);
}

void TIdStackWindows::FillLocalAddresses() {
  if (!LocalAddressCache) LocalAddressCache = std::make_unique<TStringList>();
  // Emptied before the lookup, so if the host name or its addresses cannot be had, the error
  // leaves an empty cache and not the previous addresses.
  LocalAddressCache->Clear();
  const std::string name = LocalHostName();
  const ws::THostEnt* host = ws::gethostbyname(name.c_str());
  if (host == nullptr) RaiseLastError();
  // The library's list ends with a null pointer. Each entry is four bytes, as this lookup answers
  // with IPv4 addresses, and is turned into text at once because the library owns the memory.
  for (char** entry = host->h_addr_list; *entry != nullptr; ++entry) {
    TIdInAddr address;
    std::memcpy(address.data(), *entry, address.size());
    LocalAddressCache->Add(InAddrToText(address));
  }
}

// Goes through LocalAddressList, so each call repeats the host lookup.
std::string TIdStackWindows::FirstLocalAddress() { return LocalAddressList().Strings(0); }

// Refills the list on every call, so it follows address changes at the price of a lookup. The
// reference is to the stack's own list: its contents change with the next call, and a caller who
// wants to keep them must copy.
TStringList& TIdStackWindows::LocalAddressList() {
  if (!LocalAddressCache) LocalAddressCache = std::make_unique<TStringList>();
  FillLocalAddresses();
  return *LocalAddressCache;
}

std::string TIdStackWindows::LocalHostName() {
  constexpr int kLength = 250;
  // One byte more than the library may fill, and zeroed, so the name is
  // terminated whatever the library leaves in the buffer.
  char buffer[kLength + 1] = {};
  CheckSockResult(ws::gethostname(buffer, kLength));
  return std::string(buffer, strnlen(buffer, kLength));
}

TIdStackSocketHandle TIdStackWindows::SockOpen(int AFamily, int ASocketType, int AProtocol) {
  return ws::socket(AFamily, ASocketType, AProtocol);
}

TIdStackSocketHandle TIdStackWindows::SockAccept(TIdStackSocketHandle ASocket, std::string& VIP, int& VPort) {
  ws::TSockAddrStorage record{};
  // Goes in as the room available and comes back as the length written, so it must be set before
  // the call.
  int length = sizeof record;
  const TIdStackSocketHandle result = ws::accept(ASocket, AsSockAddr(record), &length);
  int family;
  ReadAddress(record, family, VIP, VPort);
  return result;
}

int TIdStackWindows::SockBind(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP, int APort) {
  ws::TSockAddrStorage record;
  // True: empty text binds to every local address of the family.
  const int length = MakeAddress(AFamily, AIP, APort, true, record);
  return ws::bind(ASocket, AsSockAddr(record), length);
}

int TIdStackWindows::SockClose(TIdStackSocketHandle ASocket) { return ws::closesocket(ASocket); }

int TIdStackWindows::SockConnect(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP, int APort) {
  ws::TSockAddrStorage record;
  const int length = MakeAddress(AFamily, AIP, APort, false, record);
  return ws::connect(ASocket, AsSockAddr(record), length);
}

int TIdStackWindows::SockListen(TIdStackSocketHandle ASocket, int ABacklog) { return ws::listen(ASocket, ABacklog); }

int TIdStackWindows::SockRecv(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags) {
  return ws::recv(ASocket, static_cast<char*>(ABuffer), ALength, AFlags);
}

int TIdStackWindows::SockRecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags,
                                  std::string& VIP, int& VPort) {
  // Zeroed for the same reason as in SockAccept: the sender's address may be left unfilled, and
  // ReadAddress runs whatever the result.
  ws::TSockAddrStorage record{};
  int length = sizeof record;
  const int result = ws::recvfrom(ASocket, static_cast<char*>(ABuffer), ALength, AFlags, AsSockAddr(record), &length);
  int family;
  ReadAddress(record, family, VIP, VPort);
  return result;
}

int TIdStackWindows::SockSend(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags) {
  return ws::send(ASocket, static_cast<const char*>(ABuffer), ALength, AFlags);
}

int TIdStackWindows::SockSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags,
                                const std::string& AIP, int APort) {
  ws::TSockAddrStorage record;
  // No family is passed in, so the text decides it. Whatever is not recognised as IPv6 goes to the
  // IPv4 conversion.
  const int length = MakeAddress(AddressFamily(AIP) == Id_PF_INET6 ? Id_PF_INET6 : Id_PF_INET, AIP, APort, false, record);
  return ws::sendto(ASocket, static_cast<const char*>(ABuffer), ALength, AFlags, AsSockAddr(record), length);
}

int TIdStackWindows::SockSetOpt(TIdStackSocketHandle ASocket, int ALevel, int AOption, const void* AValue,
                                int ALength) {
  return ws::setsockopt(ASocket, ALevel, AOption, static_cast<const char*>(AValue), ALength);
}

int TIdStackWindows::SockGetOpt(TIdStackSocketHandle ASocket, int ALevel, int AOption, void* AValue, int& VLength) {
  // VLength carries the buffer's size in and the option's actual size out.
  return ws::getsockopt(ASocket, ALevel, AOption, static_cast<char*>(AValue), &VLength);
}

int TIdStackWindows::SockShutdown(TIdStackSocketHandle ASocket, int AHow) { return ws::shutdown(ASocket, AHow); }

int TIdStackWindows::SockIoctl(TIdStackSocketHandle ASocket, uint32_t ACommand, uint32_t& VArgument) {
  // The library takes the command as a signed number; the cast keeps the bit pattern of commands
  // whose top bit is set.
  return ws::ioctlsocket(ASocket, static_cast<int32_t>(ACommand), &VArgument);
}

// A wait that a signal interrupts is resumed with the time that is left; any
// other failure raises, so it can never pass for a time-out.
int TIdStackWindows::SockSelect(TIdSocketHandleList* AReadList, TIdSocketHandleList* AWriteList,
                                TIdSocketHandleList* AErrorList, int ATimeout) {
  // Kept apart from the sets given to the library, which overwrites those with its answer. A
  // resumed wait can then start again from the full lists.
  ws::TFdSet wantRead, wantWrite, wantError;
  FillSet(wantRead, AReadList);
  FillSet(wantWrite, AWriteList);
  FillSet(wantError, AErrorList);

  using Clock = std::chrono::steady_clock;
  const bool forever = ATimeout == kTimeoutForever;
  // Taken once, before the first wait, on a clock that changes to the system time do not move.
  // However many interruptions there are, the total wait stays bound to this moment.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ATimeout > 0 ? ATimeout : 0);
  int left = ATimeout;
  ws::TFdSet read, write, error;
  int result;
  for (;;) {
    // Copied afresh on each round, since the previous call may have altered the sets.
    read = wantRead;
    write = wantWrite;
    error = wantError;
    const ws::TTimeVal limit = ToTimeVal(left);
    result = ws::select(0, &read, &write, &error, forever ? nullptr : &limit);
    if (result != Id_SOCKET_ERROR || LastStackError() != kWSAEINTR) break;
    if (forever) continue;
    // Rounded up so that a part of a millisecond is still waited for: with 699.4 ms left the next
    // wait is 700 ms, and with 0.4 ms left it is 1 ms and not a time-out.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining <= 0) {
      // The time ran out during an interrupted call, so the sets hold no answer. Emptying them and
      // the result makes this look like an ordinary time-out.
      read.fd_count = write.fd_count = error.fd_count = 0;
      result = 0;
      break;
    }
    left = static_cast<int>(remaining);
  }
  // Comes before the lists are replaced, so a failed wait raises with the caller's lists
  // unchanged.
  CheckSockResult(result);
  ReplaceList(AReadList, read);
  ReplaceList(AWriteList, write);
  ReplaceList(AErrorList, error);
  return result;
}

// A signal that ends the wait early resumes it with the time that is left;
// only a limited wait needs the clock for that.
int TIdStackWindows::PollResumed(ws::TPollFd* AEntries, uint32_t ACount, int ATimeout) {
  using Clock = std::chrono::steady_clock;
  // Every negative time-out counts as unlimited and is passed on as -1.
  const bool limited = ATimeout >= 0;
  const Clock::time_point deadline = ATimeout > 0 ? Clock::now() + std::chrono::milliseconds(ATimeout)
                                                  : Clock::time_point{};
  int left = limited ? ATimeout : -1;
  int result;
  for (;;) {
    result = ws::WSAPoll(AEntries, ACount, left);
    if (result != Id_SOCKET_ERROR || LastStackError() != kWSAEINTR) break;
    // An unlimited wait and a mere look with time-out 0 have no time to recompute, so they are
    // repeated with the same value.
    if (!limited || ATimeout == 0) continue;
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining <= 0) {
      // SockWaitAnyReady judges by these flags and not by the returned count, so flags left from
      // the interrupted call must not remain.
      for (uint32_t i = 0; i < ACount; ++i) AEntries[i].revents = 0;
      return 0;
    }
    left = static_cast<int>(remaining);
  }
  CheckSockResult(result);
  return result;
}

namespace {

// An error or a closed connection ends a wait as well: it is what a receive
// then reads, or the end of a connect under way.
constexpr int16_t kReadyAnyway = PIXWS_POLLERR | PIXWS_POLLHUP;

// Anything other than swRead is treated as a wait for writing.
int16_t WantedEvents(TIdSocketWait AWait) { return AWait == swRead ? PIXWS_POLLRDNORM : PIXWS_POLLWRNORM; }

}  // namespace

// One entry for the library's poll call, on the stack.
bool TIdStackWindows::SockWaitReady(TIdStackSocketHandle ASocket, TIdSocketWait AWait, int ATimeout) {
  const int16_t wanted = WantedEvents(AWait);
  ws::TPollFd entry{ASocket, wanted, 0};
  const int result = PollResumed(&entry, 1, ATimeout);
  // The library reports a handle that is not an open socket as an event, not as a failed call.
  // Raised here, as it would otherwise pass for a plain "not ready".
  if (entry.revents & PIXWS_POLLNVAL) RaiseSockError(PIXWSAENOTSOCK);
  // The event asked for need not occur: a read wait that gets just a hang-up returns true, and the
  // following receive finds out why.
  return result > 0 && (entry.revents & (wanted | kReadyAnyway)) != 0;
}

// As many entries as a socket set holds, on the stack.
int TIdStackWindows::SockWaitAnyReady(TIdSocketWaitEntry* AEntries, size_t ACount, int ATimeout) {
  // Guards the fixed array below, and applies the same limit as SockSelect.
  if (ACount > static_cast<size_t>(ws::SetSize)) throw EIdStackSetSizeExceeded(IdText(TIdMsg::SetSizeExceeded));
  ws::TPollFd entries[ws::SetSize];
  for (size_t i = 0; i < ACount; ++i) entries[i] = ws::TPollFd{AEntries[i].Socket, WantedEvents(AEntries[i].Wait), 0};
  // The count is not used, because readiness is worked out again from the flags below. They start
  // at zero and are cleared on a time-out, so each entry then ends up not ready.
  PollResumed(entries, static_cast<uint32_t>(ACount), ATimeout);
  int ready = 0;
  for (size_t i = 0; i < ACount; ++i) {
    // Raises in mid-loop: entries before the bad one already have their new Ready value, while it
    // and the later ones keep the old.
    if (entries[i].revents & PIXWS_POLLNVAL) RaiseSockError(PIXWSAENOTSOCK);
    AEntries[i].Ready = (entries[i].revents & (entries[i].events | kReadyAnyway)) != 0;
    ready += AEntries[i].Ready ? 1 : 0;
  }
  return ready;
}

// Shared by the peer and local address queries, whose library calls take the same arguments.
// Unlike SockAccept it checks the result before reading the record, so a failure raises and leaves
// the outputs untouched.
template <typename TQuery>
void TIdStackWindows::QueryAddress(const TQuery& AQuery, TIdStackSocketHandle ASocket, int& VFamily,
                                   std::string& VIP, int& VPort) {
  ws::TSockAddrStorage record{};
  int length = sizeof record;
  CheckSockResult(AQuery(ASocket, AsSockAddr(record), &length));
  ReadAddress(record, VFamily, VIP, VPort);
}

void TIdStackWindows::SockPeerAddr(TIdStackSocketHandle ASocket, int& VFamily, std::string& VIP, int& VPort) {
  QueryAddress(ws::getpeername, ASocket, VFamily, VIP, VPort);
}

void TIdStackWindows::SockLocalAddr(TIdStackSocketHandle ASocket, int& VFamily, std::string& VIP, int& VPort) {
  QueryAddress(ws::getsockname, ASocket, VFamily, VIP, VPort);
}

std::string TIdStackWindows::HostToAddress(const std::string& AHost) {
  const ws::THostEnt* host = ws::gethostbyname(AHost.c_str());
  if (host == nullptr) RaiseLastError();
  TIdInAddr address;
  // Takes the first address of the answer and ignores the others. The lookup gives IPv4 addresses;
  // HostToAddresses covers both families.
  std::memcpy(address.data(), host->h_addr_list[0], address.size());
  return InAddrToText(address);
}

std::string TIdStackWindows::AddressToHost(const std::string& AIP) {
  const ws::THostEnt* host;
  // Text that reads as IPv6 is looked up as 16 bytes, and anything else is taken as IPv4 with 4
  // bytes. The length and family passed must match the bytes pointed to.
  if (TIdIn6Addr address6; TryTextToIn6Addr(AIP, address6)) {
    host = ws::gethostbyaddr(reinterpret_cast<const char*>(address6.data()), 16, Id_PF_INET6);
  } else {
    const uint32_t address = ws::inet_addr(AIP.c_str());
    host = ws::gethostbyaddr(reinterpret_cast<const char*>(&address), 4, Id_PF_INET);
  }
  if (host == nullptr) RaiseLastError();
  // Copied into the returned string, since the name lies in memory the library owns and may reuse.
  return host->h_name;
}

namespace {

// Frees a lookup's answer through the library that made it.
struct TAddrInfoFree {
  void operator()(ws::TAddrInfo* AHead) const { ws::freeaddrinfo(AHead); }
};

}  // namespace

TIdAddressList TIdStackWindows::HostToAddresses(const std::string& AHost, TIdIPVersion AVersion) {
  ws::TAddrInfo hints{};
  // An IP version other than the two named ones leaves the family open, so the answer may mix IPv4
  // and IPv6.
  hints.ai_family = AVersion == ivIPv4 ? Id_PF_INET : AVersion == ivIPv6 ? Id_PF_INET6 : PIXWS_AF_UNSPEC;
  // One entry per address rather than one per socket type.
  hints.ai_socktype = Id_SOCK_STREAM;
  hints.ai_protocol = Id_IPPROTO_TCP;
  ws::TAddrInfo* head = nullptr;
  if (ws::getaddrinfo(AHost.c_str(), nullptr, &hints, &head) != 0) RaiseLastError();
  // Takes ownership as soon as the lookup has succeeded, so the answer is freed even if converting
  // an entry raises.
  const std::unique_ptr<ws::TAddrInfo, TAddrInfoFree> answer(head);
  TIdAddressList addresses;
  for (const ws::TAddrInfo* entry = head; entry != nullptr; entry = entry->ai_next) {
    ws::TSockAddrStorage record{};
    // Bounded by the storage size, so an overlong entry cannot overrun it; a shorter one, such as
    // the 28 bytes of an IPv6 address, leaves zeros behind it.
    std::memcpy(&record, entry->ai_addr, std::min(entry->ai_addrlen, sizeof record));
    TIdAddress address;
    int port;
    ReadAddress(record, address.Family, address.IP, port);
    // Keeps the first of equal addresses, so the result stays in the order the library gave.
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(std::move(address));
  }
  return addresses;
}

int TIdStackWindows::ServiceToPort(const std::string& AService) {
  // The name is tried first, under any protocol, and its port comes back in network byte order.
  // Only an unknown name is read as a number, so "8080" gives 8080 when no service bears that
  // name.
  if (const ws::TServEnt* service = ws::getservbyname(AService.c_str(), nullptr))
    return ws::ntohs(static_cast<uint16_t>(service->s_port));
  int port;
  if (TryStrToInt(AService, port)) return port;
  throw EIdInvalidServiceName(IdText(TIdMsg::InvalidServiceName), {AService});
}

std::unique_ptr<TStringList> TIdStackWindows::PortToServices(int APort) {
  auto names = std::make_unique<TStringList>();
  const uint16_t port = ws::htons(static_cast<uint16_t>(CheckedPort(APort)));
  const ws::TServEnt* service = ws::getservbyport(port, nullptr);
  // A port without a known service is no error: the caller gets an empty list, never null. A port
  // out of range has already raised.
  if (service == nullptr) return names;
  names->Add(service->s_name);
  // The official name is first in the list and its aliases follow; the alias array ends with a
  // null pointer.
  for (char** alias = service->s_aliases; alias != nullptr && *alias != nullptr; ++alias) names->Add(*alias);
  return names;
}

uint16_t TIdStackWindows::HostToNet16(uint16_t AValue) { return ws::htons(AValue); }
uint16_t TIdStackWindows::NetToHost16(uint16_t AValue) { return ws::ntohs(AValue); }
uint32_t TIdStackWindows::HostToNet32(uint32_t AValue) { return ws::htonl(AValue); }
uint32_t TIdStackWindows::NetToHost32(uint32_t AValue) { return ws::ntohl(AValue); }

// Written into one small buffer: every connect reads its local address.
std::string TIdStackWindows::InAddrToText(const TIdInAddr& AAddress) {
  char text[16];  // "255.255.255.255"
  char* end = text;
  for (size_t i = 0; i < AAddress.size(); ++i) {
    if (i > 0) *end++ = '.';
    const unsigned byte = AAddress[i];
    if (byte >= 100) *end++ = static_cast<char>('0' + byte / 100);
    // Tests the whole value and not the digit, so an inner zero is kept: 105 gives 1, then 10 % 10
    // = 0, then 5, while 7 gives a single digit.
    if (byte >= 10) *end++ = static_cast<char>('0' + byte / 10 % 10);
    *end++ = static_cast<char>('0' + byte % 10);
  }
  // Built from the range written, so the buffer needs no terminating zero.
  return std::string(text, end);
}

// Reads the first four "."-separated parts; a further "." and what follows it
// are ignored. A part that is no number raises the conversion error, and one
// outside 0 to 255 is refused rather than cut to its low byte.
void TIdStackWindows::TextToInAddr(const std::string& AIP, TIdInAddr& VAddress) {
  std::string_view rest = AIP;
  // Filled apart from VAddress, which is assigned after all four parts have passed. A conversion
  // error leaves the caller's value as it was.
  TIdInAddr address{};
  for (uint8_t& byte : address) {
    const std::string_view part = TakeAddressPart(rest);
    int value;
    // What the fast reading does not take, the standard conversion refuses
    // with its own error.
    if (!TryAddressPartValue(part, value)) value = StrToInt(part);
    if (value < 0 || value > 255) throw EConvertError(IdText(TIdMsg::InvalidIPv4AddressPart), {part, AIP});
    byte = static_cast<uint8_t>(value);
  }
  VAddress = address;
}

// Callable without a stack object, which TransmitFileServe relies on. The host-not-found code gets
// its text here; every other code goes to the general table of texts.
std::string TIdStackWindows::WinsockErrorText(int ACode) {
  if (ACode == kWSAHOST_NOT_FOUND)
    return Format(IdText(TIdMsg::StackError), {ACode, IdText(TIdMsg::WSAHOST_NOT_FOUND)});
  return IdSocketErrorText(ACode);
}

std::string TIdStackWindows::ErrorCodeText(int ACode) { return WinsockErrorText(ACode); }

// The library keeps this code per thread and a later call may replace it, so read it right after
// the call that failed.
int TIdStackWindows::LastStackError() { return ws::WSAGetLastError(); }

// ---------------------------------------------------------------------------
// TIdSocketListWindows
// ---------------------------------------------------------------------------

std::unique_ptr<TIdSocketList> TIdSocketListWindows::Create() { return std::make_unique<TIdSocketListWindows>(); }

// Valid indexes run from 0 to the count less one. The negative test comes first, because the cast
// to unsigned would turn -1 into a huge number.
TIdStackSocketHandle TIdSocketListWindows::SocketAt(int AIndex) const {
  if (AIndex < 0 || static_cast<uint32_t>(AIndex) >= SocketSet.fd_count)
    throw EIdStackSetSizeExceeded(IdText(TIdMsg::SetSizeExceeded));
  return SocketSet.fd_array[AIndex];
}

// Appends without looking for duplicates: a handle added twice takes two of the places, and
// RemoveSocket takes out one at a time.
void TIdSocketListWindows::AddSocket(TIdStackSocketHandle AHandle) {
  if (SocketSet.fd_count >= static_cast<uint32_t>(ws::SetSize))
    throw EIdStackSetSizeExceeded(IdText(TIdMsg::SetSizeExceeded));
  SocketSet.fd_array[SocketSet.fd_count++] = AHandle;
}

void TIdSocketListWindows::RemoveSocket(TIdStackSocketHandle AHandle) {
  for (uint32_t i = 0; i < SocketSet.fd_count; ++i) {
    if (SocketSet.fd_array[i] != AHandle) continue;
    --SocketSet.fd_count;
    // The last handle fills the gap, so nothing is shifted but the order changes: removing a from
    // a, b, c leaves c, b. A loop that removes while counting upwards would miss the handle moved
    // in. Removing the last one just clears its place, and a handle not in the list changes
    // nothing.
    SocketSet.fd_array[i] = SocketSet.fd_array[SocketSet.fd_count];
    SocketSet.fd_array[SocketSet.fd_count] = 0;
    return;
  }
}

int TIdSocketListWindows::SocketCount() const { return static_cast<int>(SocketSet.fd_count); }

// ---------------------------------------------------------------------------
// Whole-file sender
// ---------------------------------------------------------------------------

uint64_t TransmitFileServe(TIdStackSocketHandle ASocket, const std::string& AFileName) {
  TFileStream file(AFileName, fmOpenRead);
  // The file is read once, front to back: let the system read ahead for it.
  // A hint only, so its result does not matter.
  (void)posix_fadvise(file.Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // Seeking to the end gives the size to report. The position must then go back to the start,
  // because the transfer begins at the file's current position.
  const int64_t size = file.Seek(0, TSeekOrigin::soEnd);
  file.Seek(0, TSeekOrigin::soBeginning);
  // A byte count of 0 asks for the whole file. The value returned is the size measured beforehand,
  // not a count from the library.
  if (ws::TransmitFile(ASocket, file.Handle(), 0, 0, nullptr, nullptr, 0)) return static_cast<uint64_t>(size);
  // Read before anything else runs, as making the text or closing the file could replace the code.
  const int code = ws::WSAGetLastError();
  throw EIdSocketError::CreateWithCode(code, TIdStackWindows::WinsockErrorText(code));
}
