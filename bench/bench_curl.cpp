// libcurl beside our client: one easy handle reused for every request, its
// connection kept alive unless --new-connection forbids reuse, and a write
// callback that counts and discards the body. https trusts the --cacert file;
// --compressed offers every coding libcurl decodes.
#include <curl/curl.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "bench/BenchSupport.h"

namespace {

size_t Discard(char*, size_t ASize, size_t ACount, void* AUser) {
  *static_cast<int64_t*>(AUser) += static_cast<int64_t>(ASize * ACount);
  return ASize * ACount;
}

// The unrelated cookies, as lines of a cookie file (host-only, path "/").
void StoreUnrelatedCookies(CURL* ACurl, int ACount) {
  curl_easy_setopt(ACurl, CURLOPT_COOKIEFILE, "");
  const std::string expiry = std::to_string(std::time(nullptr) + bench::kUnrelatedCookieLifetime);
  for (int i = 0; i < ACount; ++i) {
    const bench::TStoredCookie c = bench::UnrelatedCookie(i);
    const std::string line = c.Domain + "\tFALSE\t/\tFALSE\t" + expiry + "\t" + c.Name + "\t" + c.Value;
    curl_easy_setopt(ACurl, CURLOPT_COOKIELIST, line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bench::TOptions options = bench::ParseOptions(argc, argv, "bench_curl");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return 1;
  int64_t bytes = 0;
  curl_easy_setopt(curl, CURLOPT_URL, options.Url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (options.NewConnection) curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  if (options.Compressed) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (!options.CAFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.CAFile.c_str());
  if (options.ReadTimeout > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long{options.ReadTimeout});
  std::string proxy;
  if (!options.Socks4.empty()) proxy = "socks4://" + options.Socks4;
  // Our SOCKS 5 client hands the host name to the proxy; so does socks5h.
  if (!options.Socks5.empty()) proxy = "socks5h://" + options.Socks5;
  if (!options.HttpProxy.empty()) proxy = "http://" + options.HttpProxy;
  if (!proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  if (options.Cookies > 0) StoreUnrelatedCookies(curl, options.Cookies);

  bench::TLoopMeter meter;
  meter.Start();
  for (int64_t i = 0; i < options.Count; ++i) {
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status != 200) {
      std::fprintf(stderr, "bench_curl: %s (status %ld)\n", curl_easy_strerror(rc), status);
      return 1;
    }
  }
  meter.Stop();
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  return bench::Report(options, bytes, meter);
}
