// A peer that serves one prepared script per connection, for driving the
// whole HTTP client without sockets: each connect takes the next scripted
// handler, so bytes left on a closed connection can never reach the next
// one, and a connect with no script left is refused. Every request head
// sent on any connection is kept for checks afterwards.
//
// TBase is the I/O handler class the client is to see: TIdIOHandler for a
// plain client, the secure socket handler for routes that need one (the
// CONNECT tunnel). Every transport call is answered by the scripts; the
// base's own transport never has a socket.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/IdException.h"
#include "core/IdIOHandler.h"
#include "core/tests/ScriptedIOHandler.h"
#include "stack/IdWinsock2.h"

namespace hardening {

template <class TBase>
class TScriptedConnections : public TBase {
public:
  TScriptedConnections() : TBase(nullptr) {}
  ~TScriptedConnections() override { CloseChannel(); }

  // The script of the next connection not yet prepared.
  TScriptedIOHandler& Prepare() {
    prepared_.push_back(std::make_unique<TScriptedIOHandler>());
    return *prepared_.back();
  }
  // The connection in use, or the last one used; null before the first.
  TScriptedIOHandler* Current() const { return current_.get(); }
  int Connects = 0;

  // Every request head sent on any connection so far, in order (what
  // follows the last empty line of a connection counts as one more).
  std::vector<std::string> SentHeads() const {
    std::vector<std::string> heads;
    auto collect = [&heads](const TScriptedIOHandler& AConnection) {
      std::string all = AConnection.SentText();
      for (size_t end; (end = all.find("\r\n\r\n")) != std::string::npos; all.erase(0, end + 4))
        heads.push_back(all.substr(0, end + 4));
      if (!all.empty()) heads.push_back(all);
    };
    for (const auto& c : retired_) collect(*c);
    if (current_) collect(*current_);
    return heads;
  }

  // The base keeps its own channel state (a secure handler its session);
  // no socket of its own is ever allocated, so its transport stays unused.
  void CloseChannel() override {
    if (current_) current_->CloseChannel();
    TBase::CloseChannel();
  }
  void OpenClient(const std::string& AHost, int32_t APort, const std::string& ABoundIP, int32_t ABoundPort,
                  int32_t ABoundPortLow, int32_t ABoundPortHigh, int32_t ATimeout, int32_t AReadTimeout) override {
    if (prepared_.empty()) throw EIdSocketError(10061, "Connection refused.");
    ++Connects;
    if (current_) retired_.push_back(std::move(current_));
    current_ = std::move(prepared_.front());
    prepared_.pop_front();
    current_->OpenClient(AHost, APort, ABoundIP, ABoundPort, ABoundPortLow, ABoundPortHigh, ATimeout, AReadTimeout);
  }
  bool IsOpen() override { return current_ && current_->IsOpen(); }
  bool WaitReadable(int32_t ATimeout) override { return current_ && current_->WaitReadable(ATimeout); }
  int32_t ReceiveInto(void* ABuffer, int32_t ALength) override {
    if (!current_) return Refused();
    return current_->ReceiveInto(ABuffer, ALength);
  }
  int32_t SendFrom(const void* ABuffer, int32_t ALength) override {
    if (!current_) return Refused();
    return current_->SendFrom(ABuffer, ALength);
  }

private:
  static int32_t Refused() {
    IdWinsock2::WSASetLastError(TScriptedIOHandler::kWSAENOTSOCK);
    return -1;
  }

  std::deque<std::unique_ptr<TScriptedIOHandler>> prepared_;
  std::unique_ptr<TScriptedIOHandler> current_;
  std::vector<std::unique_ptr<TScriptedIOHandler>> retired_;
};

using TScriptedPeer = TScriptedConnections<TIdIOHandler>;

// A request head whose lines all end in CR LF, with no other CR, LF or NUL,
// and with nothing after its empty line.
inline bool IsCleanHead(const std::string& AHead) {
  if (AHead.size() < 4 || AHead.compare(AHead.size() - 4, 4, "\r\n\r\n") != 0) return false;
  if (AHead.find('\0') != std::string::npos) return false;
  for (size_t i = 0; i < AHead.size(); ++i) {
    if (AHead[i] == '\r' && (i + 1 >= AHead.size() || AHead[i + 1] != '\n')) return false;
    if (AHead[i] == '\n' && (i == 0 || AHead[i - 1] != '\r')) return false;
  }
  return true;
}

}  // namespace hardening
