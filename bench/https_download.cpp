// Downloads one https URL with TIdHTTP over the secure socket handler into a
// stream that keeps nothing, and prints: bytes, seconds, MiB/s, peak KiB.
//
//   bench_https_download URL CAFILE
#include <chrono>
#include <cstdio>
#include <exception>

#include "bench/DownloadReport.h"
#include "http/IdHTTP.h"
#include "http/IdSSLIOHandlerSocket.h"

namespace {

// Counts what is written and keeps nothing.
class TDiscardStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t Count) override {
    position_ += Count;
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    position_ = Origin == TSeekOrigin::soBeginning ? Offset : position_ + Offset;
    return position_;
  }
  int64_t Size() override { return position_; }
  void SetSize(int64_t) override {}

private:
  int64_t position_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL CAFILE\n", argv[0]);
    return 2;
  }
  try {
    TIdHTTP http(nullptr);
    auto* ssl = new TIdSSLIOHandlerSocket(&http);
    ssl->SSLOptions.CAFile = argv[2];
    http.SetIOHandler(ssl);
    TDiscardStream body;
    const auto start = std::chrono::steady_clock::now();
    http.GetToStream(argv[1], &body);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    bench::Report(body.Size(), elapsed.count());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
