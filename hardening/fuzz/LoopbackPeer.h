// A peer on a real loopback socket for the fuzz targets that drive the
// client through its socket handler: it listens on 127.0.0.1 at a free port
// and serves one prepared script per accepted connection, on a thread of its
// own, through plain POSIX calls. A script sends its greeting (a SOCKS
// proxy's replies, which the client reads after its requests) and its
// first answer as soon as the connection is accepted, then each further
// answer after one more request head has come, each answer in pieces of
// the given sizes, one send per piece.
// After its last answer it closes its side, or stays silent until the
// client closes. A connection that stays quiet for a moment is closed. Everything sent and received on each connection is kept,
// with the client's port, for the checks afterwards.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "connection/tests/TcpTestPeer.h"

namespace fuzzing {

struct TLoopbackScript {
  std::string Greeting;
  std::vector<std::string> Answers;
  // Piece sizes of every answer, used in turn; none: each answer in one send.
  std::vector<size_t> Pieces;
  bool SilentEnd = false;
};

// What happened on one accepted connection.
struct TLoopbackRecord {
  uint16_t ClientPort = 0;
  std::string Sent;
  std::string Received;
};

class TLoopbackPeer {
public:
  explicit TLoopbackPeer(std::vector<TLoopbackScript> AScripts) : scripts_(std::move(AScripts)) {
    listener_ = tcptest::ListenOnLoopback(8, port_);
    if (::pipe(wake_) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { Run(); });
  }
  ~TLoopbackPeer() {
    Stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  TLoopbackPeer(const TLoopbackPeer&) = delete;
  TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;

  uint16_t Port() const { return port_; }

  // Ends serving and waits for the thread. What the client sent before it
  // closed is in the records then: bytes sent over loopback are waiting on
  // this side as soon as the send returns, and are drained before it ends.
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
  }
  // The connections in the order accepted; complete after Stop.
  const std::vector<TLoopbackRecord>& Records() const { return records_; }

private:
  // How long a connection may stay quiet before the peer closes it. A
  // client that waits for bytes the script never sends would otherwise wait
  // out its longest time-out (seconds, for an error body); one that is
  // about to send its next request does so long before.
  static constexpr int kIdleMs = 25;
  // A bound on the wait for the next connection, so a stuck client cannot
  // hold the run.
  static constexpr int kAcceptMs = 10000;

  // Waits until AFd is readable (true), or the time runs out or the peer is
  // stopped (false).
  bool WaitReadable(int AFd, int ATimeoutMs) {
    pollfd fds[2] = {{AFd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (stop_ || ::poll(fds, 2, ATimeoutMs) <= 0) return false;
    return fds[0].revents != 0 && fds[1].revents == 0;
  }

  void Run() {
    for (size_t next = 0;; ++next) {
      if (!WaitReadable(listener_.Get(), kAcceptMs)) return;
      sockaddr_in client{};
      socklen_t length = sizeof client;
      tcptest::Fd connection(::accept(listener_.Get(), reinterpret_cast<sockaddr*>(&client), &length));
      if (!connection.Valid()) return;
      TLoopbackRecord& record = records_.emplace_back();
      record.ClientPort = ntohs(client.sin_port);
      // No script left: the connection is refused by closing it at once.
      if (next < scripts_.size()) Serve(connection.Get(), scripts_[next], record);
      Drain(connection.Get(), record);
    }
  }

  void Serve(int AFd, const TLoopbackScript& AScript, TLoopbackRecord& ARecord) {
    const int one = 1;
    ::setsockopt(AFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!Send(AFd, AScript.Greeting, {}, ARecord)) return;
    for (size_t k = 0; k < AScript.Answers.size(); ++k) {
      // The first answer goes at once (the client sends its request before
      // it reads); each later one waits for its request's head, so a kept
      // connection holds no unasked bytes.
      while (k > 0 && CountHeads(ARecord.Received) <= k)
        if (!Receive(AFd, ARecord)) return;
      if (!Send(AFd, AScript.Answers[k], AScript.Pieces, ARecord)) return;
    }
    if (!AScript.SilentEnd) {
      ::shutdown(AFd, SHUT_WR);
      return;
    }
    while (Receive(AFd, ARecord)) {
    }
  }

  static size_t CountHeads(std::string_view AText) {
    size_t count = 0;
    for (size_t at = AText.find("\r\n\r\n"); at != std::string_view::npos; at = AText.find("\r\n\r\n", at + 4))
      ++count;
    return count;
  }

  bool Send(int AFd, std::string_view ABytes, const std::vector<size_t>& APieces, TLoopbackRecord& ARecord) {
    for (size_t turn = 0; !ABytes.empty(); ++turn) {
      const size_t piece = APieces.empty() ? ABytes.size() : std::max<size_t>(APieces[turn % APieces.size()], 1);
      const std::string_view part = ABytes.substr(0, piece);
      const ssize_t n = ::send(AFd, part.data(), part.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      ARecord.Sent.append(part.data(), static_cast<size_t>(n));
      ABytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // One receive into the record; false when the client closed or the peer
  // is stopped.
  bool Receive(int AFd, TLoopbackRecord& ARecord) {
    if (!WaitReadable(AFd, kIdleMs)) return false;
    char buffer[4096];
    const ssize_t n = ::recv(AFd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    ARecord.Received.append(buffer, static_cast<size_t>(n));
    return true;
  }

  // Takes what is left until the client closes or stays quiet, and then
  // what is already waiting.
  void Drain(int AFd, TLoopbackRecord& ARecord) {
    while (Receive(AFd, ARecord)) {
    }
    char buffer[4096];
    for (ssize_t n; (n = ::recv(AFd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      ARecord.Received.append(buffer, static_cast<size_t>(n));
  }

  std::vector<TLoopbackScript> scripts_;
  std::vector<TLoopbackRecord> records_;
  tcptest::Fd listener_;
  uint16_t port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace fuzzing
