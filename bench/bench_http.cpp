// Our client under measurement: one TIdHTTP fetching the same address
// again and again, every body going to a discarding stream. The connection
// is kept alive between requests unless --new-connection closes it after
// each one. SOCKS goes through the socket I/O handler's settings, an HTTP
// forward proxy through the client's proxy settings.
#include <cstdio>
#include <memory>

#include "bench/BenchSupport.h"
#include "bench/DiscardStream.h"
#include "connection/IdIOHandlerSocket.h"
#include "http/IdHTTP.h"
#include "proxy/IdSocks.h"

namespace {

// A socket I/O handler whose own SOCKS settings route through the proxy.
std::unique_ptr<TIdIOHandlerSocket> SocksHandler(TSocksVersion AVersion, const std::string& AProxy) {
  auto handler = std::make_unique<TIdIOHandlerSocket>(nullptr);
  const bench::TAddress proxy = bench::ParseHostPort(AProxy);
  TIdSocksInfo* socks = handler->SocksInfo();
  socks->Version = AVersion;
  socks->Host = proxy.Host;
  socks->Port = proxy.Port;
  return handler;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TOptions options = bench::ParseOptions(argc, argv, "bench_http");
  try {
    std::unique_ptr<TIdIOHandlerSocket> socks;
    if (!options.Socks4.empty()) socks = SocksHandler(svSocks4, options.Socks4);
    if (!options.Socks5.empty()) socks = SocksHandler(svSocks5, options.Socks5);

    TIdHTTP http(nullptr);
    http.ReadTimeout = options.ReadTimeout;
    if (socks) http.SetIOHandler(socks.get());
    if (!options.HttpProxy.empty()) {
      const bench::TAddress proxy = bench::ParseHostPort(options.HttpProxy);
      http.ProxyParams().SetProxyServer(proxy.Host);
      http.ProxyParams().SetProxyPort(proxy.Port);
    }

    bench::TDiscardStream sink;
    bench::TLoopMeter meter;
    meter.Start();
    for (int64_t i = 0; i < options.Count; ++i) {
      http.GetToStream(options.Url, &sink);
      if (options.NewConnection) http.CloseConnection();
    }
    meter.Stop();
    http.CloseConnection();
    http.SetIOHandler(nullptr);
    return bench::Report(options, sink.Position(), meter);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_http: %s\n", e.what());
    return 1;
  }
}
