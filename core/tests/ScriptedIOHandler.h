// A scripted I/O handler for tests: it plays a script of chunks to receive
// (with time-outs, a peer close or a failure on cue), records every send and
// can refuse or fail sends on cue. No sockets are involved. A failing call
// returns -1 and leaves its Winsock error code (10054 and so on) as the socket
// library's last error, where ActiveStack->LastStackError() and
// CheckSockResult find it, as they would after a real socket call.
//
//   TScriptedIOHandler io;
//   io.SetOpen(true);
//   io.QueueReceive("\x05\x00");   // the peer's bytes, in receive-sized pieces
//   io.QueueClose();               // then the peer closes
//   ... run the code under test against &io ...
//   EXPECT_EQ(io.SentText(), "...");
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/IdIOHandler.h"
#include "stack/IdWinsock2.h"

class TScriptedIOHandler : public TIdIOHandler {
public:
  static constexpr int kWSAEWOULDBLOCK = 10035;
  static constexpr int kWSAENOTSOCK = 10038;
  static constexpr int kWSAECONNABORTED = 10053;
  static constexpr int kWSAECONNRESET = 10054;
  static constexpr int kWSAESHUTDOWN = 10058;

  // What the handler does once the receive script is used up.
  enum TScriptEnd {
    seClose,    // the peer closed: readable, and every receive returns 0
    seSilence,  // the peer stays silent: every wait times out, a receive fails with 10035
  };

  explicit TScriptedIOHandler(TComponent* AOwner = nullptr) : TIdIOHandler(AOwner) {}
  ~TScriptedIOHandler() override { CloseChannel(); }

  // --- the receive script, played in order ------------------------------

  // Bytes the peer sends. A receive takes at most its length (and at most
  // ReceiveLimit) from the front; one receive never spans two chunks.
  void QueueReceive(std::string AChunk) {
    if (!AChunk.empty()) script_.push_back({TStep::Data, std::move(AChunk), 0});
  }
  // The next readability wait reports a time-out.
  void QueueTimeout() { script_.push_back({TStep::Timeout, std::string(), 0}); }
  // The peer closes: from here on every receive returns 0.
  void QueueClose() { script_.push_back({TStep::Close, std::string(), 0}); }
  // One receive fails: returns -1 with AErrorCode as the last socket error.
  void QueueReceiveFailure(int AErrorCode = kWSAECONNRESET) {
    script_.push_back({TStep::Fail, std::string(), AErrorCode});
  }

  TScriptEnd ScriptEnd = seClose;
  // Largest count one receive delivers; 0 = no limit beyond the chunk.
  int32_t ReceiveLimit = 0;
  // Bytes of the script not yet received.
  size_t PendingReceiveBytes() const {
    size_t n = 0;
    for (const TStep& s : script_) n += s.data.size();
    return n - offset_;
  }
  bool ScriptDone() const { return script_.empty(); }

  // --- sends ------------------------------------------------------------

  // Largest count one send accepts; 0 = everything offered.
  int32_t SendLimit = 0;
  // The send call with this 0-based index fails: -1 with AErrorCode as the
  // last socket error.
  void FailSendCall(int ACallIndex, int AErrorCode = kWSAECONNRESET) { send_cues_[ACallIndex] = AErrorCode; }
  // The send call with this 0-based index returns 0 (the peer is gone).
  void RefuseSendCall(int ACallIndex) { send_cues_[ACallIndex] = 0; }

  // The bytes of every successful send, one entry per call.
  std::vector<std::string> Sends;
  std::string SentText() const {
    std::string all;
    for (const std::string& s : Sends) all += s;
    return all;
  }

  // --- channel state ----------------------------------------------------

  void SetOpen(bool AValue) { open_ = AValue; }
  // Runs inside OpenClient before the handler opens; may raise to make the
  // connect fail.
  std::function<void()> OnOpenClient;
  // Runs when an open channel is closed.
  std::function<void()> OnCloseChannel;

  // The arguments of the last OpenClient.
  std::string LastHost;
  int32_t LastPort = 0;
  std::string LastBoundIP;
  int32_t LastBoundPort = 0;
  int32_t LastBoundPortLow = 0;
  int32_t LastBoundPortHigh = 0;
  int32_t LastConnectTimeout = 0;
  int32_t LastReadTimeout = 0;

