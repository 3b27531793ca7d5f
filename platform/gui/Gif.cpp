#include "platform/gui/Gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* kFormat = "GIF";
constexpr const char* kNoFrameText = "the file holds no picture";
constexpr const char* kEmptyText = "the picture has no pixels";
constexpr const char* kNoColoursText = "the picture has no colour table";

// giflib reads through this from the bytes in memory; a read past their end
// is what a file that ended early looks like.
struct TGifSource {
  const std::vector<uint8_t>* Bytes;
  size_t At = 0;
  bool RanOut = false;
};

int ReadFromMemory(GifFileType* AGif, GifByteType* ABuffer, int ALength) {
  auto* source = static_cast<TGifSource*>(AGif->UserData);
  const size_t left = source->Bytes->size() - source->At;
  const size_t count = std::min(left, static_cast<size_t>(std::max(ALength, 0)));
  if (count > 0) std::memcpy(ABuffer, source->Bytes->data() + source->At, count);
  source->At += count;
  if (count < static_cast<size_t>(std::max(ALength, 0))) source->RanOut = true;
  return static_cast<int>(count);
}

// An open file, read up to its first frame: where the frame lies, on how
// large a canvas, with which colours and which colour index is see-through.
class TGifFirstFrame {
public:
  explicit TGifFirstFrame(const std::vector<uint8_t>& ABytes) : source_{&ABytes} {
    int error = D_GIF_SUCCEEDED;
    file_.reset(DGifOpen(&source_, ReadFromMemory, &error));
    if (!file_) Fail(error);
    FindFrame();
  }

  // The canvas: the logical screen, grown to hold the frame when the screen
  // is smaller (some writers leave it at zero).
  int CanvasWidth() const { return std::max(file_->SWidth, Frame().Left + Frame().Width); }
  int CanvasHeight() const { return std::max(file_->SHeight, Frame().Top + Frame().Height); }
  const GifImageDesc& Frame() const { return file_->Image; }
  // The frame's own colours, else the file's.
  const ColorMapObject* Colours() const { return Frame().ColorMap ? Frame().ColorMap : file_->SColorMap; }
  int Transparent() const { return transparent_; }

  // Reads the frame's rows into the canvas; false when the data ended first.
  bool ReadRows(TPixelBuffer& ACanvas) {
    const GifImageDesc& frame = Frame();
    const ColorMapObject* colours = Colours();
    if (colours == nullptr) raster::RaiseDecoderError(kFormat, kNoColoursText);
    const TRGB back = raster::Backdrop();
    std::vector<GifPixelType> row(static_cast<size_t>(frame.Width));
    // Interlaced rows come in four passes: every 8th from 0, every 8th from
    // 4, every 4th from 2, every 2nd from 1.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = frame.Interlace ? kStart[pass] : 0, step = frame.Interlace ? kStep[pass] : 1;
      for (int y = start; y < frame.Height; y += step) {
        if (DGifGetLine(file_.get(), row.data(), frame.Width) == GIF_ERROR) {
          if (source_.RanOut) return false;
          Fail(file_->Error);
        }
        PutRow(row, frame.Top + y, *colours, back, ACanvas);
      }
    }
    return true;
  }

private:
  [[noreturn]] static void Fail(int AError) {
    const char* text = GifErrorString(AError);
    raster::RaiseDecoderError(kFormat, text ? text : "unknown error");
  }

  // Skips extensions up to the first frame's descriptor, noting the
  // see-through colour of a graphic control block on the way.
  void FindFrame() {
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(file_.get(), &type) == GIF_ERROR) Fail(file_->Error);
      if (type == IMAGE_DESC_RECORD_TYPE) {
        if (DGifGetImageDesc(file_.get()) == GIF_ERROR) Fail(file_->Error);
        if (Frame().Width <= 0 || Frame().Height <= 0 || CanvasWidth() <= 0 || CanvasHeight() <= 0)
          raster::RaiseDecoderError(kFormat, kEmptyText);
        return;
      }
      if (type == TERMINATE_RECORD_TYPE) raster::RaiseDecoderError(kFormat, kNoFrameText);
      if (type == EXTENSION_RECORD_TYPE) SkipExtension();
    }
  }

  void SkipExtension() {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(file_.get(), &code, &block) == GIF_ERROR) Fail(file_->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
      GraphicsControlBlock control{};
      if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent_ = control.TransparentColor;
    }
    while (block != nullptr)
      if (DGifGetExtensionNext(file_.get(), &block) == GIF_ERROR) Fail(file_->Error);
  }

  // One frame row onto canvas row Y, from the frame's left edge; what lies
  // outside the canvas is left out.
  void PutRow(const std::vector<GifPixelType>& ARow, int Y, const ColorMapObject& AColours, const TRGB& ABack,
              TPixelBuffer& ACanvas) const {
    if (Y < 0 || Y >= ACanvas.Height) return;
    const int left = Frame().Left;
    const int count = std::min<int>(static_cast<int>(ARow.size()), ACanvas.Width - left);
    uint8_t* out = ACanvas.Pixels.data() + (static_cast<size_t>(Y) * ACanvas.Width + left) * 3;
    for (int x = 0; x < count; ++x, out += 3) {
      const int index = ARow[static_cast<size_t>(x)];
      if (index == transparent_ || index >= AColours.ColorCount) {
        out[0] = ABack.R, out[1] = ABack.G, out[2] = ABack.B;
      } else {
        const GifColorType& c = AColours.Colors[index];
        out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue;
      }
    }
  }

  struct TClose {
    void operator()(GifFileType* AGif) const {
      int error = D_GIF_SUCCEEDED;
      DGifCloseFile(AGif, &error);
    }
  };

  TGifSource source_;
  std::unique_ptr<GifFileType, TClose> file_;
  int transparent_ = NO_TRANSPARENT_COLOR;
};

}  // namespace

bool HasGifSignature(const uint8_t* Bytes, size_t Size) {
  return Size >= 6 && (std::memcmp(Bytes, "GIF87a", 6) == 0 || std::memcmp(Bytes, "GIF89a", 6) == 0);
}

void TGIFImage::ReadSize(const std::vector<uint8_t>& ABytes, int& VWidth, int& VHeight) const {
  const TGifFirstFrame file(ABytes);
  VWidth = file.CanvasWidth();
  VHeight = file.CanvasHeight();
}

TRasterPicture TGIFImage::DecodePicture(const TRasterData& AData, const TRasterLimits& ALimits) const {
  TGifFirstFrame file(AData.Bytes);
  const int width = file.CanvasWidth(), height = file.CanvasHeight();
  raster::CheckSize(kFormat, width, height, ALimits.MaxMegapixels);
  // The canvas is the decoder's one whole-picture buffer; giflib works a
  // row at a time.
  raster::CheckDecoderMemory(kFormat, static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3,
                             ALimits.MaxDecoderMegabytes);
  TRasterPicture picture;
  picture.Pixels = raster::GreyPixels(width, height);
  // Around the frame the canvas shows the form's colour; rows of the frame
  // that never came stay grey.
  const TRGB back = raster::Backdrop();
  const GifImageDesc& frame = file.Frame();
  for (int y = 0; y < height; ++y) {
    uint8_t* row = picture.Pixels.Pixels.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      if (y >= frame.Top && y < frame.Top + frame.Height && x >= frame.Left && x < frame.Left + frame.Width) continue;
      row[x * 3] = back.R, row[x * 3 + 1] = back.G, row[x * 3 + 2] = back.B;
    }
  }
  picture.EndedEarly = !file.ReadRows(picture.Pixels);
  return picture;
}
