#include "stack/IdStackWindows.h"

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

namespace ws = IdWinsock2;

// The platform's choices, fixed when the program is loaded. They live here
// rather than beside the abstract stack so that any program that makes a
// stack links this unit in.
TIdStackClass StackClassRef = &TIdStackWindows::Create;
TIdSocketListClass SocketListClassRef = &TIdSocketListWindows::Create;
TIdWholeFileSender WholeFileSender = &TransmitFileServe;

namespace {

constexpr int kTimeoutForever = -2;
constexpr int kWSAEINTR = PIXWSAEINTR;
constexpr int kWSAHOST_NOT_FOUND = PIXWSAHOST_NOT_FOUND;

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
  ws::UnloadWs2();
}

int CheckedPort(int APort) {
  if (APort < 0 || APort > 65535) throw EIdStackError(IdText(TIdMsg::PortOutOfRange), {APort});
  return APort;
}

ws::TSockAddr* AsSockAddr(ws::TSockAddrIn& AAddress) { return reinterpret_cast<ws::TSockAddr*>(&AAddress); }
const ws::TSockAddr* AsSockAddr(const ws::TSockAddrIn& AAddress) {
  return reinterpret_cast<const ws::TSockAddr*>(&AAddress);
}

constexpr int kAddressLength = sizeof(ws::TSockAddrIn);
static_assert(kAddressLength == 16);
static_assert(sizeof(ws::TFdSet) == 260);

// Copies a list into a socket set; more than 64 handles raise before any wait.
void FillSet(ws::TFdSet& VSet, const TIdSocketHandleList* AList) {
  VSet.fd_count = 0;
  if (AList == nullptr) return;
  if (AList->size() > static_cast<size_t>(ws::SetSize))
    throw EIdStackSetSizeExceeded(IdText(TIdMsg::SetSizeExceeded));
  for (TIdStackSocketHandle handle : *AList) VSet.fd_array[VSet.fd_count++] = handle;
}

void ReplaceList(TIdSocketHandleList* VList, const ws::TFdSet& ASet) {
  if (VList == nullptr) return;
  VList->assign(ASet.fd_array, ASet.fd_array + ASet.fd_count);
}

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
  g_WinsockStarted.store(true);
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(CleanUpAtProgramEnd); });
}

std::unique_ptr<TIdStack> TIdStackWindows::Create() { return std::make_unique<TIdStackWindows>(); }

void TIdStackWindows::RaiseLastError() {
  CheckSockResult(Id_SOCKET_ERROR);
  RaiseSockError(LastErrorCode());  // not reached: the check above raises
}

ws::TSockAddrIn TIdStackWindows::MakeAddress(int AFamily, uint32_t AAddress, int APort) {
  ws::TSockAddrIn record{};
  record.sin_family = static_cast<uint16_t>(AFamily);
  record.sin_port = ws::htons(static_cast<uint16_t>(CheckedPort(APort)));
  std::memcpy(record.sin_addr, &AAddress, sizeof AAddress);
  return record;
}

void TIdStackWindows::ReadAddress(const ws::TSockAddrIn& AAddress, std::string& VIP, int& VPort) {
  TIdInAddr address;
  std::memcpy(address.data(), AAddress.sin_addr, address.size());
  VIP = InAddrToText(address);
  VPort = ws::ntohs(AAddress.sin_port);
}

void TIdStackWindows::FillLocalAddresses() {
  if (!LocalAddressCache) LocalAddressCache = std::make_unique<TStringList>();
  LocalAddressCache->Clear();
  const std::string name = LocalHostName();
  const ws::THostEnt* host = ws::gethostbyname(name.c_str());
  if (host == nullptr) RaiseLastError();
  for (char** entry = host->h_addr_list; *entry != nullptr; ++entry) {
    TIdInAddr address;
    std::memcpy(address.data(), *entry, address.size());
    LocalAddressCache->Add(InAddrToText(address));
  }
}

std::string TIdStackWindows::FirstLocalAddress() { return LocalAddressList().Strings(0); }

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
  ws::TSockAddrIn record{};
  int length = kAddressLength;
  const TIdStackSocketHandle result = ws::accept(ASocket, AsSockAddr(record), &length);
  ReadAddress(record, VIP, VPort);
  return result;
}

int TIdStackWindows::SockBind(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP, int APort) {
  const uint32_t address = AIP.empty() ? 0 : TextToInAddrValue(AIP);
  const ws::TSockAddrIn record = MakeAddress(AFamily, address, APort);
  return ws::bind(ASocket, AsSockAddr(record), kAddressLength);
}

