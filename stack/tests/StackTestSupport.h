// Helpers of the stack tests: a loader that counts and can fail, a guard that
// gives a test the binding in a known state, and a few loopback peers built
// directly on POSIX sockets (over the TCP tests' descriptor and listener).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "connection/tests/TcpTestPeer.h"
#include "stack/IdStack.h"
#include "stack/IdStackWindows.h"
#include "stack/IdWinsock2.h"

namespace stacktest {

// Wraps the real loader: counts loads, frees and look-ups per export, and can
// refuse to load, hide exports or hand out replacements for them.
class TTestLoader final : public IdWinsock2::TIdWs2Loader {
public:
  void* Load(const std::string& APath, int& VCode, std::string& VText) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++Loads;
    LastPath = APath;
    if (FailLoad) {
      VCode = LoadErrorCode;
      VText = LoadErrorCode != 0 ? "refused by the test" : "";
      return nullptr;
    }
    return IdWinsock2::DefaultWs2Loader().Load(APath, VCode, VText);
  }
  void* Symbol(void* AModule, const char* AName, int& VCode, std::string& VText) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++Lookups[AName];
    if (Hidden.count(AName)) {
      VCode = 38;
      VText = std::string("hidden by the test: ") + AName;
      return nullptr;
    }
    void* real = IdWinsock2::DefaultWs2Loader().Symbol(AModule, AName, VCode, VText);
    if (auto it = Replacements.find(AName); it != Replacements.end()) {
      RealAddresses[AName] = real;
      return it->second;
    }
    return real;
  }
  void Free(void* AModule) override {
    ++Frees;
    IdWinsock2::DefaultWs2Loader().Free(AModule);
  }

  int LookupsOf(const std::string& AName) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = Lookups.find(AName);
    return it == Lookups.end() ? 0 : it->second;
  }

  bool FailLoad = false;
  int LoadErrorCode = 2;  // the code a refused load reports
  std::set<std::string> Hidden;
  std::map<std::string, void*> Replacements;
  std::map<std::string, void*> RealAddresses;
  std::map<std::string, int> Lookups;
  std::string LastPath;
  int Loads = 0;
  int Frees = 0;

private:
  std::mutex mutex_;
};

// Starts a test with the library unloaded and the given loader in place, and
// ends it by unloading again and starting the library afresh with the real
// loader, so later tests find it running as a stack left it.
class TBindingGuard {
public:
  explicit TBindingGuard(IdWinsock2::TIdWs2Loader* ALoader) {
    IdWinsock2::UnloadWs2();
    previous_ = IdWinsock2::SetWs2Loader(ALoader);
  }
  ~TBindingGuard() {
    IdWinsock2::UnloadWs2();
    IdWinsock2::SetWs2Loader(previous_);
    IdWinsock2::TWSAData data{};
    IdWinsock2::WSAStartup(IdWinsock2::RequestedVersion, &data);
  }
  TBindingGuard(const TBindingGuard&) = delete;
  TBindingGuard& operator=(const TBindingGuard&) = delete;

private:
  IdWinsock2::TIdWs2Loader* previous_;
};

// Makes ActiveStack for the length of a test.
class TActiveStackScope {
public:
  TActiveStackScope() { ActiveStack = MakeStack(); }
  ~TActiveStackScope() { ActiveStack.reset(); }
  TActiveStackScope(const TActiveStackScope&) = delete;
  TActiveStackScope& operator=(const TActiveStackScope&) = delete;
};

// A POSIX descriptor closed on destruction.
using TFd = tcptest::Fd;

// A POSIX listening socket on 127.0.0.1 and a port of the system's choice.
class TLoopbackListener {
public:
  TLoopbackListener() : fd_(tcptest::ListenOnLoopback(16, port_)) {}
  int Port() const { return port_; }
  TFd Accept() { return TFd(accept(fd_.Get(), nullptr, nullptr)); }

private:
  uint16_t port_ = 0;  // before fd_: the listener fills it in
  TFd fd_;
};

using tcptest::UnusedLoopbackPort;

// Sends all of AData on a POSIX descriptor.
inline void SendAll(int AFd, const std::string& AData) {
  size_t done = 0;
  while (done < AData.size()) {
    const ssize_t n = send(AFd, AData.data() + done, AData.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send");
    done += static_cast<size_t>(n);
  }
}

// Receives until the peer closes.
inline std::string ReceiveAll(int AFd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(AFd, buffer, sizeof buffer, 0);
    if (n <= 0) return data;
    data.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace stacktest
