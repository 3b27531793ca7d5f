#include "platform/gui/Png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

// libpng reports errors through its error function, which must not return:
// it jumps back to the call that started the work, which then raises with
// libpng's text. As for JPEG, nothing with a destructor lives in the frames
// the jump crosses: the reading functions hold plain values and write into
// buffers the caller made.

namespace {

constexpr const char* kFormat = "PNG";
constexpr const char* kEndedEarlyText = "the file ended early";
constexpr size_t kReadPiece = 512;

// libpng's state for one reading, and what it leaves for the C++ side.
struct TPngRead {
  const uint8_t* Data;
  size_t Size;
  size_t At;
  bool RanOut;         // a read asked for bytes beyond the data
  char Message[256];   // libpng's error text
};

void ReadFromMemory(png_structp APng, png_bytep AOut, png_size_t ACount) {
  auto* read = static_cast<TPngRead*>(png_get_io_ptr(APng));
  if (ACount > read->Size - read->At) {
    read->RanOut = true;
    png_error(APng, kEndedEarlyText);
  }
  std::memcpy(AOut, read->Data + read->At, ACount);
  read->At += ACount;
}

void KeepMessageAndJump(png_structp APng, png_const_charp AMessage) {
  auto* read = static_cast<TPngRead*>(png_get_error_ptr(APng));
  std::snprintf(read->Message, sizeof read->Message, "%s", AMessage ? AMessage : "");
  png_longjmp(APng, 1);
}

// Warnings (a damaged ancillary chunk, say) never reach the terminal.
void IgnoreWarning(png_structp, png_const_charp) {}

// The data ran out: the file ended, or its compressed rows did.
bool EndedEarly(const TPngRead& ARead) {
  return ARead.RanOut || std::strstr(ARead.Message, "Not enough image data") != nullptr;
}

// The header as libpng reads it.
struct TPngHeader {
  png_uint_32 Width, Height;
  bool Interlaced;
};

// Sets libpng up to give every picture as 8-bit RGBA rows: palettes and
// small grey samples expanded, transparency as alpha, 16-bit samples
// rounded, grey made colour, an opaque alpha added where there is none.
void AskForRGBA(png_structp APng, png_infop AInfo) {
  const int type = png_get_color_type(APng, AInfo);
  png_set_expand(APng);
  if (png_get_bit_depth(APng, AInfo) == 16) png_set_scale_16(APng);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(APng);
  if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(APng, AInfo, PNG_INFO_tRNS))
    png_set_filler(APng, 0xFF, PNG_FILLER_AFTER);
}

// What the decoding returns: 0, or 1 when libpng stopped it (the read
// holds why).
struct TPngRows {
  uint8_t* RGBA;   // the caller's buffer: one row, or the whole picture when interlaced
  int RowsRead;    // rows of a plain picture that arrived
  void (*Put)(void* Owner, int Row, const uint8_t* RGBA) noexcept;  // a plain picture's row is done
  void* Owner;
};

int Start(png_structp APng, png_infop AInfo, TPngRead* ARead, TPngHeader* AHeader) {
  if (setjmp(png_jmpbuf(APng))) return 1;
  png_set_read_fn(APng, ARead, ReadFromMemory);
  png_set_user_limits(APng, 0x7FFFFFFF, 0x7FFFFFFF);
  // Compressed rows are read in small pieces, so a file cut short loses
  // no more than a piece of what did arrive.
  png_set_compression_buffer_size(APng, kReadPiece);
  png_read_info(APng, AInfo);
  AHeader->Width = png_get_image_width(APng, AInfo);
  AHeader->Height = png_get_image_height(APng, AInfo);
  AHeader->Interlaced = png_get_interlace_type(APng, AInfo) != PNG_INTERLACE_NONE;
  return 0;
}

int ReadRows(png_structp APng, png_infop AInfo, const TPngHeader* AHeader, TPngRows* ARows) {
  if (setjmp(png_jmpbuf(APng))) return 1;
  AskForRGBA(APng, AInfo);
  const int passes = png_set_interlace_handling(APng);
  png_read_update_info(APng, AInfo);
  const size_t stride = static_cast<size_t>(AHeader->Width) * 4;
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < AHeader->Height; ++y) {
      uint8_t* row = AHeader->Interlaced ? ARows->RGBA + stride * y : ARows->RGBA;
      png_read_row(APng, row, nullptr);
      if (AHeader->Interlaced) continue;
      ARows->Put(ARows->Owner, static_cast<int>(y), row);
      ARows->RowsRead = static_cast<int>(y) + 1;
    }
  return 0;
}

