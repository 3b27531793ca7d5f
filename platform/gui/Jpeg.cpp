#include "platform/gui/Jpeg.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/gui/JpegEighth.h"


// libjpeg reports fatal errors through error_exit, which must not return.
// It jumps back to the call that started the work; the C++ side then raises
// EJPEG with libjpeg's own text. Nothing with a destructor lives in the
// frames the jump crosses: the decoding functions below hold only plain
// values, take their buffers from libjpeg's own pools (freed when the codec
// is destroyed) and write their results through pointers into the caller's
// objects.

namespace {

// The graphic's own error texts: the window layer sits below the network
// library and its message catalogue, so it keeps what it says here.
constexpr const char* kJPEGTooLargeText = "JPEG picture too large: %d x %d pixels (limit %d megapixels)";
constexpr const char* kJPEGTooMuchMemoryText = "JPEG picture needs more decoder memory than the limit of %d MB";
constexpr const char* kJPEGTooManyScansText = "JPEG picture has more than %d scans";
constexpr const char* kJPEGNoPictureText = "The JPEG graphic holds no picture";
constexpr const char* kJPEGNoPixelsToEncodeText = "No pixels to encode";

}  // namespace

namespace {

// Not decoder message numbers: refusals of the graphic's own.
constexpr int kOutOfMemory = -2;     // the pixels did not fit in memory
constexpr int kTooManyScans = -3;    // more scans than kJPEGMaxScans
constexpr int kTooMuchMemory = -4;   // libjpeg's buffers beyond the memory limit
constexpr int kTooLarge = -5;        // more pixels than the size limit

// What a libjpeg call leaves for the C++ side: the error that stopped it,
// with libjpeg's own text, and whether the data ran out before the picture's
// end (libjpeg then warns and completes the picture in grey).
struct TJpegReport {
  int Code = 0;  // 0, a libjpeg message number, or one of the codes above
  char Text[JMSG_LENGTH_MAX] = {};
  bool EndedEarly = false;
};

struct TJpegErrorManager {
  jpeg_error_mgr Public;
  std::jmp_buf Return;
  int Refusal;  // one of the codes above, or 0
  TJpegReport* Report;
};

void ErrorExit(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->Report->Text);
  std::longjmp(manager->Return, 1);
}

// The decoder's warnings and trace texts never reach the terminal; the one
// warning that matters to the user, data that ended early, is noted.
void OutputNothing(j_common_ptr) {}
void EmitNothing(j_common_ptr cinfo, int msg_level) {
  if (msg_level >= 0) return;
  cinfo->err->num_warnings++;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<TJpegErrorManager*>(cinfo->err)->Report->EndedEarly = true;
}

// Sets the manager up to report into Report; the result goes into the
// codec's err field.
jpeg_error_mgr* InstallErrorManager(TJpegErrorManager& manager, TJpegReport* Report) {
  jpeg_std_error(&manager.Public);
  manager.Public.error_exit = ErrorExit;
  manager.Public.output_message = OutputNothing;
  manager.Public.emit_message = EmitNothing;
  manager.Refusal = 0;
  manager.Report = Report;
  return &manager.Public;
}

// Notes the code of the error that jumped back (-1 when the codec set none)
// in the report and returns it.
int JumpedErrorCode(const TJpegErrorManager& manager) {
  int code = manager.Public.msg_code != 0 ? manager.Public.msg_code : -1;
  // Without backing store (libjpeg's build for memory only) this is what
  // whole-picture buffers beyond max_memory_to_use end in.
  if (manager.Public.msg_code == JERR_NO_BACKING_STORE) code = kTooMuchMemory;
  if (manager.Refusal != 0) code = manager.Refusal;
  manager.Report->Code = code;
  return code;
}

// Refuses from inside the codec: the jump back carries Code.
[[noreturn]] void Refuse(j_common_ptr cinfo, int Code) {
  reinterpret_cast<TJpegErrorManager*>(cinfo->err)->Refusal = Code;
  (*cinfo->err->error_exit)(cinfo);
  std::abort();  // error_exit never returns
}

// What the refusal texts name.
struct TRefusalFacts {
  int Width, Height;  // as the header gives them
  int MaxMegapixels, MaxDecoderMegabytes;
};

[[noreturn]] void RaiseJpegError(const TJpegReport& Report, const TRefusalFacts& Facts) {
  switch (Report.Code) {
    case kOutOfMemory: throw EOutOfMemory("Out of memory");
    case kTooLarge:
      throw EJPEG(kJPEGTooLargeText, {Facts.Width, Facts.Height, Facts.MaxMegapixels});
    case kTooMuchMemory: throw EJPEG(kJPEGTooMuchMemoryText, {Facts.MaxDecoderMegabytes});
    case kTooManyScans: throw EJPEG(kJPEGTooManyScansText, {kJPEGMaxScans});
    default: break;
  }
  EJPEG error{std::string(Report.Text)};
  error.ErrorCode = Report.Code;
  throw error;
}

[[noreturn]] void RaiseRefusal(int Code, const TRefusalFacts& Facts) {
  TJpegReport report;
  report.Code = Code;
  RaiseJpegError(report, Facts);
}

bool BeyondSizeLimit(int64_t Width, int64_t Height, int MaxMegapixels) {
  return Width * Height > static_cast<int64_t>(MaxMegapixels) * 1000000;
}

