// The viewer's own path, press to painted picture, in the viewer's window
// on the display it is given (bench/run uses a virtual X server):
//
//   press     the button's handler as the viewer runs it (fetch into a
//             memory stream, load the graphic, hand it to the picture
//             area), followed by the paint that shows it;
//   transfer  the fetch alone, by the window's own HTTP component;
//   decode    the graphic decoding the same bytes for the picture area, as
//             its first paint does (decode at the size shown, then the
//             average down to the area's exact size);
//   paint     the paint of the picture area with the decode already done;
//   djpeg     libjpeg's own command-line decoder on the same file, decoding
//             it whole, in the same rounds.
//
//   bench_viewer --make-jpeg FILE [WIDTH HEIGHT]   writes the test picture
//   bench_viewer --url URL --file FILE [--rounds N]
//
// Prints one line per stage: "stage=NAME median_ms=... min_ms=...", the
// median ratio of press to djpeg over the rounds ("ratio=press/djpeg
// median=... min=..."), and the peak memory of the viewer over its presses
// ("memory=peak viewer_kib=...").
#include <FL/Fl.H>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "bench/ViewerPaint.h"
#include "platform/Streams.h"
#include "platform/gui/Jpeg.h"
#include "platform/gui/PictureFormats.h"

extern char** environ;

namespace {

std::string g_url;

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point AStart) {
  return std::chrono::duration<double, std::milli>(Clock::now() - AStart).count();
}

// A picture with the detail of a photograph, so the decoder has real work:
// smooth gradients and waves with fine noise over them.
TPixelBuffer PhotoLikePixels(int AWidth, int AHeight) {
  TPixelBuffer pixels;
  pixels.Width = AWidth;
  pixels.Height = AHeight;
  pixels.Pixels.resize(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 3);
  uint32_t noise = 12345;
  uint8_t* out = pixels.Pixels.data();
  for (int y = 0; y < AHeight; ++y) {
    for (int x = 0; x < AWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>(noise >> 27) - 16;
      const int wave = ((x / 7 + y / 11) % 64) - 32;
      const int r = 255 * x / AWidth + grain;
      const int g = 255 * y / AHeight + wave + grain;
      const int b = 128 + wave * 2 - grain;
      *out++ = static_cast<uint8_t>(std::clamp(r, 0, 255));
      *out++ = static_cast<uint8_t>(std::clamp(g, 0, 255));
      *out++ = static_cast<uint8_t>(std::clamp(b, 0, 255));
    }
  }
  return pixels;
}

int MakeJpeg(const std::string& AFile, int AWidth, int AHeight) {
  const std::string jpeg = EncodeJPEG(PhotoLikePixels(AWidth, AHeight), 90);
  TFileStream file(AFile, fmCreate);
  file.WriteString(jpeg);
  std::printf("wrote %s: %d x %d, %zu bytes\n", AFile.c_str(), AWidth, AHeight, jpeg.size());
  return 0;
}

double TimeDjpeg(const std::string& AFile) {
  const char* args[] = {"djpeg", "-outfile", "/dev/null", AFile.c_str(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char**>(args), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = MillisecondsSince(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

class TStages {
public:
  void Add(const std::string& AStage, double AMs) {
    if (order_.empty() || std::find(order_.begin(), order_.end(), AStage) == order_.end()) order_.push_back(AStage);
    values_[AStage].push_back(AMs);
  }
  void Print() {
    // Round by round, before the values are sorted.
    std::vector<double> ratios;
    const std::vector<double>& press = values_["press"];
    const std::vector<double>& djpeg = values_["djpeg"];
    for (size_t i = 0; i < press.size() && i < djpeg.size(); ++i)
      if (djpeg[i] > 0) ratios.push_back(press[i] / djpeg[i]);
    for (const std::string& stage : order_) {
      std::vector<double>& v = values_[stage];
      std::sort(v.begin(), v.end());
      std::printf("stage=%s median_ms=%.1f min_ms=%.1f\n", stage.c_str(), v[v.size() / 2], v.front());
    }
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty())
      std::printf("ratio=press/djpeg median=%.2f min=%.2f\n", ratios[ratios.size() / 2], ratios.front());
  }

private:
  std::vector<std::string> order_;
  std::map<std::string, std::vector<double>> values_;
};

// A press as the user makes it, beside djpeg on the same file.
void PressRound(const std::string& AFile, TStages& VStages) {
  const auto start = Clock::now();
  Form1->Button1Click(nullptr);
  bench::PaintNow();
  VStages.Add("press", MillisecondsSince(start));
  VStages.Add("djpeg", TimeDjpeg(AFile));
}

// The press's stages one by one.
void StageRound(TStages& VStages) {
  TMemoryStream stream;
  auto start = Clock::now();
  Form1->IdHTTP1->GetToStream(g_url, &stream);
  VStages.Add("transfer", MillisecondsSince(start));

  // A graphic of its own, so the decode is not the one the press did.
  std::unique_ptr<TGraphic> graphic =
      NewGraphicFor(static_cast<const uint8_t*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  stream.SetPosition(0);
  graphic->LoadFromStream(stream);
  auto* jpeg = dynamic_cast<TJPEGImage*>(graphic.get());
  if (jpeg == nullptr) throw std::runtime_error("the picture is no JPEG");
  const TRect area = Form1->Image1->BoundsRect();
  TPixelBuffer canvas;
  canvas.Width = area.Width();
  canvas.Height = area.Height();
  canvas.Pixels.assign(static_cast<size_t>(canvas.Width) * static_cast<size_t>(canvas.Height) * 3, 0);
  start = Clock::now();
  jpeg->DrawTo(canvas, Rect(0, 0, canvas.Width, canvas.Height));
  VStages.Add("decode", MillisecondsSince(start));

  Form1->Image1->Invalidate();
  start = Clock::now();
  bench::PaintNow();
  VStages.Add("paint", MillisecondsSince(start));
}

long PeakKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

// The address the window unit fetches in this program.
std::string PixfetchTestPictureURL() { return g_url; }

int main(int argc, char** argv) {
  std::string file;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--make-jpeg" && i + 1 < argc) {
      const int width = i + 3 < argc ? std::atoi(argv[i + 2]) : 6000;
      const int height = i + 3 < argc ? std::atoi(argv[i + 3]) : 4000;
      return MakeJpeg(argv[i + 1], width, height);
    }
    if (arg == "--url" && i + 1 < argc) g_url = argv[++i];
    else if (arg == "--file" && i + 1 < argc) file = argv[++i];
    else if (arg == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
  }
  if (g_url.empty() || file.empty()) {
    std::fprintf(stderr, "usage: bench_viewer --url URL --file FILE [--rounds N] | --make-jpeg FILE [W H]\n");
    return 2;
  }
  try {
    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->Show();
    // The window is drawn only once the X server has shown it.
    for (int i = 0; i < 25; ++i) Fl::wait(0.02);
    bench::PaintNow();
    // The first press opens the connection that the measured ones reuse, as
    // every press after the viewer's first does.
    Form1->Button1Click(nullptr);
    bench::PaintNow();
    TStages stages;
    for (int r = 0; r < rounds; ++r) PressRound(file, stages);
    // The viewer's own peak: presses only, each one holding the picture
    // before it until its own is shown.
    const long peak = PeakKib();
    for (int r = 0; r < rounds; ++r) StageRound(stages);
    stages.Print();
    std::printf("memory=peak viewer_kib=%ld\n", peak);
    delete Form1;
    Form1 = nullptr;
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_viewer: %s\n", e.what());
    return 1;
  }
}