// libpng's structures of one reading, freed with it.
struct TPngStructs {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  TPngStructs(TPngRead* ARead) {
    Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, ARead, KeepMessageAndJump, IgnoreWarning);
    if (Png != nullptr) Info = png_create_info_struct(Png);
    if (Info == nullptr) {
      png_destroy_read_struct(&Png, &Info, nullptr);
      throw EOutOfMemory("Out of memory");
    }
  }
  ~TPngStructs() { png_destroy_read_struct(&Png, &Info, nullptr); }
  TPngStructs(const TPngStructs&) = delete;
  TPngStructs& operator=(const TPngStructs&) = delete;
};

// One reading of the file, its header read.
class TPngReader {
public:
  explicit TPngReader(const std::vector<uint8_t>& ABytes)
      : read_{ABytes.data(), ABytes.size(), 0, false, {}}, structs_(&read_) {
    if (Start(structs_.Png, structs_.Info, &read_, &header_) != 0) raster::RaiseDecoderError(kFormat, read_.Message);
  }

  const TPngHeader& Header() const { return header_; }
  // Reads the rows; false when the data ended first (the rows that came are
  // in place). Raises for other damage.
  bool Read(TPngRows& ARows) {
    if (ReadRows(structs_.Png, structs_.Info, &header_, &ARows) == 0) return true;
    if (!EndedEarly(read_)) raster::RaiseDecoderError(kFormat, read_.Message);
    return false;
  }

private:
  TPngRead read_;
  TPngStructs structs_;
  TPngHeader header_{};
};

// Puts a plain picture's finished row over the backdrop into the canvas.
struct TCanvasRows {
  TPixelBuffer* Canvas;
  TRGB Back;
  static void Put(void* AOwner, int ARow, const uint8_t* ARGBA) noexcept {
    auto* self = static_cast<TCanvasRows*>(AOwner);
    uint8_t* out = self->Canvas->Pixels.data() + static_cast<size_t>(ARow) * self->Canvas->Width * 3;
    for (int x = 0; x < self->Canvas->Width; ++x, out += 3) raster::Composite(ARGBA + x * 4, self->Back, out);
  }
};

}  // namespace

bool HasPngSignature(const uint8_t* Bytes, size_t Size) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return Size >= sizeof kSignature && std::memcmp(Bytes, kSignature, sizeof kSignature) == 0;
}

void TPngImage::ReadSize(const std::vector<uint8_t>& ABytes, int& VWidth, int& VHeight) const {
  const TPngReader reader(ABytes);
  // The header's sizes are below 2^31.
  VWidth = static_cast<int>(reader.Header().Width);
  VHeight = static_cast<int>(reader.Header().Height);
}

TRasterPicture TPngImage::DecodePicture(const TRasterData& AData, const TRasterLimits& ALimits) const {
  TPngReader reader(AData.Bytes);
  const TPngHeader& header = reader.Header();
  const int width = static_cast<int>(header.Width), height = static_cast<int>(header.Height);
  raster::CheckSize(kFormat, width, height, ALimits.MaxMegapixels);
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // The canvas, and for an interlaced picture the RGBA picture its passes
  // build up; a plain one goes a row at a time.
  raster::CheckDecoderMemory(kFormat, pixels * 3 + (header.Interlaced ? pixels * 4 : 0), ALimits.MaxDecoderMegabytes);
  TRasterPicture picture;
  picture.Pixels = raster::GreyPixels(width, height);
  std::vector<uint8_t> rgba;
  try {
    // Rows that never come stay an opaque grey.
    rgba.resize(header.Interlaced ? pixels * 4 : static_cast<size_t>(width) * 4);
    for (size_t i = 0; i < rgba.size(); i += 4)
      rgba[i] = rgba[i + 1] = rgba[i + 2] = kMissingRowGrey, rgba[i + 3] = 255;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  }
  TCanvasRows canvas{&picture.Pixels, raster::Backdrop()};
  TPngRows rows{rgba.data(), 0, TCanvasRows::Put, &canvas};
  picture.EndedEarly = !reader.Read(rows);
  if (header.Interlaced)
    for (int y = 0; y < height; ++y) TCanvasRows::Put(&canvas, y, rgba.data() + static_cast<size_t>(y) * width * 4);
  return picture;
}
