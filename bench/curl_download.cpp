// The same download with libcurl, for comparison: one https URL into a
// callback that keeps nothing; prints bytes, seconds, MiB/s, peak KiB.
//
//   bench_https_curl URL CAFILE
#include <curl/curl.h>

#include <chrono>
#include <cstdio>

#include "bench/DownloadReport.h"

namespace {

size_t Discard(char*, size_t ASize, size_t ACount, void* ATotal) {
  *static_cast<int64_t*>(ATotal) += static_cast<int64_t>(ASize * ACount);
  return ASize * ACount;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL CAFILE\n", argv[0]);
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  int64_t total = 0;
  curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
  curl_easy_setopt(curl, CURLOPT_CAINFO, argv[2]);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &total);
  const auto start = std::chrono::steady_clock::now();
  const CURLcode result = curl_easy_perform(curl);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  if (result != CURLE_OK) {
    std::fprintf(stderr, "%s\n", curl_easy_strerror(result));
    return 1;
  }
  bench::Report(total, elapsed.count());
  return 0;
}
