/*
 * Turns compressed picture bytes into drawable pixels on demand, through two caches that are both
 * keyed by the limits in force. Loading or assigning replaces the shared bytes and drops both
 * caches; a draw then asks DrawnFor for pixels at the target size, which takes them from Decoded,
 * which runs the format's own decoder. A decoding failure is stored in the cache like a result, so
 * a bad picture is not decoded again at each repaint. Code that replaces data_ must call Forget,
 * since neither cache records which bytes it came from.
 */
#include "platform/gui/RasterGraphic.h"

#include <utility>

namespace {

// The graphics' own error texts: the window layer sits below the network
// library and its message catalogue, so it keeps what it says here.
constexpr const char* kTooLargeText = "%s picture too large: %d x %d pixels (limit %d megapixels)";
constexpr const char* kTooMuchMemoryText = "%s picture needs more decoder memory than the limit of %d MB";
constexpr const char* kDecoderErrorText = "%s error: %s";
constexpr const char* kNoPictureText = "The %s graphic holds no picture";

}  // namespace

// ---------------------------------------------------------------------------
// Shared checks
// ---------------------------------------------------------------------------

void raster::CheckSize(const char* AFormat, int64_t AWidth, int64_t AHeight, int AMaxMegapixels) {
  // The product is taken in 64 bits and a picture exactly at the limit passes: with a limit of 1,
  // 1000 x 1000 is accepted and 1000 x 1001 raises.
  if (AWidth * AHeight > static_cast<int64_t>(AMaxMegapixels) * 1000000)
    throw EInvalidGraphic(kTooLargeText, {AFormat, AWidth, AHeight, AMaxMegapixels});
}

void raster::CheckDecoderMemory(const char* AFormat, uint64_t ABytes, int AMaxDecoderMegabytes) {
  // A limit below 1 counts as 1 MB, or 1048576 bytes; a negative one cast to unsigned would
  // otherwise become huge and let everything through.
  if (ABytes > static_cast<uint64_t>(std::max(AMaxDecoderMegabytes, 1)) * 1024 * 1024)
    throw EInvalidGraphic(kTooMuchMemoryText, {AFormat, AMaxDecoderMegabytes});
}

void raster::RaiseDecoderError(const char* AFormat, const std::string& AText) {
  throw EInvalidGraphic(kDecoderErrorText, {AFormat, AText});
}

TRGB raster::Backdrop() { return ColorToRGB(clBtnFace); }

TPixelBuffer raster::GreyPixels(int AWidth, int AHeight) {
  TPixelBuffer pixels;
  try {
    // Each factor is widened before multiplying, because 40000 x 20000 x 3 is 2.4 billion bytes
    // and would overflow an int.
    pixels.Pixels.assign(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 3, kMissingRowGrey);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  }
  pixels.Width = AWidth;
  pixels.Height = AHeight;
  return pixels;
}

// ---------------------------------------------------------------------------
// TRasterGraphic
// ---------------------------------------------------------------------------

// The picture at its own size with the limits it was decoded under, or why
// it could not be decoded.
struct TRasterGraphic::TDecoded {
  TRasterLimits Limits;
  TRasterPicture Picture;
  // Set instead of Picture when decoding failed; Bitmap rethrows it and DrawnFor passes it on.
  std::exception_ptr Error;
};

// The picture for drawing, and the limits it was decoded under.
struct TRasterGraphic::TDrawn {
  TRasterLimits Limits;
  TDrawnPicture Picture;
};

// Defined here because the unique_ptr members need the complete TDecoded and TDrawn, which the
// header only declares.
TRasterGraphic::TRasterGraphic() = default;
TRasterGraphic::~TRasterGraphic() = default;

void TRasterGraphic::LoadFromBytes(std::vector<uint8_t> ABytes) {
  auto data = std::make_shared<TRasterData>();
  // Both calls can raise, so they work on the new object; data_ and the caches are touched only
  // once the picture is accepted.
  ReadSize(ABytes, data->Width, data->Height);
  raster::CheckSize(FormatName(), data->Width, data->Height, MaxMegapixels);
  data->Bytes = std::move(ABytes);
  data_ = std::move(data);
  Forget();
  Changed();
}

void TRasterGraphic::SaveToStream(TStream& Stream) const {
  if (data_ && !data_->Bytes.empty())
    Stream.WriteBuffer(data_->Bytes.data(), static_cast<int64_t>(data_->Bytes.size()));
}

