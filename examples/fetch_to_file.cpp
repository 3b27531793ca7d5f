// Fetches one URL (http or https) into a file with the Pixfetch HTTP client,
// and reports the download's progress from the client's work events on
// standard error.
//
//   fetch_to_file URL FILE
//
// The body goes to a temporary file beside FILE, which takes FILE's name
// only once the whole body has arrived: a failed download (an error status
// such as 404, a broken connection) leaves no file behind. An https URL is
// fetched through the secure socket handler, which checks the server's
// certificate against the system's trust store (SSL_CERT_FILE and
// SSL_CERT_DIR point it elsewhere).
#include <cctype>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <pixfetch/http/IdHTTP.h>
#include <pixfetch/http/IdSSLIOHandlerSocket.h>
#include <pixfetch/platform/Streams.h>

namespace {

bool IsHttps(const std::string& AURL) {
  const std::string scheme = "https://";
  if (AURL.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(AURL[i])) != scheme[i]) return false;
  return true;
}

// A file that is removed when it goes, unless it was kept.
class TPartFile {
public:
  explicit TPartFile(std::string APath) : path_(std::move(APath)), stream_(std::make_unique<TFileStream>(path_, fmCreate)) {}
  ~TPartFile() {
    stream_.reset();
    if (!kept_) std::remove(path_.c_str());
  }
  TFileStream& Stream() { return *stream_; }
  // Closes the file and gives it its final name.
  void KeepAs(const std::string& AFinal) {
    stream_.reset();
    if (std::rename(path_.c_str(), AFinal.c_str()) != 0) throw std::runtime_error("cannot rename " + path_ + " to " + AFinal);
    kept_ = true;
  }

private:
  std::string path_;
  std::unique_ptr<TFileStream> stream_;
  bool kept_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fetch_to_file URL FILE\n");
    return 2;
  }
  const std::string url = argv[1];
  const std::string target = argv[2];
  try {
    TIdHTTP http(nullptr);
    http.ReadTimeout = 10000;
    http.HandleRedirects = true;
    // The client owns the handler it is given (its owner is the client).
    if (IsHttps(url)) http.SetIOHandler(new TIdSSLIOHandlerSocket(&http));

    // The work events of a body: its expected size (0 when the server did
    // not say), the running count, the end.
    int64_t expected = 0;
    http.OnWorkBegin = [&](TObject*, TWorkMode AMode, int64_t AMax) {
      if (AMode != wmReceive) return;
      expected = AMax;
      std::fprintf(stderr, "receiving %lld bytes\n", static_cast<long long>(AMax));
    };
    http.OnWork = [&](TObject*, TWorkMode AMode, int64_t ACount) {
      if (AMode == wmReceive)
        std::fprintf(stderr, "progress %lld/%lld\n", static_cast<long long>(ACount), static_cast<long long>(expected));
    };
    http.OnWorkEnd = [](TObject*, TWorkMode AMode) {
      if (AMode == wmReceive) std::fprintf(stderr, "done\n");
    };

    TPartFile part(target + ".part");
    http.GetToStream(url, &part.Stream());
    const long long size = part.Stream().Size();
    part.KeepAs(target);
    std::printf("%s: %lld bytes, %s\n", target.c_str(), size, http.StatusLine().c_str());
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "fetch_to_file: %s\n", e.Message().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fetch_to_file: %s\n", e.what());
    return 1;
  }
}
