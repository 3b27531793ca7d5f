// Many clients at once against Debian's nginx on loopback: 32 threads, each
// with its own HTTP client (half of them sharing one cookie manager), 500
// requests each, mixing kept-alive requests, answers that close the
// connection (so the next request opens a new one), redirects and cookies.
// Every body must arrive byte-identical, every cookie a thread set must come
// back to it on its next request, no call may fail, and when the clients are
// gone the process holds no more descriptors than before.
#include <gtest/gtest.h>

#include <dirent.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"
#include "text/IdURI.h"
#include "http/tests/NginxPeer.h"
#include "platform/Streams.h"

namespace {

using pixfetch_test::ConnectionsInLog;
using pixfetch_test::NginxPeer;
using pixfetch_test::PatternBytes;

constexpr int kThreads = 32;
constexpr int kSharingThreads = kThreads / 2;
constexpr int kRequestsPerThread = 500;
// An odd size, so no body lines up with a receive block.
constexpr size_t kBodySize = 12345;

// The kinds of request, in the order each thread cycles through them.
enum TRequestKind { rqKeptAlive, rqClosing, rqRedirect, rqSetCookie, rqKinds };

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
  }
  return count - 1;  // the directory stream's own descriptor
}

// nginx serving one file four ways: plainly, with a close after the answer,
// behind a 302, and with a Set-Cookie naming the asking thread. Every answer
// echoes the request's Cookie field in "X-Cookie".
std::unique_ptr<NginxPeer> StartLoadNginx() {
  auto nginx = std::make_unique<NginxPeer>();
  nginx->Serve("files/body.bin", PatternBytes(kBodySize));
  nginx->Start({.ErrorLogLevel = "warn", .WorkerConnections = 256, .Servers = [](const NginxPeer& ANginx) {
    const std::string files = ANginx.Root() + "/files/";
    const std::string echo = "add_header X-Cookie \"$http_cookie\";";
    return "  keepalive_requests 100000;\n"
           "  server {\n"
           "    listen 127.0.0.1:" + std::to_string(ANginx.Port()) + " backlog=256;\n"
           "    location /files/ { root " + ANginx.Root() + "; " + echo + " }\n"
           "    location /close/ { alias " + files + "; keepalive_timeout 0; " + echo + " }\n"
           "    location = /redirect { return 302 /files/body.bin; }\n"
           "    location /cookie/ { alias " + files + "; add_header Set-Cookie \"t$arg_t=$arg_v; Path=/\"; " +
           echo + " }\n"
           "  }\n";
  }});
  return nginx;
}

// What one thread saw going wrong; empty when nothing did.
struct TThreadReport {
  std::vector<std::string> Faults;
  int Requests = 0;
};

// Thread AIndex's requests on its own client. A thread's cookie is named
// after it ("t<index>") and set to the number of the request that set it;
// the next request must carry that value back.
void RunRequests(TIdHTTP& AHttp, const NginxPeer& APeer, int AIndex, int ARequests, const std::string& AExpected,
                 TThreadReport& VReport) {
  const std::string name = "t" + std::to_string(AIndex);
  std::string cookieExpected;
  for (int i = 0; i < ARequests; ++i) {
    const auto kind = static_cast<TRequestKind>((i + AIndex) % rqKinds);
    std::string path;
    switch (kind) {
      case rqKeptAlive: path = "/files/body.bin"; break;
      case rqClosing: path = "/close/body.bin"; break;
      case rqRedirect: path = "/redirect"; break;
      case rqSetCookie: path = "/cookie/body.bin?t=" + std::to_string(AIndex) + "&v=" + std::to_string(i); break;
      case rqKinds: break;
    }
    TMemoryStream body;
    try {
      AHttp.GetToStream(APeer.Url(path), &body);
    } catch (const Exception& e) {
      VReport.Faults.push_back("request " + std::to_string(i) + " " + path + ": " + e.ClassName() + " " +
                               e.Message());
      continue;
    }
    ++VReport.Requests;
    const std::string got(static_cast<const char*>(body.Memory()), static_cast<size_t>(body.Size()));
    if (got != AExpected)
      VReport.Faults.push_back("request " + std::to_string(i) + " " + path + ": body of " +
                               std::to_string(got.size()) + " bytes differs");
    if (!cookieExpected.empty()) {
      const std::string sent = AHttp.Reply()->HeaderLines.FieldValues("X-Cookie");
      if (("; " + sent + ";").find("; " + cookieExpected + ";") == std::string::npos)
        VReport.Faults.push_back("request " + std::to_string(i) + " " + path + ": sent cookies \"" + sent +
                                 "\" without " + cookieExpected);
    }
    if (kind == rqSetCookie) cookieExpected = name + "=" + std::to_string(i);
    if (VReport.Faults.size() > 20) return;  // enough to tell what broke
  }
}

TEST(ConcurrencyLoad, ThirtyTwoClientsAgainstNginxStayExactAndLeakNothing) {
  if (NginxPeer::Program().empty()) GTEST_SKIP() << "nginx is not installed";
  const int requests = kRequestsPerThread;
  const std::unique_ptr<NginxPeer> nginx = StartLoadNginx();
  const std::string expected = PatternBytes(kBodySize);
  TIdCookieManager shared(nullptr);

  const int descriptorsBefore = OpenDescriptors();
  std::vector<TThreadReport> reports(kThreads);
  {
    // Each thread makes, wires up and frees its own client, as an
    // application's threads would: attaching to the shared manager and
    // leaving it happen on many threads at once.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        TIdHTTP http(nullptr);
        http.HandleRedirects = true;
        http.ReadTimeout = 20000;
        if (t < kSharingThreads) http.SetCookieManager(&shared);
        RunRequests(http, *nginx, t, requests, expected, reports[t]);
      });
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "descriptors left open by the clients";

  int done = 0;
  for (int t = 0; t < kThreads; ++t) {
    done += reports[t].Requests;
    for (const std::string& fault : reports[t].Faults) ADD_FAILURE() << "thread " << t << ", " << fault;
  }
  EXPECT_EQ(done, kThreads * requests);

  // The shared store holds the cookie of every sharing thread, and only theirs.
  const std::string sharedCookies = "; " + shared.CookieHeaderFor(TIdURI(nginx->Url("/files/body.bin")), false);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(sharedCookies.find("; t" + std::to_string(t) + "=") != std::string::npos, t < kSharingThreads)
        << "thread " << t << " in \"" << sharedCookies << "\"";

  // nginx saw every request (a redirect is two) on kept and on new
  // connections: most requests shared a connection, and each closing answer
  // made a new one.
  int redirects = 0, closing = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < requests; ++i) {
      redirects += (i + t) % rqKinds == rqRedirect;
      closing += (i + t) % rqKinds == rqClosing;
    }
  const auto logged = ConnectionsInLog(nginx->AccessLogOf(kThreads * requests + redirects));
  std::set<int> connections;
  for (const auto& line : logged) connections.insert(line.first);
  EXPECT_EQ(static_cast<int>(logged.size()), kThreads * requests + redirects);
  EXPECT_GE(static_cast<int>(connections.size()), closing);
  EXPECT_LE(static_cast<int>(connections.size()), closing + 2 * kThreads);
}

}  // namespace
