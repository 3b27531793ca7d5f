/*
 * A single background thread plays the server: it polls a wake pipe, the listening socket and the
 * open connections, buffers what each client sends, cuts whole requests off the buffer and answers
 * each with the reply at the head of the queue. Test threads queue replies and read the records;
 * mu_ guards what both sides share, and cv_ wakes the waiting calls when it changes. A reply has
 * to be queued before its request arrives, since a request that finds the queue empty gets its
 * connection closed. Replies go out one at a time, so a delayed one holds up the other connections
 * too.
 */
#include "http/tests/ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace pixfetch_test {

namespace {

std::string Lower(std::string S) {
  for (char& c : S)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return S;
}

// A trailing CR goes as well, and text of blanks alone gives "", as both ends then meet.
std::string TrimBlanks(const std::string& S) {
  size_t b = 0, e = S.size();
  while (b < e && (S[b] == ' ' || S[b] == '\t')) ++b;
  while (e > b && (S[e - 1] == ' ' || S[e - 1] == '\t' || S[e - 1] == '\r')) --e;
  return S.substr(b, e - b);
}

// Value of the first header line named Name in a head, or "" with Found false.
std::string HeaderIn(const std::string& Head, const std::string& Name, bool& Found) {
  Found = false;
  const std::string want = Lower(Name);
  // The search starts at the first CR LF, so the request line is never taken for a header. In "GET
  // / HTTP/1.1\r\nHost: a\r\n\r\n" that is at 14: the Host line runs from 16 to 23, and the next
  // one starts at 25, where a CR LF follows at once and ends the loop.
  size_t pos = Head.find("\r\n");
  while (pos != std::string::npos) {
    size_t start = pos + 2;
    size_t end = Head.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    std::string line = Head.substr(start, end - start);
    size_t colon = line.find(':');
    if (colon != std::string::npos && Lower(line.substr(0, colon)) == want) {
      Found = true;
      return TrimBlanks(line.substr(colon + 1));
    }
    pos = end;
  }
  return std::string();
}

}  // namespace

std::string RecordedRequest::RequestLine() const { return Head.substr(0, Head.find("\r\n")); }

std::string RecordedRequest::Header(const std::string& Name) const {
  bool found;
  return HeaderIn(Head, Name, found);
}

bool RecordedRequest::HasHeader(const std::string& Name) const {
  bool found;
  HeaderIn(Head, Name, found);
  return found;
}

std::string Answer(const std::string& StatusLine, const std::vector<std::string>& Headers,
                   const std::string& Body, bool NoLength) {
  std::string s = StatusLine + "\r\n";
  for (const std::string& h : Headers) s += h + "\r\n";
  if (!NoLength) s += "Content-Length: " + std::to_string(Body.size()) + "\r\n";
  s += "\r\n";
  s += Body;
  return s;
}

ScriptedServer::ScriptedServer(const std::string& AAddress, int APort) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, AAddress.c_str(), &addr.sin_addr) != 1) {
    ::close(listen_fd_);
    throw std::runtime_error("bad address");
  }
  addr.sin_port = htons(static_cast<uint16_t>(APort));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen failed");
  }
  // With APort 0 the kernel chooses the port at bind, so the real number has to be read back.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // A constructor that throws does not run the destructor, so each failure from here back closes
  // the listening socket by hand.
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("pipe failed");
  }
  // Started last, because Run uses the sockets and the pipe from its first round.
  thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
  // Set before the byte is written, so the thread finds it true when poll wakes.
  stop_ = true;
  char b = 0;
  (void)!::write(wake_[1], &b, 1);
  // Run uses conns_ and the descriptors without a lock, so they are closed only after it has
  // ended. A reply delay in progress is waited out here.
  thread_.join();
  for (Conn& c : conns_) ::close(c.Fd);
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void ScriptedServer::Add(Reply AReply) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_.push_back(std::move(AReply));
}

void ScriptedServer::Add(std::string Bytes, After Then) {
  Reply r;
  r.Bytes = std::move(Bytes);
  r.Then = Then;
  Add(std::move(r));
}

size_t ScriptedServer::Pending() {
  std::lock_guard<std::mutex> lock(mu_);
  return replies_.size();
}

std::vector<RecordedRequest> ScriptedServer::Requests() {
  std::lock_guard<std::mutex> lock(mu_);
  // A copy, because the server thread may go on appending once the lock is released.
  return requests_;
}

int ScriptedServer::Connections() {
  std::lock_guard<std::mutex> lock(mu_);
  return accepted_;
}

