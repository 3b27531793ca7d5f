/*
 * Binds the socket library in two stages: start-up loads the module and finds its WSAStartup, and
 * the other functions are looked up one by one through a table of rows ordered by TWs2Index. A
 * stub passes its index to ResolveWs2Entry, which uses the loader that opened the module and
 * stores the address found, so that entry's later calls bypass this code. WSAStartup and UnloadWs2
 * exclude each other with one lock, while look-ups read the atomic module pointer without it.
 * Failed loads and look-ups leave as EIdWS2StubError. Unloading restores the stubs, and a later
 * WSAStartup can load again.
 */
#include "stack/IdWinsock2.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

namespace IdWinsock2 {
namespace {

constexpr const char* kLibraryName = "libpixws2.so";
constexpr const char* kPathVariable = "PIXFETCH_WS2_LIBRARY";

// Every entry is a type of its own, so a plain array cannot hold them. A row keeps pointers to the
// entry type's static functions instead, which all share one signature.
struct TWs2Record {
  const char* ExportName;
  int Index;  // the TWs2Index of the entry; checked against the row's place below
  void (*Store)(void*);
  void (*Reset)();
  bool (*IsStub)();
};

// The entry argument is there for type deduction; its value is unused. The index therefore comes
// from the entry itself and cannot disagree with the signature Store casts to.
template <int Index, typename Fn>
constexpr TWs2Record Record(const char* AName, const TWs2Entry<Index, Fn>&) {
  using TEntry = TWs2Entry<Index, Fn>;
  return {AName, Index, &TEntry::Store, &TEntry::Reset, &TEntry::IsStub};
}

// In the order of TWs2Index.
constexpr TWs2Record kWs2EntryTable[] = {
    Record("WSACleanup", WSACleanup),
    Record("accept", accept),
    Record("bind", bind),
    Record("closesocket", closesocket),
    Record("connect", connect),
    Record("getpeername", getpeername),
    Record("getsockname", getsockname),
    Record("getsockopt", getsockopt),
    Record("htonl", htonl),
    Record("htons", htons),
    Record("inet_addr", inet_addr),
    Record("ioctlsocket", ioctlsocket),
    Record("listen", listen),
    Record("ntohl", ntohl),
    Record("ntohs", ntohs),
    Record("recv", recv),
    Record("recvfrom", recvfrom),
    Record("select", select),
    Record("send", send),
    Record("sendto", sendto),
    Record("setsockopt", setsockopt),
    Record("shutdown", shutdown),
    Record("socket", socket),
    Record("gethostbyaddr", gethostbyaddr),
    Record("gethostbyname", gethostbyname),
    Record("gethostname", gethostname),
    Record("getservbyport", getservbyport),
    Record("getservbyname", getservbyname),
    Record("WSASetLastError", WSASetLastError),
    Record("WSAGetLastError", WSAGetLastError),
    Record("TransmitFile", TransmitFile),
    Record("WSAPoll", WSAPoll),
    Record("getaddrinfo", getaddrinfo),
    Record("freeaddrinfo", freeaddrinfo),
};
// The array takes its length from its rows, so without this check a forgotten row would leave the
// highest indexes pointing past the end.
static_assert(std::size(kWs2EntryTable) == wiCount);

// A stub resolves its entry through the row at its own index, so a row out
// of place would bind one function's pointer to another's signature.
constexpr bool RowsAreInIndexOrder() {
  for (int i = 0; i < wiCount; ++i)
    if (kWs2EntryTable[i].Index != i) return false;
  return true;
}
static_assert(RowsAreInIndexOrder(), "every row of kWs2EntryTable must sit at the place its entry's TWs2Index names");

class TDlLoader final : public TIdWs2Loader {
public:
  void* Load(const std::string& APath, int& VCode, std::string& VText) override {
    // dlopen need not set errno. Clearing it first keeps a stale value from being reported, and
    // ELIBACC fills in when it stays 0, because RaiseStubError drops the detail text for code 0.
    errno = 0;
    // RTLD_NOW makes an unresolved symbol of the library fail here, not in a later call.
    // RTLD_LOCAL keeps its exports out of the look-ups of other modules.
    void* module = dlopen(APath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      VCode = errno != 0 ? errno : ELIBACC;
      const char* text = dlerror();
      VText = text ? text : "";
    }
    return module;
  }
  void* Symbol(void* AModule, const char* AName, int& VCode, std::string& VText) override {
    // Discards an older error, so that the text read after a failed dlsym belongs to this look-up.
    dlerror();
    void* address = dlsym(AModule, AName);
    if (address == nullptr) {
      VCode = ENOSYS;
      const char* text = dlerror();
      VText = text ? text : "";
    }
    return address;
  }
  void Free(void* AModule) override { dlclose(AModule); }
};

constinit TDlLoader g_DlLoader;
constinit std::atomic<TIdWs2Loader*> g_Loader{&g_DlLoader};

// The process-wide state of the binding. All of it is trivially destructible,
// so it stays valid until the very end of the program.
constinit std::atomic<void*> Ws2Module{nullptr};
// Kept apart from g_Loader, which SetWs2Loader can change: a module has to be searched and freed
// by the loader that opened it.
constinit std::atomic<TIdWs2Loader*> g_ModuleLoader{nullptr};  // the loader that opened Ws2Module
// WSAStartup has no row in the table; LoadLibrary finds its address and keeps it here.
constinit std::atomic<int (*)(uint16_t, TWSAData*)> g_RealStartup{nullptr};
constinit std::atomic<bool> g_RealStartupSucceeded{false};
// Held across loading, the real start-up and unloading. It is not recursive, so nothing that runs
// under it may call WSAStartup or UnloadWs2.
constinit std::mutex g_StartupLock;

using TStartupFunction = int(uint16_t, TWSAData*);

// Fills the error's system fields where the error class carries them.
template <typename TError>
void SetSystemError(TError& VError, const std::string& AHeading, int ACode, const std::string& AText) {
  // Checked at compile time: for an error class without these three fields the body vanishes and
  // the message alone carries the details.
  if constexpr (requires { VError.SystemError = ACode; VError.SystemErrorText = AText; VError.Heading = AHeading; }) {
    VError.SystemError = ACode;
    VError.SystemErrorText = AText;
    VError.Heading = AHeading;
  }
}

// The message is the heading, then ": " and the system's text when there is
// a code. ADetail, when given, is the loader's own account of the failure and
// says more than the bare code's text.
[[noreturn]] void RaiseStubError(const std::string& AHeading, int ACode, const std::string& ADetail) {
  const std::string systemText = ACode == 0 ? std::string() : ADetail.empty() ? Ws2SystemErrorText(ACode) : ADetail;
  EIdWS2StubError error(ACode != 0 ? AHeading + ": " + systemText : AHeading);
  SetSystemError(error, AHeading, ACode, systemText);
  throw error;
}

std::string CallHeading(const char* AExportName) { return Format(IdText(TIdMsg::WS2CallError), {AExportName}); }

// Look-ups use the prefixed name, while error headings show the bare one.
std::string SymbolName(const char* AExportName) { return std::string(PIXWS2_EXPORT_PREFIX) + AExportName; }

std::string ExecutableDirectory() {
  char path[4096];
  // readlink writes no terminator, so one byte of the buffer is held back for it.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return {};
  *slash = '\0';
  return path;
}

void ReleaseAtProgramEnd() { UnloadWs2(); }

// Runs under g_StartupLock. The shared state is written after both the module and its WSAStartup
// are found, so a failure leaves "not loaded" behind and the next start-up tries again from the
// beginning.
void LoadLibrary() {
  const std::string path = Ws2LibraryPath();
  TIdWs2Loader* loader = g_Loader.load();
  int code = 0;
  std::string text;
  void* module = loader->Load(path, code, text);
  if (module == nullptr) RaiseStubError(Format(IdText(TIdMsg::WS2LoadError), {path}), code, text);
  void* startup = loader->Symbol(module, SymbolName("WSAStartup").c_str(), code, text);
  if (startup == nullptr) {
    loader->Free(module);
    RaiseStubError(CallHeading("WSAStartup"), code, text);
  }
  g_RealStartup.store(reinterpret_cast<TStartupFunction*>(startup));
  g_ModuleLoader.store(loader);
  // Stored last, with release order: a thread that reads a non-null module with acquire order also
  // sees the loader and start-up address stored before it.
  Ws2Module.store(module, std::memory_order_release);
  // The library can be loaded again after an unload; the flag keeps the exit handler registered
  // once.
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(ReleaseAtProgramEnd); });
}

}  // namespace

