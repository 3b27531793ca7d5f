// A picture server for the tests of the window during a download: every
// request gets the picture, sent the way the test asks (silent, or a slice
// at a time), and the server keeps a log of the requests and of the
// connections the client closed. Each connection is served on a thread of
// its own; the destructor stops them all.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/tests/TcpTestPeer.h"

namespace app_test {

class SlowPictureServer {
public:
  enum class TPace {
    Silent,   // reads the request and sends nothing until released
    Trickle,  // sends the head and the picture a slice at a time; the last
              // slice waits until released
  };
  struct TOptions {
    TPace Pace = TPace::Trickle;
    bool AnnounceLength = true;  // Content-Length, else the body ends with the close
    size_t SliceBytes = 2048;
    int SliceMs = 20;
  };

  SlowPictureServer(std::string APicture, TOptions AOptions);
  ~SlowPictureServer();
  SlowPictureServer(const SlowPictureServer&) = delete;
  SlowPictureServer& operator=(const SlowPictureServer&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/picture.jpg"; }

  // Request heads received so far.
  int Requests();
  bool WaitForRequests(int ACount, int ATimeoutMs);
  // Bytes of the picture sent so far, over all connections.
  size_t SentBytes() const { return sent_; }
  bool WaitForSent(size_t ABytes, int ATimeoutMs);
  // Lets every answer finish: silent ones send the picture whole, trickling
  // ones the rest at once.
  void Release();
  // Waits until the client has closed a connection the server was serving;
  // when it saw that, or nothing on a time-out.
  bool WaitForClientClose(int ATimeoutMs);

private:
  void Accept();
  void Serve(tcptest::PeerConnection APeer);
  // Waits until the answer may go on; false when the server stops first.
  bool WaitWhileHeld(tcptest::PeerConnection& APeer, int ASliceMs);

  const std::string picture_;
  const TOptions options_;
  tcptest::Fd listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_{false};
  std::atomic<size_t> sent_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  int requests_ = 0;
  int client_closes_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

}  // namespace app_test
