// Fetches one URL into a file with the Pixfetch HTTP client, and reports the
// download's progress from the client's work events on standard error.
//
//   fetch_to_file URL FILE
#include <cstdio>
#include <string>

#include <pixfetch/http/IdHTTP.h>
#include <pixfetch/platform/Streams.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fetch_to_file URL FILE\n");
    return 2;
  }
  try {
    TIdHTTP http(nullptr);
    http.ReadTimeout = 10000;
    http.HandleRedirects = true;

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

    TFileStream file(argv[2], fmCreate);
    http.GetToStream(argv[1], &file);
    std::printf("%s: %lld bytes, %s\n", argv[2], static_cast<long long>(file.Size()), http.StatusLine().c_str());
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "fetch_to_file: %s\n", e.Message().c_str());
    return 1;
  }
}