TIdWs2Loader& DefaultWs2Loader() { return g_DlLoader; }

TIdWs2Loader* SetWs2Loader(TIdWs2Loader* ALoader) {
  return g_Loader.exchange(ALoader != nullptr ? ALoader : &g_DlLoader);
}

std::string Ws2LibraryPath() {
  // An empty variable counts as unset. A set one is taken without checking that the file exists,
  // so a wrong path fails the load and does not fall through to the other places.
  if (const char* fromEnvironment = std::getenv(kPathVariable); fromEnvironment && *fromEnvironment)
    return fromEnvironment;
  if (const std::string dir = ExecutableDirectory(); !dir.empty()) {
    const std::string besideProgram = dir + "/" + kLibraryName;
    if (FileExists(besideProgram)) return besideProgram;
  }
#ifdef PIXFETCH_WS2_BUILD_PATH
  if (FileExists(PIXFETCH_WS2_BUILD_PATH)) return PIXFETCH_WS2_BUILD_PATH;
#endif
  return kLibraryName;
}

int WSAStartup(uint16_t AVersionRequested, TWSAData* AData) {
  std::lock_guard<std::mutex> lock(g_StartupLock);
  // On this path the library is not called and AData is left as the caller passed it.
  if (Ws2Module.load(std::memory_order_acquire) != nullptr && g_RealStartupSucceeded.load()) return 0;
  if (Ws2Module.load(std::memory_order_acquire) == nullptr) LoadLibrary();
  const int result = g_RealStartup.load()(AVersionRequested, AData);
  // A failed start-up leaves the module loaded, so the next attempt skips the loading and repeats
  // just this call.
  g_RealStartupSucceeded.store(result == 0);
  return result;
}