std::string ScriptedServer::Leftovers() {
  std::lock_guard<std::mutex> lock(mu_);
  return leftovers_;
}

std::vector<std::chrono::steady_clock::time_point> ScriptedServer::ClosedByClient() {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_by_client_;
}

bool ScriptedServer::WaitForRequests(size_t Count, int TimeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  // Count is a total since the server started, so requests that came before this call count too;
  // false means the time ran out.
  return cv_.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return requests_.size() >= Count; });
}

bool ScriptedServer::WaitForClientCloses(size_t Count, int TimeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                      [&] { return closed_by_client_.size() >= Count; });
}

bool ScriptedServer::WaitForServerCloses(int Count, int TimeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [&] { return closed_by_server_ >= Count; });
}

void ScriptedServer::SendAll(int Fd, const std::string& Bytes) {
  size_t sent = 0;
  while (sent < Bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE, which would end the test program.
    ssize_t n = ::send(Fd, Bytes.data() + sent, Bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away; nothing to do about it here
    sent += static_cast<size_t>(n);
  }
}

// Cuts one complete request off the front of the connection's input.
bool ScriptedServer::TakeRequest(Conn& C, RecordedRequest& R) {
  size_t end = C.In.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = C.In.substr(0, end + 4);
  bool found;
  std::string len = HeaderIn(head, "Content-Length", found);
  size_t body = 0;
  if (found) {
    try {
      body = static_cast<size_t>(std::stoull(len));
    } catch (...) {
      body = 0;
    }
  }
  // Nothing has been removed yet, so an incomplete request waits in C.In for more bytes. With a
  // head of 60 bytes and a length of 5, 62 bytes are too few, 65 are taken whole, and of 80 the
  // last 15 stay as the start of the next request.
  if (C.In.size() < head.size() + body) return false;
  R.Connection = C.Number;
  R.At = std::chrono::steady_clock::now();
  R.Head = head;
  R.Body = C.In.substr(head.size(), body);
  C.In.erase(0, head.size() + body);
  return true;
}

// Answers every complete request buffered on C. False when C is to be closed.
bool ScriptedServer::ServeBuffered(Conn& C) {
  RecordedRequest req;
  while (TakeRequest(C, req)) {
    Reply reply;
    bool have = false;
    {
      // Recording the request and taking its reply share one lock, so a test that sees the request
      // never still counts its reply as pending. The lock is gone before the delay and the send,
      // so tests can read meanwhile and Make may call the server's own locking methods.
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
      if (!replies_.empty()) {
        reply = std::move(replies_.front());
        replies_.pop_front();
        have = true;
      }
    }
    cv_.notify_all();
    if (!have) return false;  // nothing scripted: hang up
    if (reply.DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.DelayMs));
    SendAll(C.Fd, reply.Make ? reply.Make(req) : reply.Bytes);
    // Further requests already buffered on this connection are then neither recorded nor answered.
    if (reply.Then == After::Close) return false;
  }
  return true;
}

void ScriptedServer::Run() {
  while (!stop_) {
    // Rebuilt every round: entry 0 is the pipe, 1 the listener, and connection k sits at k + 2.
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const Conn& c : conns_) fds.push_back({c.Fd, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), 1000);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || stop_) break;
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard<std::mutex> lock(mu_);
        conns_.push_back({fd, ++accepted_, std::string()});
      }
    }
    // Only the connections that were polled; a new one is polled next round.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Conn& c = conns_[i - 2];
      char buf[65536];
      ssize_t got = ::recv(c.Fd, buf, sizeof buf, 0);
      // Zero bytes or an error counts as the client's close; whatever it left unfinished goes to
      // leftovers_.
      bool keep = got > 0;
      if (got > 0) {
        c.In.append(buf, static_cast<size_t>(got));
        keep = ServeBuffered(c);
      } else {
        std::lock_guard<std::mutex> lock(mu_);
        leftovers_ += c.In;
        closed_by_client_.push_back(std::chrono::steady_clock::now());
      }
      if (!keep) {
        ::shutdown(c.Fd, SHUT_RDWR);
        ::close(c.Fd);
        // Only marked here: erasing now would shift the later connections away from their entries
        // in fds.
        c.Fd = -1;
        // Bytes did arrive, so the server chose to hang up. It is counted after the close, so a
        // waiting test knows the descriptor is already closed.
        if (got > 0) {
          std::lock_guard<std::mutex> lock(mu_);
          ++closed_by_server_;
        }
        cv_.notify_all();
      }
    }
    std::erase_if(conns_, [](const Conn& c) { return c.Fd < 0; });
  }
}

}  // namespace pixfetch_test
