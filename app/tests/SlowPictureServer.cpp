/*
 * Serves one picture over plain HTTP at a pace the test controls. The acceptor thread starts a
 * thread for each connection, which reads a request head, counts it and sends the answer in
 * slices, waiting in WaitWhileHeld between them. The atomics stop_, released_ and sent_ are read
 * without a lock, while mu_ guards the two counters that tests wait on through cv_.
 */
#include "app/tests/SlowPictureServer.h"

#include <poll.h>

namespace app_test {

SlowPictureServer::SlowPictureServer(std::string APicture, TOptions AOptions)
    : picture_(std::move(APicture)), options_(AOptions) {
  listener_ = tcptest::ListenOnLoopback(8, port_);
  // Started last, because Accept uses the listener at once.
  acceptor_ = std::thread([this] { Accept(); });
}

SlowPictureServer::~SlowPictureServer() {
  stop_ = true;
  cv_.notify_all();
  // Only the acceptor adds to connections_, so it is joined first and the loop below walks a
  // vector that no longer grows.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : connections_)
    if (t.joinable()) t.join();
}

void SlowPictureServer::Accept() {
  pollfd p{listener_.Get(), POLLIN, 0};
  while (!stop_) {
    // The 20 ms limit lets the loop look at stop_ regularly; a blocking accept with no client
    // would hold up the destructor.
    if (::poll(&p, 1, 20) != 1) continue;
    tcptest::Fd conn(::accept(listener_.Get(), nullptr, nullptr));
    if (!conn.Valid()) continue;
    // Ownership travels as a bare descriptor: Release gives it up here and the new thread wraps it
    // in an Fd of its own.
    connections_.emplace_back([this, fd = conn.Release()] { Serve(tcptest::PeerConnection(tcptest::Fd(fd))); });
  }
}

int SlowPictureServer::Requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

bool SlowPictureServer::WaitForRequests(int ACount, int ATimeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), [&] { return requests_ >= ACount; });
}

bool SlowPictureServer::WaitForSent(size_t ABytes, int ATimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  // Polls because Serve raises sent_ without notifying cv_.
  while (sent_ < ABytes && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return sent_ >= ABytes;
}

void SlowPictureServer::Release() {
  released_ = true;
  cv_.notify_all();
}

bool SlowPictureServer::WaitForClientClose(int ATimeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), [&] { return client_closes_ > 0; });
}

bool SlowPictureServer::WaitWhileHeld(tcptest::PeerConnection& APeer, int ASliceMs) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, std::chrono::milliseconds(ASliceMs), [&] { return released_ || stop_; });
  // The branch below locks mu_ again, which would deadlock if this thread still held it.
  lock.unlock();
  if (APeer.ClosedByClient()) {
    std::lock_guard<std::mutex> guard(mu_);
    ++client_closes_;
    cv_.notify_all();
    return false;
  }
  return !stop_;
}

void SlowPictureServer::Serve(tcptest::PeerConnection APeer) {
  try {
    while (!stop_) {
      // One request head, line by line.
      std::string line;
      bool headSeen = false;
      while (!stop_ && !headSeen) {
        line = APeer.ReceiveLine(50);
        if (line.empty()) {
          if (APeer.ClosedByClient()) return;
          continue;
        }
        std::string rest;
        // The header lines are read and dropped up to the blank line that ends the head.
        while (!stop_ && (rest = APeer.ReceiveLine(1000)) != "\r\n" && !rest.empty()) {
        }
        headSeen = true;
      }
      if (!headSeen) return;
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++requests_;
      }
      cv_.notify_all();

      // Silent holds back the head too. It gets past this loop only once released, so the picture
      // then goes out in one piece.
      if (options_.Pace == TPace::Silent)
        while (!released_)
          if (!WaitWhileHeld(APeer, 20)) return;
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n";
      head += options_.AnnounceLength ? "Content-Length: " + std::to_string(picture_.size()) + "\r\n"
                                      : std::string("Connection: close\r\n");
      APeer.Send(head + "\r\n");
      size_t at = 0;
      while (at < picture_.size()) {
        // With 5000 bytes and slices of 2048, the offsets are 0, 2048 and 4096; at 4096 the 904
        // bytes left fit one slice, so a trickling answer waits there until released. Were it
        // released at offset 2048, the next send would carry all 2952 remaining bytes.
        const bool last = picture_.size() - at <= options_.SliceBytes;
        if (last && options_.Pace == TPace::Trickle)
          while (!released_)
            if (!WaitWhileHeld(APeer, 20)) return;
        const size_t count = released_ ? picture_.size() - at : std::min(options_.SliceBytes, picture_.size() - at);
        APeer.Send(std::string_view(picture_).substr(at, count));
        at += count;
        sent_ += count;
        if (at < picture_.size() && !released_ && !WaitWhileHeld(APeer, options_.SliceMs)) return;
      }
      if (!options_.AnnounceLength) return;  // the close ends the body
    }
  } catch (const std::exception&) {
    // The client went while an answer was on its way.
    std::lock_guard<std::mutex> lock(mu_);
    ++client_closes_;
    cv_.notify_all();
  }
}

}  // namespace app_test