int TIdStackWindows::SockClose(TIdStackSocketHandle ASocket) { return ws::closesocket(ASocket); }

int TIdStackWindows::SockConnect(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP, int APort) {
  const ws::TSockAddrIn record = MakeAddress(AFamily, TextToInAddrValue(AIP), APort);
  return ws::connect(ASocket, AsSockAddr(record), kAddressLength);
}

int TIdStackWindows::SockListen(TIdStackSocketHandle ASocket, int ABacklog) { return ws::listen(ASocket, ABacklog); }

int TIdStackWindows::SockRecv(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags) {
  return ws::recv(ASocket, static_cast<char*>(ABuffer), ALength, AFlags);
}

int TIdStackWindows::SockRecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags,
                                  std::string& VIP, int& VPort) {
  ws::TSockAddrIn record{};
  int length = kAddressLength;
  const int result = ws::recvfrom(ASocket, static_cast<char*>(ABuffer), ALength, AFlags, AsSockAddr(record), &length);
  ReadAddress(record, VIP, VPort);
  return result;
}

int TIdStackWindows::SockSend(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags) {
  return ws::send(ASocket, static_cast<const char*>(ABuffer), ALength, AFlags);
}

int TIdStackWindows::SockSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags,
                                const std::string& AIP, int APort) {
  const ws::TSockAddrIn record = MakeAddress(Id_PF_INET, TextToInAddrValue(AIP), APort);
  return ws::sendto(ASocket, static_cast<const char*>(ABuffer), ALength, AFlags, AsSockAddr(record), kAddressLength);
}

int TIdStackWindows::SockSetOpt(TIdStackSocketHandle ASocket, int ALevel, int AOption, const void* AValue,
                                int ALength) {
  return ws::setsockopt(ASocket, ALevel, AOption, static_cast<const char*>(AValue), ALength);
}

int TIdStackWindows::SockGetOpt(TIdStackSocketHandle ASocket, int ALevel, int AOption, void* AValue, int& VLength) {
  return ws::getsockopt(ASocket, ALevel, AOption, static_cast<char*>(AValue), &VLength);
}

int TIdStackWindows::SockShutdown(TIdStackSocketHandle ASocket, int AHow) { return ws::shutdown(ASocket, AHow); }

int TIdStackWindows::SockIoctl(TIdStackSocketHandle ASocket, uint32_t ACommand, uint32_t& VArgument) {
  return ws::ioctlsocket(ASocket, static_cast<int32_t>(ACommand), &VArgument);
}

// A wait that a signal interrupts is resumed with the time that is left; any
// other failure raises, so it can never pass for a time-out.
int TIdStackWindows::SockSelect(TIdSocketHandleList* AReadList, TIdSocketHandleList* AWriteList,
                                TIdSocketHandleList* AErrorList, int ATimeout) {
  ws::TFdSet wantRead, wantWrite, wantError;
  FillSet(wantRead, AReadList);
  FillSet(wantWrite, AWriteList);
  FillSet(wantError, AErrorList);

  using Clock = std::chrono::steady_clock;
  const bool forever = ATimeout == kTimeoutForever;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ATimeout > 0 ? ATimeout : 0);
  int left = ATimeout;
  ws::TFdSet read, write, error;
  int result;
  for (;;) {
    read = wantRead;
    write = wantWrite;
    error = wantError;
    const ws::TTimeVal limit = ToTimeVal(left);
    result = ws::select(0, &read, &write, &error, forever ? nullptr : &limit);
    if (result != Id_SOCKET_ERROR || LastStackError() != kWSAEINTR) break;
    if (forever) continue;
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining <= 0) {
      read.fd_count = write.fd_count = error.fd_count = 0;
      result = 0;
      break;
    }
    left = static_cast<int>(remaining);
  }
  CheckSockResult(result);
  ReplaceList(AReadList, read);
  ReplaceList(AWriteList, write);
  ReplaceList(AErrorList, error);
  return result;
}

