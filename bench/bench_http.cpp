// Our client under measurement: one TIdHTTP fetching the same address
// again and again, every body going to a discarding stream. The connection
// is kept alive between requests unless --new-connection closes it after
// each one. SOCKS goes through the socket I/O handler's settings, an HTTP
// forward proxy through the client's proxy settings, https through the
// secure socket handler trusting the --cacert file; --compressed turns
// decoding on.
#include <cstdio>
#include <memory>

#include "bench/BenchSupport.h"
#include "platform/tests/DiscardStream.h"
#include "connection/IdIOHandlerSocket.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTP.h"
#include "http/IdSSLIOHandlerSocket.h"
#include "proxy/IdSocks.h"

namespace {

// Routes a socket I/O handler through a SOCKS proxy by its own settings.
void RouteThroughSocks(TIdIOHandlerSocket& AHandler, TSocksVersion AVersion, const std::string& AProxy) {
  const bench::TAddress proxy = bench::ParseHostPort(AProxy);
  TIdSocksInfo* socks = AHandler.SocksInfo();
  socks->Version = AVersion;
  socks->Host = proxy.Host;
  socks->Port = proxy.Port;
}

// The secure socket handler, trusting the given certificates (the system's
// when none are given).
std::unique_ptr<TIdIOHandlerSocket> SecureHandler(const std::string& ACAFile) {
  auto handler = std::make_unique<TIdSSLIOHandlerSocket>(nullptr);
  handler->SSLOptions.CAFile = ACAFile;
  return handler;
}

// The unrelated cookies, each as its domain's server would have set it.
void StoreUnrelatedCookies(TIdCookieManager& AManager, int ACount) {
  for (int i = 0; i < ACount; ++i) {
    const bench::TStoredCookie c = bench::UnrelatedCookie(i);
    AManager.AddSetCookie(c.Name + "=" + c.Value + "; Path=/; Max-Age=" + std::to_string(bench::kUnrelatedCookieLifetime),
                          c.Domain);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TOptions options = bench::ParseOptions(argc, argv, "bench_http");
  try {
    std::unique_ptr<TIdIOHandlerSocket> handler;
    if (options.Secure()) handler = SecureHandler(options.CAFile);
    const bool socks = !options.Socks4.empty() || !options.Socks5.empty();
    if (socks && !handler) handler = std::make_unique<TIdIOHandlerSocket>(nullptr);
    if (!options.Socks4.empty()) RouteThroughSocks(*handler, svSocks4, options.Socks4);
    if (!options.Socks5.empty()) RouteThroughSocks(*handler, svSocks5, options.Socks5);

    TIdCookieManager cookies(nullptr);
    StoreUnrelatedCookies(cookies, options.Cookies);
    TIdHTTP http(nullptr);
    http.SetCookieManager(&cookies);
    http.ReadTimeout = options.ReadTimeout;
    http.Decompress = options.Compressed;
    if (handler) http.SetIOHandler(handler.get());
    if (!options.HttpProxy.empty()) {
      const bench::TAddress proxy = bench::ParseHostPort(options.HttpProxy);
      http.ProxyParams().SetProxyServer(proxy.Host);
      http.ProxyParams().SetProxyPort(proxy.Port);
    }

    TDiscardStream sink;
    bench::TLoopMeter meter;
    meter.Start();
    for (int64_t i = 0; i < options.Count; ++i) {
      http.GetToStream(options.Url, &sink);
      if (options.NewConnection) http.CloseConnection();
    }
    meter.Stop();
    http.CloseConnection();
    http.SetIOHandler(nullptr);
    http.SetCookieManager(nullptr);
    return bench::Report(options, sink.Position(), meter);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_http: %s\n", e.what());
    return 1;
  }
}