  int OpenClientCalls = 0;
  int OpenChannelCalls = 0;
  int CloseChannelCalls = 0;  // every call
  int Closes = 0;             // calls that closed an open channel
  int ReceiveCalls = 0;
  int SendCalls = 0;
  // The time-out of every readability wait, in order.
  std::vector<int32_t> WaitTimeouts;

  // --- TIdIOHandler -----------------------------------------------------

  void CloseChannel() override {
    ++CloseChannelCalls;
    if (!open_) return;
    open_ = false;
    ++Closes;
    if (OnCloseChannel) OnCloseChannel();
  }

  void OpenClient(const std::string& AHost, int32_t APort, const std::string& ABoundIP, int32_t ABoundPort,
                  int32_t ABoundPortLow, int32_t ABoundPortHigh, int32_t ATimeout, int32_t AReadTimeout) override {
    ++OpenClientCalls;
    LastHost = AHost;
    LastPort = APort;
    LastBoundIP = ABoundIP;
    LastBoundPort = ABoundPort;
    LastBoundPortLow = ABoundPortLow;
    LastBoundPortHigh = ABoundPortHigh;
    LastConnectTimeout = ATimeout;
    LastReadTimeout = AReadTimeout;
    if (OnOpenClient) OnOpenClient();
    open_ = true;
  }

  bool IsOpen() override { return open_; }

  void OpenChannel() override { ++OpenChannelCalls; }

  bool WaitReadable(int32_t ATimeout) override {
    WaitTimeouts.push_back(ATimeout);
    if (script_.empty()) return ScriptEnd == seClose;
    if (script_.front().kind == TStep::Timeout) {
      script_.pop_front();
      return false;
    }
    return true;
  }

  int32_t ReceiveInto(void* ABuffer, int32_t ALength) override {
    ++ReceiveCalls;
    if (!open_) return Fail(kWSAENOTSOCK);
    // A time-out cue only concerns the wait; a receive without a wait
    // blocks until the next step.
    while (!script_.empty() && script_.front().kind == TStep::Timeout) script_.pop_front();
    if (script_.empty()) return ScriptEnd == seClose ? 0 : Fail(kWSAEWOULDBLOCK);
    TStep& step = script_.front();
    switch (step.kind) {
      case TStep::Close:
        return 0;
      case TStep::Fail: {
        const int code = step.error;
        script_.pop_front();
        return Fail(code);
      }
      case TStep::Data:
      case TStep::Timeout:
        break;
    }
    if (ALength <= 0) return 0;
    size_t n = std::min<size_t>(static_cast<size_t>(ALength), step.data.size() - offset_);
    if (ReceiveLimit > 0) n = std::min<size_t>(n, static_cast<size_t>(ReceiveLimit));
    std::memcpy(ABuffer, step.data.data() + offset_, n);
    offset_ += n;
    if (offset_ == step.data.size()) {
      script_.pop_front();
      offset_ = 0;
    }
    return static_cast<int32_t>(n);
  }

  int32_t SendFrom(const void* ABuffer, int32_t ALength) override {
    const int call = SendCalls++;
    if (!open_) return Fail(kWSAENOTSOCK);
    auto cue = send_cues_.find(call);
    if (cue != send_cues_.end()) return cue->second == 0 ? 0 : Fail(cue->second);
    if (ALength <= 0) return 0;
    int32_t n = ALength;
    if (SendLimit > 0) n = std::min(n, SendLimit);
    Sends.emplace_back(static_cast<const char*>(ABuffer), static_cast<size_t>(n));
    return n;
  }

private:
  struct TStep {
    enum Kind { Data, Timeout, Close, Fail } kind;
    std::string data;
    int error;
  };

  static int32_t Fail(int AErrorCode) {
    IdWinsock2::WSASetLastError(AErrorCode);
    return -1;
  }

  std::deque<TStep> script_;
  size_t offset_ = 0;  // bytes of the front data step already received
  std::map<int, int> send_cues_;
  bool open_ = false;
};