// One entry for the library's poll call, on the stack. A signal that ends
// the wait early resumes it with the time that is left; only a limited wait
// needs the clock for that.
bool TIdStackWindows::SockWaitReady(TIdStackSocketHandle ASocket, TIdSocketWait AWait, int ATimeout) {
  using Clock = std::chrono::steady_clock;
  // An error or a closed connection ends the wait as well: it is what a
  // receive then reads, or the end of a connect under way.
  constexpr int16_t kReadyAnyway = PIXWS_POLLERR | PIXWS_POLLHUP;
  const int16_t wanted = AWait == swRead ? PIXWS_POLLRDNORM : PIXWS_POLLWRNORM;
  const bool limited = ATimeout >= 0;
  const Clock::time_point deadline = ATimeout > 0 ? Clock::now() + std::chrono::milliseconds(ATimeout)
                                                  : Clock::time_point{};
  ws::TPollFd entry{ASocket, wanted, 0};
  int left = limited ? ATimeout : -1;
  int result;
  for (;;) {
    result = ws::WSAPoll(&entry, 1, left);
    if (result != Id_SOCKET_ERROR || LastStackError() != kWSAEINTR) break;
    if (!limited || ATimeout == 0) continue;
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining <= 0) return false;
    left = static_cast<int>(remaining);
  }
  CheckSockResult(result);
  if (entry.revents & PIXWS_POLLNVAL) RaiseSockError(PIXWSAENOTSOCK);
  return result > 0 && (entry.revents & (wanted | kReadyAnyway)) != 0;
}

template <typename TQuery>
void TIdStackWindows::QueryAddress(const TQuery& AQuery, TIdStackSocketHandle ASocket, int& VFamily,
                                   std::string& VIP, int& VPort) {
  ws::TSockAddrIn record{};
  int length = kAddressLength;
  CheckSockResult(AQuery(ASocket, AsSockAddr(record), &length));
  VFamily = record.sin_family;
  ReadAddress(record, VIP, VPort);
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
  std::memcpy(address.data(), host->h_addr_list[0], address.size());
  return InAddrToText(address);
}

std::string TIdStackWindows::AddressToHost(const std::string& AIP) {
  const uint32_t address = ws::inet_addr(AIP.c_str());
  const ws::THostEnt* host = ws::gethostbyaddr(reinterpret_cast<const char*>(&address), 4, Id_PF_INET);
  if (host == nullptr) RaiseLastError();
  return host->h_name;
}

int TIdStackWindows::ServiceToPort(const std::string& AService) {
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
  if (service == nullptr) return names;
  names->Add(service->s_name);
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
    if (byte >= 10) *end++ = static_cast<char>('0' + byte / 10 % 10);
    *end++ = static_cast<char>('0' + byte % 10);
  }
  return std::string(text, end);
}

// Reads the first four "."-separated parts; a further "." and what follows it
// are ignored. A part that is no number raises the conversion error, and one
// outside 0 to 255 is refused rather than cut to its low byte.
void TIdStackWindows::TextToInAddr(const std::string& AIP, TIdInAddr& VAddress) {
  std::string_view rest = AIP;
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

std::string TIdStackWindows::WinsockErrorText(int ACode) {
  if (ACode == kWSAHOST_NOT_FOUND)
    return Format(IdText(TIdMsg::StackError), {ACode, IdText(TIdMsg::WSAHOST_NOT_FOUND)});
  return IdSocketErrorText(ACode);
}

std::string TIdStackWindows::ErrorCodeText(int ACode) { return WinsockErrorText(ACode); }

int TIdStackWindows::LastStackError() { return ws::WSAGetLastError(); }

// ---------------------------------------------------------------------------
// TIdSocketListWindows
// ---------------------------------------------------------------------------

std::unique_ptr<TIdSocketList> TIdSocketListWindows::Create() { return std::make_unique<TIdSocketListWindows>(); }

TIdStackSocketHandle TIdSocketListWindows::SocketAt(int AIndex) const {
  if (AIndex < 0 || static_cast<uint32_t>(AIndex) >= SocketSet.fd_count)
    throw EIdStackSetSizeExceeded(IdText(TIdMsg::SetSizeExceeded));
  return SocketSet.fd_array[AIndex];
}

void TIdSocketListWindows::AddSocket(TIdStackSocketHandle AHandle) {
  if (SocketSet.fd_count >= static_cast<uint32_t>(ws::SetSize))
    throw EIdStackSetSizeExceeded(IdText(TIdMsg::SetSizeExceeded));
  SocketSet.fd_array[SocketSet.fd_count++] = AHandle;
}

void TIdSocketListWindows::RemoveSocket(TIdStackSocketHandle AHandle) {
  for (uint32_t i = 0; i < SocketSet.fd_count; ++i) {
    if (SocketSet.fd_array[i] != AHandle) continue;
    --SocketSet.fd_count;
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
  const int64_t size = file.Seek(0, TSeekOrigin::soEnd);
  file.Seek(0, TSeekOrigin::soBeginning);
  if (ws::TransmitFile(ASocket, file.Handle(), 0, 0, nullptr, nullptr, 0)) return static_cast<uint64_t>(size);
  const int code = ws::WSAGetLastError();
  throw EIdSocketError::CreateWithCode(code, TIdStackWindows::WinsockErrorText(code));
}
