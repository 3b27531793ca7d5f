/*
 * Decodes the first frame of a WebP file and lays it over a canvas filled with the form's colour.
 * The container reader finds the canvas size and the frame's bytes, an incremental decoder turns
 * those into RGBA rows, and DecodePicture blends the rows into 24-bit pixels. Both steps accept a
 * file that stops short, so the rows that did arrive can still be shown. The container, the frame
 * and the decoder work on memory they do not own, which must outlive them.
 */
#include "platform/gui/WebP.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kFormat = "WebP";
constexpr const char* kNotWebPText = "not a WebP file";
constexpr const char* kHeaderCutText = "the file ended inside its header";

const char* StatusText(VP8StatusCode AStatus) {
  switch (AStatus) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    default: return "decoding failed";
  }
}

// libwebp's container reader over the bytes, up to where they end.
class TWebPContainer {
public:
  // The demuxer keeps pointers into ABytes instead of copying, so the vector must stay alive and
  // unchanged as long as this object.
  explicit TWebPContainer(const std::vector<uint8_t>& ABytes) {
    const WebPData data{ABytes.data(), ABytes.size()};
    // The partial variant also accepts cut-off data and reports in state_ how far it got. If a
    // check below raises, demux_ is already a complete member and is still released.
    demux_.reset(WebPDemuxPartial(&data, &state_));
    if (!demux_ || state_ == WEBP_DEMUX_PARSE_ERROR) raster::RaiseDecoderError(kFormat, kNotWebPText);
    if (state_ == WEBP_DEMUX_PARSING_HEADER) raster::RaiseDecoderError(kFormat, kHeaderCutText);
  }

  int Width() const { return static_cast<int>(WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_WIDTH)); }
  int Height() const { return static_cast<int>(WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_HEIGHT)); }
  // The whole file was there.
  bool Complete() const { return state_ == WEBP_DEMUX_DONE; }
  const WebPDemuxer* Demuxer() const { return demux_.get(); }

private:
  struct TDelete {
    void operator()(WebPDemuxer* ADemuxer) const { WebPDemuxDelete(ADemuxer); }
  };
  std::unique_ptr<WebPDemuxer, TDelete> demux_;
  WebPDemuxState state_ = WEBP_DEMUX_PARSE_ERROR;
};

// The first frame, as far as its bytes go.
class TWebPFirstFrame {
public:
  explicit TWebPFirstFrame(const TWebPContainer& AContainer) {
    // Frames count from 1; asking for 0 would give the last one.
    present_ = WebPDemuxGetFrame(AContainer.Demuxer(), 1, &iterator_) != 0;
  }
  ~TWebPFirstFrame() { WebPDemuxReleaseIterator(&iterator_); }
  TWebPFirstFrame(const TWebPFirstFrame&) = delete;
  TWebPFirstFrame& operator=(const TWebPFirstFrame&) = delete;

  // A frame without a usable size counts as absent, so callers never divide the canvas by or
  // allocate for an empty one.
  bool Present() const { return present_ && iterator_.width > 0 && iterator_.height > 0; }
  const WebPIterator& Frame() const { return iterator_; }

private:
  WebPIterator iterator_{};
  bool present_ = false;
};

// An incremental decoder writing RGBA rows into a buffer of ours.
class TWebPRowDecoder {
public:
  // ARGBA must hold AWidth x AHeight x 4 bytes and outlive the decoder: a 100 x 50 frame has a
  // stride of 400 and needs 20000 bytes.
  TWebPRowDecoder(uint8_t* ARGBA, int AWidth, int AHeight) {
    WebPInitDecBuffer(&output_);
    output_.colorspace = MODE_RGBA;
    // Marks the pixels as the caller's, so WebPFreeDecBuffer leaves them alone.
    output_.is_external_memory = 1;
    output_.u.RGBA.rgba = ARGBA;
    output_.u.RGBA.stride = AWidth * 4;
    output_.u.RGBA.size = static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 4;
    decoder_ = WebPINewDecoder(&output_);
    if (decoder_ == nullptr) throw EOutOfMemory("Out of memory");
  }
  ~TWebPRowDecoder() {
    // The decoder holds a pointer to output_, so it goes first; for the same reason the object
    // cannot be copied.
    WebPIDelete(decoder_);
    WebPFreeDecBuffer(&output_);
  }
  TWebPRowDecoder(const TWebPRowDecoder&) = delete;
  TWebPRowDecoder& operator=(const TWebPRowDecoder&) = delete;