// AIndex must lie in 0 to wiCount-1. Two threads may resolve one entry at the same time; both
// store the same address, so no lock is needed.
void* ResolveWs2Entry(int AIndex) {
  const TWs2Record& record = kWs2EntryTable[AIndex];
  void* module = Ws2Module.load(std::memory_order_acquire);
  if (module == nullptr) RaiseStubError(CallHeading(record.ExportName), WSANOTINITIALISED, {});
  int code = 0;
  std::string text;
  void* address = g_ModuleLoader.load()->Symbol(module, SymbolName(record.ExportName).c_str(), code, text);
  if (address == nullptr) RaiseStubError(CallHeading(record.ExportName), code, text);
  record.Store(address);
  return address;
}

// Forgets the module without freeing it; UnloadWs2 does the freeing.
void ResetWs2Entries() {
  Ws2Module.store(nullptr, std::memory_order_release);
  g_RealStartup.store(nullptr);
  g_RealStartupSucceeded.store(false);
  for (const TWs2Record& record : kWs2EntryTable) record.Reset();
}

void UnloadWs2() {
  std::lock_guard<std::mutex> lock(g_StartupLock);
  // Taking the pointer out in one step means a second call finds null and returns, so a module is
  // freed once. Callers must have finished their library calls by now.
  void* module = Ws2Module.exchange(nullptr, std::memory_order_acq_rel);
  if (module == nullptr) return;
  g_ModuleLoader.load()->Free(module);
  ResetWs2Entries();
}

bool Ws2Loaded() { return Ws2Module.load(std::memory_order_acquire) != nullptr; }

const char* Ws2ExportName(int AIndex) { return kWs2EntryTable[AIndex].ExportName; }

bool Ws2EntryIsStub(int AIndex) { return kWs2EntryTable[AIndex].IsStub(); }

std::string Ws2SystemErrorText(int ACode) {
  // The binding reports this code before any library is there, and it is no errno value, so its
  // text is supplied here.
  if (ACode == WSANOTINITIALISED)
    return "The socket library has not been started, or its start-up failed.";
  return SysErrorMessage(ACode);
}

}  // namespace IdWinsock2
