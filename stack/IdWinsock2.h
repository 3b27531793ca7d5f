// Run-time binding of the socket library (libpixws2.so).
//
// The library is loaded by the first WSAStartup. Every other function is
// reached through a process-wide entry that starts out pointing at a stub:
// the first call through it looks the function up in the loaded library,
// stores the address in the entry and performs the call, so later calls go
// straight to the library. Before the library is loaded a call through any
// entry raises EIdWS2StubError instead of crashing; UnloadWs2 releases the
// library and puts every entry back to its stub.
//
// The loader (dlopen/dlsym/dlclose) sits behind TIdWs2Loader so that tests
// can make loading fail, hide an export or count look-ups.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "stack/shim/pixws2.h"

namespace IdWinsock2 {

using TSocket = PIXWS_SOCKET;
using TSockAddr = pixws_sockaddr;
using TSockAddrIn = pixws_sockaddr_in;
using TSockAddrIn6 = pixws_sockaddr_in6;
using TSockAddrStorage = pixws_sockaddr_storage;
using TAddrInfo = pixws_addrinfo;
using TFdSet = pixws_fd_set;
using TTimeVal = pixws_timeval;
using TPollFd = pixws_pollfd;
using THostEnt = pixws_hostent;
using TServEnt = pixws_servent;
using TWSAData = pixws_WSADATA;
using THandle = PIXWS_HANDLE;

constexpr TSocket INVALID_SOCKET = PIXWS_INVALID_SOCKET;
constexpr int SOCKET_ERROR = PIXWS_SOCKET_ERROR;
constexpr int SetSize = PIXWS_FD_SETSIZE;  // handles in one socket set
constexpr uint16_t RequestedVersion = 0x0202;

// Error codes the binding itself reports.
constexpr int WSANOTINITIALISED = PIXWSANOTINITIALISED;

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

class TIdWs2Loader {
public:
  // Opens the library; null on failure with VCode (an errno value, never 0)
  // and VText describing why.
  virtual void* Load(const std::string& APath, int& VCode, std::string& VText) = 0;
  // The address of an export; null when the library does not have it.
  virtual void* Symbol(void* AModule, const char* AName, int& VCode, std::string& VText) = 0;
  virtual void Free(void* AModule) = 0;

protected:
  ~TIdWs2Loader() = default;
};

// The loader over dlopen, dlsym and dlclose.
TIdWs2Loader& DefaultWs2Loader();

// Replaces the loader used by the next load (null restores the default) and
// returns the one it replaces. The caller keeps ownership. Meant for tests;
// change it only while the library is not loaded.
TIdWs2Loader* SetWs2Loader(TIdWs2Loader* ALoader);

// The file the next load opens: $PIXFETCH_WS2_LIBRARY when set; otherwise
// libpixws2.so next to the running program; otherwise the library of the
// build tree this program was built in; otherwise the bare name, left to the
// dynamic linker's search path.
std::string Ws2LibraryPath();

// ---------------------------------------------------------------------------
// Start-up, resolution, unloading
// ---------------------------------------------------------------------------

// Loads the library when it is not loaded and forwards to its WSAStartup.
// Once a real start-up has succeeded, further calls return 0 without calling
// it again until the library is unloaded; after a failed one the next call
// tries the real start-up again. Raises EIdWS2StubError when the library
// cannot be loaded or lacks WSAStartup.
int WSAStartup(uint16_t AVersionRequested, TWSAData* AData);

// Looks up the function of table record AIndex, stores it into the record's
// entry and returns it. Raises EIdWS2StubError when the library is not loaded
// (code 10093) or does not export the function.
void* ResolveWs2Entry(int AIndex);

// Puts every entry back to its stub and forgets the module.
void ResetWs2Entries();

// Releases the library, at most once however often it runs, and resets the
// entries. Does nothing when nothing is loaded.
void UnloadWs2();

bool Ws2Loaded();

// The export name of table record AIndex (as in error messages).
const char* Ws2ExportName(int AIndex);

// The platform's text for a code the socket library or the loader reports.
std::string Ws2SystemErrorText(int ACode);

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

enum TWs2Index : int {
  wiWSACleanup,
  wiAccept,
  wiBind,
  wiCloseSocket,
  wiConnect,
  wiGetPeerName,
  wiGetSockName,
  wiGetSockOpt,
  wiHtonl,
  wiHtons,
  wiInetAddr,
  wiIoctlSocket,
  wiListen,
  wiNtohl,
  wiNtohs,
  wiRecv,
  wiRecvFrom,
  wiSelect,
  wiSend,
  wiSendTo,
  wiSetSockOpt,
  wiShutdown,
  wiSocket,
  wiGetHostByAddr,
  wiGetHostByName,
  wiGetHostName,
  wiGetServByPort,
  wiGetServByName,
  wiWSASetLastError,
  wiWSAGetLastError,
  wiTransmitFile,
  wiWSAPoll,
  wiGetAddrInfo,
  wiFreeAddrInfo,
  wiCount
};

template <int Index, typename Fn>
class TWs2Entry;

// One entry: a callable with exactly the library function's signature. Its
// pointer holds the stub until the first call resolves it.
template <int Index, typename R, typename... A>
class TWs2Entry<Index, R(A...)> {
public:
  using TFunction = R(A...);