  VP8StatusCode Decode(const WebPData& AData) { return WebPIAppend(decoder_, AData.bytes, AData.size); }
  // Rows decoded so far.
  int RowsDone() const {
    int rows = 0;
    // libwebp returns null while no pixels are available yet, which counts as zero rows.
    if (WebPIDecGetRGB(decoder_, &rows, nullptr, nullptr, nullptr) == nullptr) return 0;
    return rows;
  }

private:
  WebPDecBuffer output_;
  WebPIDecoder* decoder_ = nullptr;
};

}  // namespace

bool HasWebPSignature(const uint8_t* Bytes, size_t Size) {
  // The length is tested first so that neither comparison reads past the end. Bytes 4 to 7 hold
  // the RIFF size, which differs from file to file and is not compared.
  return Size >= 12 && std::memcmp(Bytes, "RIFF", 4) == 0 && std::memcmp(Bytes + 8, "WEBP", 4) == 0;
}

void TWebPImage::ReadSize(const std::vector<uint8_t>& ABytes, int& VWidth, int& VHeight) const {
  const TWebPContainer container(ABytes);
  // This is the canvas size; the first frame may be smaller and sit at an offset inside it.
  VWidth = container.Width();
  VHeight = container.Height();
}

TRasterPicture TWebPImage::DecodePicture(const TRasterData& AData, const TRasterLimits& ALimits) const {
  const TWebPContainer container(AData.Bytes);
  const int width = container.Width(), height = container.Height();
  raster::CheckSize(kFormat, width, height, ALimits.MaxMegapixels);
  // Declared after the container so that it is destroyed before it; the iterator refers to the
  // demuxer's data.
  const TWebPFirstFrame first(container);
  const WebPIterator& frame = first.Frame();
  const uint64_t framePixels = first.Present() ? static_cast<uint64_t>(frame.width) * frame.height : 0;
  // The frame's RGBA rows, a lossless frame's working copy of them, and the
  // canvas.
  raster::CheckDecoderMemory(kFormat, framePixels * 8 + static_cast<uint64_t>(width) * height * 3,
                             ALimits.MaxDecoderMegabytes);
  TRasterPicture picture;
  picture.Pixels = raster::GreyPixels(width, height);
  if (!first.Present()) {
    // The file ended before its first frame.
    picture.EndedEarly = true;
    return picture;
  }
  std::vector<uint8_t> rgba;
  try {
    rgba.assign(framePixels * 4, 0);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  }
  int rows = frame.height;
  {
    // The inner scope frees the decoder's working memory before the canvas is filled; only the row
    // count leaves it.
    TWebPRowDecoder decoder(rgba.data(), frame.width, frame.height);
    const VP8StatusCode status = decoder.Decode(frame.fragment);
    // Running out of data is an early end when the decoder is waiting for more or the container
    // was cut off. In a complete file, VP8_STATUS_NOT_ENOUGH_DATA means damage and raises below.
    if (status == VP8_STATUS_SUSPENDED || (status == VP8_STATUS_NOT_ENOUGH_DATA && !container.Complete())) {
      // If 40 of 100 rows arrived, rows 0 to 39 are blended and rows 40 to 99 keep the grey from
      // GreyPixels.
      rows = decoder.RowsDone();
      picture.EndedEarly = true;
    } else if (status != VP8_STATUS_OK) {
      raster::RaiseDecoderError(kFormat, StatusText(status));
    }
  }
  // Around the frame the canvas shows the form's colour; rows of the frame
  // that never came stay grey.
  const TRGB back = raster::Backdrop();
  for (int y = 0; y < height; ++y) {
    uint8_t* out = picture.Pixels.Pixels.data() + static_cast<size_t>(y) * width * 3;
    // Canvas positions become frame positions, negative before the frame starts: with y_offset 10,
    // canvas row 5 gives -5 and lies outside, while row 12 is frame row 2.
    const int frameRow = y - frame.y_offset;
    for (int x = 0; x < width; ++x, out += 3) {
      const int frameColumn = x - frame.x_offset;
      const bool inFrame = frameRow >= 0 && frameRow < frame.height && frameColumn >= 0 && frameColumn < frame.width;
      if (!inFrame) {
        out[0] = back.R, out[1] = back.G, out[2] = back.B;
      } else if (frameRow < rows) {
        raster::Composite(rgba.data() + (static_cast<size_t>(frameRow) * frame.width + frameColumn) * 4, back, out);
      }
    }
  }
  return picture;
}