// ---------------------------------------------------------------------------
// Exif orientation
// ---------------------------------------------------------------------------

constexpr unsigned kExifTagOrientation = 0x0112;
constexpr unsigned kTiffTypeShort = 3;
constexpr size_t kTiffEntrySize = 12;

// Reads 16- and 32-bit values of a TIFF block in its byte order. Callers
// check that the bytes are inside the block.
struct TTiffReader {
  const uint8_t* Block;
  bool BigEndian;
  unsigned U16(size_t At) const {
    return BigEndian ? (Block[At] << 8) | Block[At + 1] : Block[At] | (Block[At + 1] << 8);
  }
  uint32_t U32(size_t At) const {
    const uint32_t a = Block[At], b = Block[At + 1], c = Block[At + 2], d = Block[At + 3];
    return BigEndian ? (a << 24) | (b << 16) | (c << 8) | d : a | (b << 8) | (c << 16) | (d << 24);
  }
};

bool IsExifSegment(const uint8_t* Segment, size_t Size) {
  return Size >= 6 && std::memcmp(Segment, "Exif\0\0", 6) == 0;
}

// The first Exif segment among the markers libjpeg kept, or null.
jpeg_saved_marker_ptr FindExifSegment(jpeg_saved_marker_ptr Marker) {
  for (; Marker != nullptr; Marker = Marker->next)
    if (Marker->marker == JPEG_APP0 + 1 && IsExifSegment(Marker->data, Marker->data_length)) return Marker;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Header
// ---------------------------------------------------------------------------

struct THeaderInfo {
  int Width, Height, Components;  // as stored
  bool Grayscale;
  int Orientation;
};

// Returns 0 or the decoder's message number.
int ReadHeader(const uint8_t* Bytes, size_t Size, THeaderInfo* Info, TJpegReport* Report) {
  jpeg_decompress_struct cinfo;
  TJpegErrorManager jerr;
  cinfo.err = InstallErrorManager(jerr, Report);
  if (setjmp(jerr.Return)) {
    const int code = JumpedErrorCode(jerr);
    jpeg_destroy_decompress(&cinfo);
    return code;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, Bytes, static_cast<unsigned long>(Size));
  // Exif lives in APP1; a marker's payload is at most 65533 bytes.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  Info->Width = static_cast<int>(cinfo.image_width);
  Info->Height = static_cast<int>(cinfo.image_height);
  Info->Components = cinfo.num_components;
  Info->Grayscale = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  const jpeg_saved_marker_ptr exif = FindExifSegment(cinfo.marker_list);
  Info->Orientation = exif ? ReadExifOrientation(exif->data, exif->data_length) : 1;
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

struct TDecodeSettings {
  unsigned ScaleEighths;  // the output is ScaleEighths / 8 of the stored size, 1 to 8
  bool Grayscale;
  bool BestQuality;
  bool Smoothing;
  bool EightBit;
  int Orientation;
  long MaxMemory;  // bytes
};

// The caller's output, filled row by row; plain memory so a jump out of the
// decoder leaves nothing half-destroyed.
struct TDecodeOutput {
  int Width, Height;  // upright
  uint8_t* (*Allocate)(void* Owner, size_t Bytes) noexcept;
  void* Owner;
};

// What the decoder's rows hold and how they become 24-bit pixels.
struct TRowFormat {
  int Channels;            // 1 gray, 3 RGB, 4 CMYK; ignored with a palette
  bool InvertedInk;        // CMYK stored as 255 minus the ink (Adobe)
  bool Gray;               // the converted colour turned to gray
  const uint8_t* Palette;  // RGB triples that index samples stand for, or null
};

// a * b / 255, rounded, for a and b in 0..255.
inline uint8_t MulDiv255(unsigned A, unsigned B) {
  const unsigned t = A * B + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// Gray of the same brightness (ITU-R BT.601 weights, as libjpeg's own).
inline uint8_t Luma(unsigned R, unsigned G, unsigned B) {
  return static_cast<uint8_t>((R * 77 + G * 150 + B * 29 + 128) >> 8);
}

void CMYKRowToRGB(const JSAMPLE* In, uint8_t* Out, int Width, bool InvertedInk, bool Gray) {
  // What reaches the paper is the light the inks leave: (1 - ink) of each
  // colour, times (1 - black).
  const unsigned flip = InvertedInk ? 0 : 255;
  for (int x = 0; x < Width; ++x, In += 4, Out += 3) {
    const unsigned k = In[3] ^ flip;
    const uint8_t r = MulDiv255(In[0] ^ flip, k), g = MulDiv255(In[1] ^ flip, k), b = MulDiv255(In[2] ^ flip, k);
    if (Gray) {
      Out[0] = Out[1] = Out[2] = Luma(r, g, b);
    } else {
      Out[0] = r;
      Out[1] = g;
      Out[2] = b;
    }
  }
}

void ConvertRow(const JSAMPLE* In, uint8_t* Out, int Width, const TRowFormat& Format) {
  if (Format.Palette != nullptr) {
    for (int x = 0; x < Width; ++x) std::memcpy(Out + x * 3, Format.Palette + In[x] * 3, 3);
    return;
  }
  switch (Format.Channels) {
    case 1:
      for (int x = 0; x < Width; ++x) Out[x * 3] = Out[x * 3 + 1] = Out[x * 3 + 2] = In[x];
      break;
    case 4: CMYKRowToRGB(In, Out, Width, Format.InvertedInk, Format.Gray); break;
    default: std::memcpy(Out, In, static_cast<size_t>(Width) * 3); break;
  }
}

// The 24-bit colours of the quantizer's palette, in a buffer of the codec's
// image pool, converted like the rows they stand for.
const uint8_t* PaletteOf(j_decompress_ptr cinfo, const TRowFormat& Format) {
  auto* palette = static_cast<uint8_t*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                    JPOOL_IMAGE, 256 * 3));
  std::memset(palette, 0, 256 * 3);
  const int colors = std::min(cinfo->actual_number_of_colors, 256);
  for (int i = 0; i < colors; ++i) {
    JSAMPLE entry[4] = {0, 0, 0, 0};
    for (int c = 0; c < cinfo->out_color_components && c < 4; ++c) entry[c] = cinfo->colormap[c][i];
    ConvertRow(entry, palette + i * 3, 1, Format);
  }
  return palette;
}

// Where the stored pixel (x, y) of a W x H picture lands in the upright
// picture: at pixel offset Base + x * StepX + y * StepY. The upright picture
// is W wide for orientations 1 to 4 and H wide for 5 to 8.
struct TPlacement {
  ptrdiff_t Base, StepX, StepY;
};

TPlacement PlacementFor(int Orientation, ptrdiff_t W, ptrdiff_t H) {
  switch (Orientation) {
    case 2: return {W - 1, -1, W};                   // mirrored left to right
    case 3: return {(H - 1) * W + W - 1, -1, -W};    // turned half round
    case 4: return {(H - 1) * W, 1, -W};             // mirrored top to bottom
    case 5: return {0, H, 1};                        // mirrored along the main diagonal
    case 6: return {H - 1, H, -1};                   // turned a quarter clockwise
    case 7: return {(W - 1) * H + H - 1, -H, -1};    // mirrored along the other diagonal
    case 8: return {(W - 1) * H, -H, 1};             // turned a quarter anticlockwise
    default: return {0, 1, W};
  }
}

// Puts Count 24-bit rows, the first of them stored row FirstRow, where the
// placement says. Rows that stay rows are copied whole; rows that become
// columns are written a source column at a time, so the Count pixels of it
// land side by side in one upright row.
void PlaceRows(const JSAMPARRAY Rows, int Count, int FirstRow, int Width, const TPlacement& P, uint8_t* Out) {
  // Offsets, not moving pointers: a pointer stepped past the last pixel
  // written would leave the buffer.
  if (P.StepX == 1 || P.StepX == -1) {
    for (int r = 0; r < Count; ++r) {
      const ptrdiff_t start = P.Base + (FirstRow + r) * P.StepY;
      const JSAMPLE* src = Rows[r];
      if (P.StepX == 1) {
        std::memcpy(Out + start * 3, src, static_cast<size_t>(Width) * 3);
      } else {
        for (int x = 0; x < Width; ++x) std::memcpy(Out + (start - x) * 3, src + x * 3, 3);
      }
    }
    return;
  }
  for (int x = 0; x < Width; ++x) {
    const ptrdiff_t start = P.Base + x * P.StepX + FirstRow * P.StepY;
    for (int r = 0; r < Count; ++r) std::memcpy(Out + (start + r * P.StepY) * 3, Rows[r] + x * 3, 3);
  }
}

// Rows handed to the decoder at a time. When stored columns become upright
// rows, each upright row gets this many pixels from one strip in one run;
// 64 took a third off the turning of a 24-megapixel photo against 16.
constexpr int kStripRows = 64;

// Reads up to Wanted rows; the decoder hands out at most a row group a call.
int ReadRows(j_decompress_ptr cinfo, JSAMPARRAY Rows, int Wanted) {
  int got = 0;
  while (got < Wanted) {
    const int n = static_cast<int>(jpeg_read_scanlines(cinfo, Rows + got, static_cast<JDIMENSION>(Wanted - got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

void StopAfterTooManyScans(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kJPEGMaxScans) Refuse(cinfo, kTooManyScans);
}

// Asks libjpeg for the output colour space that the settings and the picture
// need, and returns how its rows become 24-bit pixels.
TRowFormat ChooseOutput(j_decompress_ptr cinfo, const TDecodeSettings* Settings) {
  TRowFormat format{3, false, false, nullptr};
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo->out_color_space = JCS_GRAYSCALE;
      format.Channels = 1;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      // libjpeg turns YCCK into CMYK but converts neither into RGB. Files
      // with Adobe's marker (those of print workflows) store inverted inks.
      cinfo->out_color_space = JCS_CMYK;
      format = {4, cinfo->saw_Adobe_marker == TRUE, Settings->Grayscale, nullptr};
      break;
    default:
      cinfo->out_color_space = Settings->Grayscale ? JCS_GRAYSCALE : JCS_RGB;
      format.Channels = Settings->Grayscale ? 1 : 3;
      break;
  }
  if (Settings->EightBit && cinfo->out_color_space != JCS_GRAYSCALE) {
    // Three-component output is quantized in one or two passes; CMYK always
    // in one, libjpeg's second pass knowing only three components.
    cinfo->quantize_colors = TRUE;
    cinfo->desired_number_of_colors = 256;
    cinfo->two_pass_quantize = Settings->BestQuality ? TRUE : FALSE;
    cinfo->dither_mode = Settings->BestQuality ? JDITHER_FS : JDITHER_ORDERED;
  }
  return format;
}

// Reads every row of the started decompression into Pixels (24-bit, as wide
// as the upright picture), turned as Orientation says. Upright RGB rows go
// straight into Pixels; everything else passes through a strip of the
// decoder's rows and, when turned, a strip of converted rows.
void ReadAllRows(j_decompress_ptr cinfo, const TRowFormat& Format, int Orientation, uint8_t* Pixels) {
  const int width = static_cast<int>(cinfo->output_width), height = static_cast<int>(cinfo->output_height);
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  const bool plainRGB = Format.Palette == nullptr && Format.Channels == 3;
  const bool upright = Orientation == 1;
  const TPlacement placement = PlacementFor(Orientation, width, height);
  auto strip = [cinfo](int SamplesPerRow) {
    return (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                       static_cast<JDIMENSION>(SamplesPerRow), kStripRows);
  };
  JSAMPARRAY decoded = upright && plainRGB ? nullptr : strip(width * (Format.Palette ? 1 : Format.Channels));
  JSAMPARRAY converted = upright || plainRGB ? decoded : strip(width * 3);
  JSAMPROW direct[kStripRows];
  while (cinfo->output_scanline < cinfo->output_height) {
    const int y = static_cast<int>(cinfo->output_scanline);
    const int wanted = std::min(kStripRows, height - y);
    JSAMPARRAY rows = decoded;
    if (rows == nullptr) {
      for (int r = 0; r < wanted; ++r) direct[r] = Pixels + rowBytes * static_cast<size_t>(y + r);
      rows = direct;
    }
    const int got = ReadRows(cinfo, rows, wanted);
    if (got == 0) ERREXIT(cinfo, JERR_INPUT_EOF);
    if (rows == direct) continue;
    if (upright) {
      for (int r = 0; r < got; ++r) ConvertRow(rows[r], Pixels + rowBytes * static_cast<size_t>(y + r), width, Format);
      continue;
    }
    if (converted != rows)
      for (int r = 0; r < got; ++r) ConvertRow(rows[r], converted[r], width, Format);
    PlaceRows(converted, got, y, width, placement, Pixels);
  }
}

// Returns 0 or the decoder's message number (or a refusal code above).
int DecodePixels(const uint8_t* Bytes, size_t Size, const TDecodeSettings* Settings, TDecodeOutput* Output,
                 TJpegReport* Report) {
  jpeg_decompress_struct cinfo;
  TJpegErrorManager jerr;
  jpeg_progress_mgr progress{};
  cinfo.err = InstallErrorManager(jerr, Report);
  if (setjmp(jerr.Return)) {
    const int code = JumpedErrorCode(jerr);
    jpeg_destroy_decompress(&cinfo);
    return code;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = Settings->MaxMemory;
  progress.progress_monitor = StopAfterTooManyScans;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, Bytes, static_cast<unsigned long>(Size));
  jpeg_read_header(&cinfo, TRUE);

  cinfo.scale_num = Settings->ScaleEighths;
  cinfo.scale_denom = 8;
  cinfo.buffered_image = FALSE;
  cinfo.do_block_smoothing = Settings->Smoothing ? TRUE : FALSE;
  cinfo.dct_method = Settings->BestQuality ? JDCT_ISLOW : JDCT_IFAST;
  cinfo.do_fancy_upsampling = Settings->BestQuality ? TRUE : FALSE;
  TRowFormat format = ChooseOutput(&cinfo, Settings);

  jpeg_start_decompress(&cinfo);
  if (cinfo.quantize_colors == TRUE) format.Palette = PaletteOf(&cinfo, format);
  const bool turned = Settings->Orientation >= 5;
  Output->Width = static_cast<int>(turned ? cinfo.output_height : cinfo.output_width);
  Output->Height = static_cast<int>(turned ? cinfo.output_width : cinfo.output_height);
  uint8_t* pixels = Output->Allocate(
      Output->Owner, static_cast<size_t>(cinfo.output_width) * static_cast<size_t>(cinfo.output_height) * 3);
  if (pixels == nullptr) {
    jpeg_destroy_decompress(&cinfo);
    return Report->Code = kOutOfMemory;
  }
  ReadAllRows(&cinfo, format, Settings->Orientation, pixels);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

// Copies what the eighth-size reader needs from a header libjpeg has read;
// false when the picture is not of the plain kind it covers.
bool TakePlainScan(j_decompress_ptr cinfo, bool AGrayscale, jpeg_eighth::TScan* Scan) {
  if (cinfo->progressive_mode || cinfo->arith_code || cinfo->data_precision != 8) return false;
  if (cinfo->comps_in_scan != cinfo->num_components || (cinfo->num_components != 1 && cinfo->num_components != 3))
    return false;
  if (cinfo->Ss != 0 || cinfo->Se != DCTSIZE2 - 1 || cinfo->Ah != 0 || cinfo->Al != 0) return false;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE: Scan->Colour = jpeg_eighth::TColour::Grey; break;
    case JCS_YCbCr: Scan->Colour = jpeg_eighth::TColour::YCbCr; break;
    case JCS_RGB: Scan->Colour = jpeg_eighth::TColour::RGB; break;
    default: return false;
  }
  Scan->Components = cinfo->comps_in_scan;
  for (int c = 0; c < cinfo->comps_in_scan; ++c) {
    const jpeg_component_info* component = cinfo->cur_comp_info[c];
    // The scan must list the components in frame order, as the colour
    // conversion expects them.
    if (component != &cinfo->comp_info[c]) return false;
    // The header's table numbers are not checked until decoding starts.
    const auto table = [](auto* const* ATables, int ACount, int AIndex) {
      return AIndex >= 0 && AIndex < ACount ? ATables[AIndex] : nullptr;
    };
    const JQUANT_TBL* quant = table(cinfo->quant_tbl_ptrs, NUM_QUANT_TBLS, component->quant_tbl_no);
    const JHUFF_TBL* dc = table(cinfo->dc_huff_tbl_ptrs, NUM_HUFF_TBLS, component->dc_tbl_no);
    const JHUFF_TBL* ac = table(cinfo->ac_huff_tbl_ptrs, NUM_HUFF_TBLS, component->ac_tbl_no);
    if (quant == nullptr || dc == nullptr || ac == nullptr) return false;
    jpeg_eighth::TComponent& to = Scan->Component[c];
    to.H = component->h_samp_factor;
    to.V = component->v_samp_factor;
    to.DCQuant = quant->quantval[0];
    std::memcpy(to.DC.Counts, dc->bits, sizeof to.DC.Counts);
    std::memcpy(to.DC.Symbols, dc->huffval, sizeof to.DC.Symbols);
    std::memcpy(to.AC.Counts, ac->bits, sizeof to.AC.Counts);
    std::memcpy(to.AC.Symbols, ac->huffval, sizeof to.AC.Symbols);
  }
  Scan->Width = static_cast<int>(cinfo->image_width);
  Scan->Height = static_cast<int>(cinfo->image_height);
  Scan->RestartInterval = cinfo->restart_interval;
  Scan->Grayscale = AGrayscale;
  Scan->Data = cinfo->src->next_input_byte;
  Scan->Size = cinfo->src->bytes_in_buffer;
  return true;
}

// Reads the header up to the first scan with libjpeg; true when the
// eighth-size reader can take the picture from there.
bool ReadPlainScan(const uint8_t* Bytes, size_t Size, bool AGrayscale, jpeg_eighth::TScan* Scan) {
  jpeg_decompress_struct cinfo;
  TJpegErrorManager jerr;
  TJpegReport report;
  cinfo.err = InstallErrorManager(jerr, &report);
  if (setjmp(jerr.Return)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, Bytes, static_cast<unsigned long>(Size));
  const bool plain = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK && TakePlainScan(&cinfo, AGrayscale, Scan);
  jpeg_destroy_decompress(&cinfo);
  return plain;
}

// Pixels of a stored picture turned upright as Orientation says.
TPixelBuffer Upright(const TPixelBuffer& Stored, int Orientation) {
  if (Orientation == 1) return Stored;
  const bool turned = Orientation >= 5;
  TPixelBuffer out;
  out.Width = turned ? Stored.Height : Stored.Width;
  out.Height = turned ? Stored.Width : Stored.Height;
  out.Pixels.resize(Stored.Pixels.size());
  const TPlacement p = PlacementFor(Orientation, Stored.Width, Stored.Height);
  for (int y = 0; y < Stored.Height; ++y)
    for (int x = 0; x < Stored.Width; ++x)
      std::memcpy(&out.Pixels[static_cast<size_t>(p.Base + x * p.StepX + y * p.StepY) * 3],
                  &Stored.Pixels[(static_cast<size_t>(y) * Stored.Width + x) * 3], 3);
  return out;
}

// No exception may leave this while the decoder is open; a failed
// allocation is answered with no memory instead.
uint8_t* AllocateInto(void* Owner, size_t Bytes) noexcept {
  auto* buffer = static_cast<std::vector<uint8_t>*>(Owner);
  try {
    buffer->assign(Bytes, 0);
  } catch (...) {
    return nullptr;
  }
  return buffer->data();
}

// ---------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------

// The encoder's output: a malloc'd buffer that grows by doubling. The
// caller owns Buffer on every path, also after an error inside the encoder,
// so the bytes are freed exactly once.
struct TMemoryDestination {
  jpeg_destination_mgr Public;
  unsigned char* Buffer;
  size_t Capacity;
  size_t Used;
};

void InitDestination(j_compress_ptr) {}

// Called when the buffer is full: makes room for more.
boolean GrowDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
  const size_t grown = dest->Capacity * 2;
  auto* bigger = static_cast<unsigned char*>(std::realloc(dest->Buffer, grown));
  if (bigger == nullptr) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    cinfo->err->msg_parm.i[0] = 10;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  }
  dest->Buffer = bigger;
  dest->Public.next_output_byte = bigger + dest->Capacity;
  dest->Public.free_in_buffer = grown - dest->Capacity;
  dest->Capacity = grown;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
  dest->Used = dest->Capacity - dest->Public.free_in_buffer;
}

// The plainest inks for each pixel: black for what the three colours share,
// the rest from cyan, magenta and yellow; inverted as Adobe stores them.
void RGBRowToCMYK(const uint8_t* In, JSAMPLE* Out, int Width, bool Inverted) {
  const unsigned flip = Inverted ? 255 : 0;
  for (int x = 0; x < Width; ++x, In += 3, Out += 4) {
    const unsigned light = std::max({In[0], In[1], In[2]});
    unsigned inks[4] = {0, 0, 0, 255 - light};
    if (light > 0)
      for (int c = 0; c < 3; ++c) inks[c] = ((light - In[c]) * 255 + light / 2) / light;
    for (int c = 0; c < 4; ++c) Out[c] = static_cast<JSAMPLE>(inks[c] ^ flip);
  }
}

void SetEncoding(j_compress_ptr cinfo, const TJPEGEncoding* Encoding) {
  const bool inks = Encoding->ColorSpace == jcCMYK || Encoding->ColorSpace == jcYCCK;
  cinfo->input_components = inks ? 4 : 3;
  cinfo->in_color_space = inks ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(cinfo);
  switch (Encoding->ColorSpace) {
    case jcGrayscale: jpeg_set_colorspace(cinfo, JCS_GRAYSCALE); break;
    case jcCMYK:
      jpeg_set_colorspace(cinfo, JCS_CMYK);
      cinfo->write_Adobe_marker = Encoding->AdobeMarker ? TRUE : FALSE;
      break;
    case jcYCCK: jpeg_set_colorspace(cinfo, JCS_YCCK); break;
    default: break;
  }
  cinfo->comp_info[0].h_samp_factor = Encoding->LumaH;
  cinfo->comp_info[0].v_samp_factor = Encoding->LumaV;
  jpeg_set_quality(cinfo, Encoding->Quality, TRUE);
  if (Encoding->Progressive) jpeg_simple_progression(cinfo);
  cinfo->restart_interval = static_cast<unsigned>(std::max(0, Encoding->RestartInterval));
  cinfo->arith_code = Encoding->Arithmetic ? TRUE : FALSE;
}

// Returns 0 or the encoder's message number.
int EncodePixels(const TPixelBuffer* Pixels, const TJPEGEncoding* Encoding, TMemoryDestination* Dest,
                 TJpegReport* Report) {
  jpeg_compress_struct cinfo;
  TJpegErrorManager jerr;
  cinfo.err = InstallErrorManager(jerr, Report);
  if (setjmp(jerr.Return)) {
    const int code = JumpedErrorCode(jerr);
    jpeg_destroy_compress(&cinfo);
    return code;
  }
  jpeg_create_compress(&cinfo);
  Dest->Public.init_destination = InitDestination;
  Dest->Public.empty_output_buffer = GrowDestination;
  Dest->Public.term_destination = TermDestination;
  Dest->Public.next_output_byte = Dest->Buffer;
  Dest->Public.free_in_buffer = Dest->Capacity;
  cinfo.dest = &Dest->Public;
  cinfo.image_width = static_cast<JDIMENSION>(Pixels->Width);
  cinfo.image_height = static_cast<JDIMENSION>(Pixels->Height);
  SetEncoding(&cinfo, Encoding);
  jpeg_start_compress(&cinfo, TRUE);
  for (const TJPEGMarker& marker : Encoding->Markers)
    jpeg_write_marker(&cinfo, marker.Code, reinterpret_cast<const JOCTET*>(marker.Data.data()),
                      static_cast<unsigned>(marker.Data.size()));
  const bool inks = cinfo.in_color_space == JCS_CMYK;
  const bool inverted = Encoding->ColorSpace == jcYCCK || cinfo.write_Adobe_marker == TRUE;
  JSAMPARRAY inkRow = inks ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                        cinfo.image_width * 4, 1)
                           : nullptr;
  const size_t rowBytes = static_cast<size_t>(Pixels->Width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(Pixels->Pixels.data() + rowBytes * cinfo.next_scanline);
    if (inks) {
      RGBRowToCMYK(row, inkRow[0], Pixels->Width, inverted);
      row = inkRow[0];
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exif orientation
// ---------------------------------------------------------------------------

int ReadExifOrientation(const uint8_t* Segment, size_t Size) {
  // "Exif\0\0", then a TIFF block: byte order, 42, and the offset of the
  // first picture directory, which holds the orientation. Only that
  // directory is read: its link to the next one is never followed, so a
  // loop of links cannot hold the reader.
  if (Segment == nullptr || !IsExifSegment(Segment, Size)) return 1;
  const uint8_t* tiff = Segment + 6;
  const size_t size = Size - 6;
  if (size < 8) return 1;
  TTiffReader read{tiff, false};
  if (tiff[0] == 'M' && tiff[1] == 'M') read.BigEndian = true;
  else if (tiff[0] != 'I' || tiff[1] != 'I') return 1;
  if (read.U16(2) != 42) return 1;
  const uint32_t directory = read.U32(4);
  if (directory > size - 2) return 1;
  const size_t fitting = (size - directory - 2) / kTiffEntrySize;
  const size_t entries = std::min<size_t>(read.U16(directory), fitting);
  for (size_t i = 0; i < entries; ++i) {
    const size_t entry = directory + 2 + i * kTiffEntrySize;
    if (read.U16(entry) != kExifTagOrientation) continue;
    if (read.U16(entry + 2) != kTiffTypeShort || read.U32(entry + 4) < 1) return 1;
    const unsigned value = read.U16(entry + 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// TJPEGImage
// ---------------------------------------------------------------------------

// The picture decoded at the size its settings give, or why it could not be.
struct TJPEGImage::TDecoded {
  TDecodeKey Key;
  TPixelBuffer Pixels;
  std::exception_ptr Error;
};

// The picture decoded for drawing, and the settings it was decoded with.
struct TJPEGImage::TDrawn {
  TDecodeKey Key;
  TDrawnPicture Picture;
};

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::LoadFromBytes(std::vector<uint8_t> ABytes) {
  auto data = std::make_shared<TJPEGData>();
  data->Bytes = std::move(ABytes);
  THeaderInfo info{};
  TJpegReport report;
  const TRefusalFacts facts{0, 0, MaxMegapixels, MaxDecoderMegabytes};
  if (ReadHeader(data->Bytes.data(), data->Bytes.size(), &info, &report) != 0) RaiseJpegError(report, facts);
  if (BeyondSizeLimit(info.Width, info.Height, MaxMegapixels))
    RaiseRefusal(kTooLarge, {info.Width, info.Height, MaxMegapixels, MaxDecoderMegabytes});
  const bool turned = info.Orientation >= 5;
  data->Width = turned ? info.Height : info.Width;
  data->Height = turned ? info.Width : info.Height;
  data->Components = info.Components;
  data->Grayscale = info.Grayscale;
  data->Orientation = info.Orientation;
  data_ = std::move(data);
  DIBNeeded();
  Changed();
}

void TJPEGImage::SaveToStream(TStream& Stream) const {
  if (data_ && !data_->Bytes.empty())
    Stream.WriteBuffer(data_->Bytes.data(), static_cast<int64_t>(data_->Bytes.size()));
}

void TJPEGImage::DIBNeeded() {
  decoded_.reset();
  drawn_.reset();
}

void TJPEGImage::Assign(const TPersistent* Source) {
  if (Source == nullptr) {
    data_.reset();
    DIBNeeded();
    Changed();
    return;
  }
  if (const auto* jpeg = dynamic_cast<const TJPEGImage*>(Source)) {
    data_ = jpeg->data_;
    Scale = jpeg->Scale;
    Grayscale = jpeg->Grayscale;
    Performance = jpeg->Performance;
    Smoothing = jpeg->Smoothing;
    ProgressiveDisplay = jpeg->ProgressiveDisplay;
    PixelFormat = jpeg->PixelFormat;
    MaxMegapixels = jpeg->MaxMegapixels;
    MaxDecoderMegabytes = jpeg->MaxDecoderMegabytes;
    DIBNeeded();
    Changed();
    return;
  }
  TGraphic::Assign(Source);
}

TJPEGImage::TDecodeKey TJPEGImage::CurrentKey() const {
  const bool eightBit = PixelFormat == jf8Bit || ScreenBitsPerPixel() <= 8;
  return {Scale, Grayscale, Performance, Smoothing, eightBit, MaxMegapixels, MaxDecoderMegabytes};
}

namespace {

// The stored size (as the header gives it) and the limits, for the size
// check and the refusal texts.
TRefusalFacts RefusalFacts(const TJPEGData& Data, int MaxMegapixels, int MaxDecoderMegabytes) {
  const bool turned = Data.Orientation >= 5;
  return {turned ? Data.Height : Data.Width, turned ? Data.Width : Data.Height, MaxMegapixels, MaxDecoderMegabytes};
}

std::exception_ptr ErrorOf(const TJpegReport& Report, const TRefusalFacts& Facts) {
  try {
    RaiseJpegError(Report, Facts);
  } catch (...) {
    return std::current_exception();
  }
}

// The largest share of the stored size that a scale setting allows, in
// eighths: full size, a half, a quarter, an eighth.
unsigned MostEighths(TJPEGScale AScale) {
  static constexpr unsigned kEighths[] = {8, 4, 2, 1};
  return kEighths[AScale];
}

// libjpeg's output size at Eighths / 8 of Stored: rounded up.
int64_t ScaledSize(int64_t Stored, unsigned Eighths) { return (Stored * Eighths + 7) / 8; }

}  // namespace

// A picture smaller than the area is decoded whole, within what the scale
// setting allows, and then grown.
unsigned JPEGEighthsToCover(int64_t StoredWidth, int64_t StoredHeight, int AreaWidth, int AreaHeight,
                            TJPEGScale AMost) {
  const unsigned most = MostEighths(AMost);
  for (unsigned eighths = 1; eighths < most; ++eighths)
    if (ScaledSize(StoredWidth, eighths) >= AreaWidth && ScaledSize(StoredHeight, eighths) >= AreaHeight)
      return eighths;
  return most;
}

std::shared_ptr<TJPEGImage::TDecoded> TJPEGImage::Decode(const TDecodeKey& Key, unsigned Eighths,
                                                         TJPEGImage::TDecodeNotes* Notes) const {
  auto decoded = std::make_shared<TDecoded>();
  decoded->Key = Key;
  const TRefusalFacts facts = RefusalFacts(*data_, Key.MaxMegapixels, Key.MaxDecoderMegabytes);
  TJpegReport report;
  if (BeyondSizeLimit(facts.Width, facts.Height, Key.MaxMegapixels)) {
    report.Code = kTooLarge;
    decoded->Error = ErrorOf(report, facts);
    return decoded;
  }
  // An eighth of a plain picture comes straight from its blocks' means; the
  // palette of 8-bit pixels is libjpeg's.
  jpeg_eighth::TScan scan;
  if (Eighths == 1 && !Key.EightBit && ReadPlainScan(data_->Bytes.data(), data_->Bytes.size(), Key.Grayscale, &scan)) {
    TPixelBuffer stored;
    if (jpeg_eighth::Decode(scan, stored)) {
      decoded->Pixels = Upright(stored, data_->Orientation);
      return decoded;
    }
  }
  // A memory limit of 0 would mean none to libjpeg.
  const long maxMemory = static_cast<long>(std::max(Key.MaxDecoderMegabytes, 1)) * 1024 * 1024;
  const TDecodeSettings settings{Eighths,       Key.Grayscale,      Key.Performance == jpBestQuality, Key.Smoothing,
                                 Key.EightBit, data_->Orientation, maxMemory};
  TDecodeOutput output{0, 0, AllocateInto, &decoded->Pixels.Pixels};
  if (DecodePixels(data_->Bytes.data(), data_->Bytes.size(), &settings, &output, &report) == 0) {
    decoded->Pixels.Width = output.Width;
    decoded->Pixels.Height = output.Height;
  } else {
    decoded->Pixels = TPixelBuffer();
    decoded->Error = ErrorOf(report, facts);
  }
  if (Notes) Notes->EndedEarly = report.EndedEarly;
  return decoded;
}

const TPixelBuffer& TJPEGImage::Bitmap() {
  if (data_ == nullptr) throw EInvalidGraphic(kJPEGNoPictureText);
  const TDecodeKey key = CurrentKey();
  if (!decoded_ || !(decoded_->Key == key)) decoded_ = Decode(key, MostEighths(key.Scale), nullptr);
  if (decoded_->Error) std::rethrow_exception(decoded_->Error);
  return decoded_->Pixels;
}

// Decodes at the smallest of libjpeg's scales that covers the area, then
// averages down to the area's exact size: a 6000 x 4000 photo shown in a
// small area is decoded at an eighth, never whole.
TDrawnPicture TJPEGImage::DecodeForArea(const TDecodeKey& Key, int AWidth, int AHeight) const {
  TDrawnPicture drawn;
  drawn.Width = AWidth;
  drawn.Height = AHeight;
  // The area is upright; the stored picture is turned when its rows become
  // columns.
  const bool turned = data_->Orientation >= 5;
  const TRefusalFacts facts = RefusalFacts(*data_, Key.MaxMegapixels, Key.MaxDecoderMegabytes);
  const unsigned eighths =
      JPEGEighthsToCover(facts.Width, facts.Height, turned ? AHeight : AWidth, turned ? AWidth : AHeight, Key.Scale);
  TDecodeNotes notes;
  std::shared_ptr<TDecoded> decoded = Decode(Key, eighths, &notes);
  drawn.Error = decoded->Error;
  drawn.EndedEarly = notes.EndedEarly;
  if (drawn.Error) return drawn;
  TPixelBuffer& pixels = decoded->Pixels;
  drawn.Pixels = pixels.Width == AWidth && pixels.Height == AHeight ? std::move(pixels)
                                                                     : pixels.AreaScaled(AWidth, AHeight);
  return drawn;
}

TDrawnPicture& TJPEGImage::DrawnFor(const TRect& Dest) {
  const TDecodeKey key = CurrentKey();
  if (!drawn_ || !(drawn_->Key == key) || drawn_->Picture.Width != Dest.Width() ||
      drawn_->Picture.Height != Dest.Height())
    drawn_ = std::make_unique<TDrawn>(TDrawn{key, DecodeForArea(key, Dest.Width(), Dest.Height())});
  return drawn_->Picture;
}

void TJPEGImage::Draw(const TRect& Dest) {
  if (Empty() || Dest.Width() <= 0 || Dest.Height() <= 0) return;
  DrawnFor(Dest).DrawAt(Dest, nullptr, "JPEG");
}

void TJPEGImage::DrawTo(TPixelBuffer& Canvas, const TRect& Dest) {
  if (Empty() || Dest.Width() <= 0 || Dest.Height() <= 0) return;
  DrawnFor(Dest).DrawAt(Dest, &Canvas, "JPEG");
}

std::string EncodeJPEG(const TPixelBuffer& Pixels, const TJPEGEncoding& Encoding) {
  if (Pixels.Empty() || Pixels.Pixels.size() < static_cast<size_t>(Pixels.Width) * static_cast<size_t>(Pixels.Height) * 3)
    throw EInvalidGraphic(kJPEGNoPixelsToEncodeText);
  constexpr size_t kInitialCapacity = 4096;
  TMemoryDestination dest{};
  dest.Buffer = static_cast<unsigned char*>(std::malloc(kInitialCapacity));
  if (dest.Buffer == nullptr) throw EOutOfMemory("Out of memory");
  dest.Capacity = kInitialCapacity;
  struct TFreeBuffer {
    TMemoryDestination& Dest;
    ~TFreeBuffer() { std::free(Dest.Buffer); }
  } freeBuffer{dest};
  TJpegReport report;
  if (EncodePixels(&Pixels, &Encoding, &dest, &report) != 0) RaiseJpegError(report, {Pixels.Width, Pixels.Height, 0, 0});
  return std::string(reinterpret_cast<const char*>(dest.Buffer), dest.Used);
}