  R operator()(A... AArgs) const { return Pointer.load(std::memory_order_acquire)(AArgs...); }

  static bool IsStub() { return Pointer.load(std::memory_order_acquire) == &Stub; }
  static void Store(void* AAddress) {
    Pointer.store(reinterpret_cast<TFunction*>(AAddress), std::memory_order_release);
  }
  static void Reset() { Pointer.store(&Stub, std::memory_order_release); }

private:
  static R Stub(A... AArgs) { return reinterpret_cast<TFunction*>(ResolveWs2Entry(Index))(AArgs...); }
  static inline std::atomic<TFunction*> Pointer{&Stub};
};

inline constexpr TWs2Entry<wiWSACleanup, int()> WSACleanup{};
inline constexpr TWs2Entry<wiAccept, TSocket(TSocket, TSockAddr*, int*)> accept{};
inline constexpr TWs2Entry<wiBind, int(TSocket, const TSockAddr*, int)> bind{};
inline constexpr TWs2Entry<wiCloseSocket, int(TSocket)> closesocket{};
inline constexpr TWs2Entry<wiConnect, int(TSocket, const TSockAddr*, int)> connect{};
inline constexpr TWs2Entry<wiGetPeerName, int(TSocket, TSockAddr*, int*)> getpeername{};
inline constexpr TWs2Entry<wiGetSockName, int(TSocket, TSockAddr*, int*)> getsockname{};
inline constexpr TWs2Entry<wiGetSockOpt, int(TSocket, int, int, char*, int*)> getsockopt{};
inline constexpr TWs2Entry<wiHtonl, uint32_t(uint32_t)> htonl{};
inline constexpr TWs2Entry<wiHtons, uint16_t(uint16_t)> htons{};
inline constexpr TWs2Entry<wiInetAddr, uint32_t(const char*)> inet_addr{};
inline constexpr TWs2Entry<wiIoctlSocket, int(TSocket, int32_t, uint32_t*)> ioctlsocket{};
inline constexpr TWs2Entry<wiListen, int(TSocket, int)> listen{};
inline constexpr TWs2Entry<wiNtohl, uint32_t(uint32_t)> ntohl{};
inline constexpr TWs2Entry<wiNtohs, uint16_t(uint16_t)> ntohs{};
inline constexpr TWs2Entry<wiRecv, int(TSocket, char*, int, int)> recv{};
inline constexpr TWs2Entry<wiRecvFrom, int(TSocket, char*, int, int, TSockAddr*, int*)> recvfrom{};
inline constexpr TWs2Entry<wiSelect, int(int, TFdSet*, TFdSet*, TFdSet*, const TTimeVal*)> select{};
inline constexpr TWs2Entry<wiSend, int(TSocket, const char*, int, int)> send{};
inline constexpr TWs2Entry<wiSendTo, int(TSocket, const char*, int, int, const TSockAddr*, int)> sendto{};
inline constexpr TWs2Entry<wiSetSockOpt, int(TSocket, int, int, const char*, int)> setsockopt{};
inline constexpr TWs2Entry<wiShutdown, int(TSocket, int)> shutdown{};
inline constexpr TWs2Entry<wiSocket, TSocket(int, int, int)> socket{};
inline constexpr TWs2Entry<wiGetHostByAddr, THostEnt*(const char*, int, int)> gethostbyaddr{};
inline constexpr TWs2Entry<wiGetHostByName, THostEnt*(const char*)> gethostbyname{};
inline constexpr TWs2Entry<wiGetHostName, int(char*, int)> gethostname{};
inline constexpr TWs2Entry<wiGetServByPort, TServEnt*(int, const char*)> getservbyport{};
inline constexpr TWs2Entry<wiGetServByName, TServEnt*(const char*, const char*)> getservbyname{};
inline constexpr TWs2Entry<wiWSASetLastError, void(int)> WSASetLastError{};
inline constexpr TWs2Entry<wiWSAGetLastError, int()> WSAGetLastError{};
inline constexpr TWs2Entry<wiTransmitFile, int(TSocket, THandle, uint32_t, uint32_t, void*, void*, uint32_t)>
    TransmitFile{};
inline constexpr TWs2Entry<wiWSAPoll, int(TPollFd*, uint32_t, int)> WSAPoll{};
inline constexpr TWs2Entry<wiGetAddrInfo, int(const char*, const char*, const TAddrInfo*, TAddrInfo**)> getaddrinfo{};
inline constexpr TWs2Entry<wiFreeAddrInfo, void(TAddrInfo*)> freeaddrinfo{};

// Whether the entry of table record AIndex still holds its stub.
bool Ws2EntryIsStub(int AIndex);

}  // namespace IdWinsock2