void TRasterGraphic::Forget() {
  decoded_.reset();
  drawn_.reset();
}

void TRasterGraphic::Assign(const TPersistent* Source) {
  if (Source == nullptr) {
    data_.reset();
    Forget();
    Changed();
    return;
  }
  if (SameFormat(Source)) {
    const auto* other = static_cast<const TRasterGraphic*>(Source);
    data_ = other->data_;
    // The limits come along with the bytes, so the copy accepts or refuses the picture just as its
    // source does.
    MaxMegapixels = other->MaxMegapixels;
    MaxDecoderMegabytes = other->MaxDecoderMegabytes;
    Forget();
    Changed();
    return;
  }
  TGraphic::Assign(Source);
}

// Needs data_ to be set; callers check that first.
TRasterGraphic::TDecoded& TRasterGraphic::Decoded() {
  const TRasterLimits limits = CurrentLimits();
  if (decoded_ && decoded_->Limits == limits) return *decoded_;
  auto decoded = std::make_unique<TDecoded>();
  decoded->Limits = limits;
  // Only these two errors are kept with the limits they occurred under. Raising a limit makes the
  // next call try again; any other exception passes through and leaves the cache as it was.
  try {
    raster::CheckSize(FormatName(), data_->Width, data_->Height, limits.MaxMegapixels);
    decoded->Picture = DecodePicture(*data_, limits);
  } catch (const EInvalidGraphic&) {
    decoded->Error = std::current_exception();
  } catch (const EOutOfMemory&) {
    decoded->Error = std::current_exception();
  }
  decoded_ = std::move(decoded);
  return *decoded_;
}

// The reference points into decoded_, so it lasts only until the data changes or a later call
// decodes or draws under other limits.
const TPixelBuffer& TRasterGraphic::Bitmap() {
  if (data_ == nullptr) throw EInvalidGraphic(kNoPictureText, {FormatName()});
  TDecoded& decoded = Decoded();
  if (decoded.Error) std::rethrow_exception(decoded.Error);
  return decoded.Picture.Pixels;
}

bool TRasterGraphic::EndedEarly() const { return decoded_ && decoded_->Picture.EndedEarly; }

TDrawnPicture& TRasterGraphic::DrawnFor(const TRect& Dest) {
  const TRasterLimits limits = CurrentLimits();
  // Only the size of Dest matters here, so moving a picture without resizing it reuses the pixels.
  if (drawn_ && drawn_->Limits == limits && drawn_->Picture.Width == Dest.Width() &&
      drawn_->Picture.Height == Dest.Height())
    return drawn_->Picture;
  // The whole picture is only needed on the way to the drawn one; unless
  // Bitmap keeps it, it goes once that is made.
  const bool kept = decoded_ && decoded_->Limits == limits;
  TDecoded& decoded = Decoded();
  auto drawn = std::make_unique<TDrawn>();
  drawn->Limits = limits;
  TDrawnPicture& picture = drawn->Picture;
  picture.Width = Dest.Width();
  picture.Height = Dest.Height();
  picture.Error = decoded.Error;
  picture.EndedEarly = decoded.Picture.EndedEarly;
  if (!picture.Error) {
    TPixelBuffer& whole = decoded.Picture.Pixels;
    // At equal size the pixels are copied if Bitmap's picture must survive, otherwise moved. A
    // 4000 x 3000 picture drawn at 400 x 300 thus leaves 360000 bytes in memory instead of 36
    // million.
    if (whole.Width != picture.Width || whole.Height != picture.Height)
      picture.Pixels = whole.AreaScaled(picture.Width, picture.Height);
    else if (kept)
      picture.Pixels = whole;
    else
      picture.Pixels = std::move(whole);
  }
  if (!kept) decoded_.reset();
  drawn_ = std::move(drawn);
  return drawn_->Picture;
}

void TRasterGraphic::Draw(const TRect& Dest) {
  if (Empty() || Dest.Width() <= 0 || Dest.Height() <= 0) return;
  DrawnFor(Dest).DrawAt(Dest, nullptr, FormatName());
}

void TRasterGraphic::DrawTo(TPixelBuffer& Canvas, const TRect& Dest) {
  if (Empty() || Dest.Width() <= 0 || Dest.Height() <= 0) return;
  DrawnFor(Dest).DrawAt(Dest, &Canvas, FormatName());
}
