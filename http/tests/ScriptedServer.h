// A small HTTP peer for the client tests. It listens on a loopback port,
// reads each request head (and a body announced by Content-Length), records
// the exact bytes together with the number of the connection they came on,
// and answers with the next scripted reply. Replies are raw bytes, so a test
// can play malformed, truncated or interim answers just as easily as good
// ones.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pixfetch_test {

// One request as the server received it.
struct RecordedRequest {
  int Connection = 0;   // 1 for the first accepted connection, 2 for the next...
  std::string Head;     // request line and header lines, up to and including the empty line
  std::string Body;     // body bytes announced by Content-Length
  std::chrono::steady_clock::time_point At;  // when it was complete
  std::string RequestLine() const;
  // Value of the first header line with that name (case-insensitive), or "".
  std::string Header(const std::string& Name) const;
  bool HasHeader(const std::string& Name) const;
};

// What the server does after it has sent a reply.
enum class After {
  Keep,   // keep the connection open for the next request
  Close,  // close the connection
};

struct Reply {
  std::string Bytes;
  After Then = After::Keep;
  // When set, the reply is made from the request (echoing cookies and the
  // like); Bytes is then ignored.
  std::function<std::string(const RecordedRequest&)> Make;
  // Milliseconds to wait before the reply is sent.
  int DelayMs = 0;
};

// Builds a complete answer: status line, the given header lines (each without
// CR LF), "Content-Length" for the body unless NoLength, the empty line and
// the body.
std::string Answer(const std::string& StatusLine, const std::vector<std::string>& Headers,
                   const std::string& Body = std::string(), bool NoLength = false);

class ScriptedServer {
public:
  // Listens on AAddress:APort (0: a free port).
  explicit ScriptedServer(const std::string& AAddress = "127.0.0.1", int APort = 0);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }

  // Queues replies; they are used in order, one per request.
  void Add(Reply AReply);
  void Add(std::string Bytes, After Then = After::Keep);
  // Replies that are still queued.
  size_t Pending();

  // Every request received so far.
  std::vector<RecordedRequest> Requests();
  // Number of connections accepted so far.
  int Connections();
  // Waits (up to TimeoutMs) until at least Count requests were received.
  bool WaitForRequests(size_t Count, int TimeoutMs = 3000);
  // Raw bytes received on connections that closed without a complete request.
  std::string Leftovers();
  // When each connection that the client closed was seen to end.
  std::vector<std::chrono::steady_clock::time_point> ClosedByClient();
  // Waits (up to TimeoutMs) until the client has closed at least Count
  // connections.
  bool WaitForClientCloses(size_t Count, int TimeoutMs = 10000);
  // Waits (up to TimeoutMs) until the server has closed at least Count
  // connections itself: after a reply with After::Close, or for want of a
  // scripted reply.
  bool WaitForServerCloses(int Count, int TimeoutMs = 10000);

private:
  struct Conn {
    int Fd = -1;
    int Number = 0;
    std::string In;
  };
  void Run();
  bool ServeBuffered(Conn& C);
  bool TakeRequest(Conn& C, RecordedRequest& R);
  static void SendAll(int Fd, const std::string& Bytes);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Reply> replies_;
  std::vector<RecordedRequest> requests_;
  std::string leftovers_;
  std::vector<std::chrono::steady_clock::time_point> closed_by_client_;
  int closed_by_server_ = 0;
  int accepted_ = 0;
  std::vector<Conn> conns_;
  std::thread thread_;
};

}  // namespace pixfetch_test
