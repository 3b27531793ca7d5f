#include "platform/gui/Jpeg.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

// libjpeg reports fatal errors through error_exit, which must not return.
// It jumps back to the call that started the work; the C++ side then raises
// EJPEG with the message number. Nothing with a destructor lives in the
// frames the jump crosses: the decoding functions below hold only plain
// values and write their results through pointers into the caller's objects.

namespace {

struct TJpegErrorManager {
  jpeg_error_mgr Public;
  std::jmp_buf Return;
};

void ErrorExit(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<TJpegErrorManager*>(cinfo->err);
  std::longjmp(manager->Return, 1);
}

// The decoder's warnings and trace texts never reach the terminal.
void OutputNothing(j_common_ptr) {}
void EmitNothing(j_common_ptr cinfo, int msg_level) {
  if (msg_level < 0) cinfo->err->num_warnings++;
}

// Sets the manager up; the result goes into the codec's err field.
jpeg_error_mgr* InstallErrorManager(TJpegErrorManager& manager) {
  jpeg_std_error(&manager.Public);
  manager.Public.error_exit = ErrorExit;
  manager.Public.output_message = OutputNothing;
  manager.Public.emit_message = EmitNothing;
  return &manager.Public;
}

// The message number of the error that jumped back; -1 when the codec set none.
int JumpedErrorCode(const TJpegErrorManager& manager) {
  return manager.Public.msg_code != 0 ? manager.Public.msg_code : -1;
}

// Not a decoder message number: the pixels did not fit in memory.
constexpr int kOutOfMemory = -2;

[[noreturn]] void RaiseJpegError(int Code) {
  if (Code == kOutOfMemory) throw EOutOfMemory("Out of memory");
  EJPEG error("JPEG error #%d", {Code});
  error.ErrorCode = Code;
  throw error;
}

struct THeaderInfo {
  int Width, Height, Components;
  bool Grayscale;
};

// Returns 0 or the decoder's message number.
int ReadHeader(const uint8_t* Bytes, size_t Size, THeaderInfo* Info) {
  jpeg_decompress_struct cinfo;
  TJpegErrorManager jerr;
  cinfo.err = InstallErrorManager(jerr);
  if (setjmp(jerr.Return)) {
    const int code = JumpedErrorCode(jerr);
    jpeg_destroy_decompress(&cinfo);
    return code;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, Bytes, static_cast<unsigned long>(Size));
  jpeg_read_header(&cinfo, TRUE);
  Info->Width = static_cast<int>(cinfo.image_width);
  Info->Height = static_cast<int>(cinfo.image_height);
  Info->Components = cinfo.num_components;
  Info->Grayscale = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

struct TDecodeSettings {
  unsigned ScaleDenom;
  bool Grayscale;
  bool BestQuality;
  bool Smoothing;
  bool EightBit;
};

// The caller's output, filled row by row; plain memory so a jump out of the
// decoder leaves nothing half-destroyed.
struct TDecodeOutput {
  int Width, Height;
  uint8_t* (*Allocate)(void* Owner, size_t Bytes) noexcept;
  void* Owner;
};

void ExpandRow(const JSAMPLE* In, uint8_t* Out, int Width, int Channels, bool Quantized, JSAMPARRAY Colormap,
               int MapComponents) {
  for (int x = 0; x < Width; ++x) {
    uint8_t r, g, b;
    if (Quantized) {
      const int index = In[x];
      r = Colormap[0][index];
      g = Colormap[MapComponents > 1 ? 1 : 0][index];
      b = Colormap[MapComponents > 2 ? 2 : 0][index];
    } else if (Channels == 1) {
      r = g = b = In[x];
    } else {
      r = In[x * 3];
      g = In[x * 3 + 1];
      b = In[x * 3 + 2];
    }
    Out[x * 3] = r;
    Out[x * 3 + 1] = g;
    Out[x * 3 + 2] = b;
  }
}

// Returns 0 or the decoder's message number.
int DecodePixels(const uint8_t* Bytes, size_t Size, const TDecodeSettings* Settings, TDecodeOutput* Output) {
  jpeg_decompress_struct cinfo;
  TJpegErrorManager jerr;
  cinfo.err = InstallErrorManager(jerr);
  if (setjmp(jerr.Return)) {
    const int code = JumpedErrorCode(jerr);
    jpeg_destroy_decompress(&cinfo);
    return code;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, Bytes, static_cast<unsigned long>(Size));
  jpeg_read_header(&cinfo, TRUE);

  cinfo.scale_num = 1;
  cinfo.scale_denom = Settings->ScaleDenom;
  cinfo.buffered_image = FALSE;
  cinfo.do_block_smoothing = Settings->Smoothing ? TRUE : FALSE;
  cinfo.dct_method = Settings->BestQuality ? JDCT_ISLOW : JDCT_IFAST;
  cinfo.do_fancy_upsampling = Settings->BestQuality ? TRUE : FALSE;
  if (Settings->Grayscale || cinfo.jpeg_color_space == JCS_GRAYSCALE) cinfo.out_color_space = JCS_GRAYSCALE;
  else cinfo.out_color_space = JCS_RGB;
  if (Settings->EightBit && cinfo.out_color_space == JCS_RGB) {
    cinfo.quantize_colors = TRUE;
    cinfo.desired_number_of_colors = 256;
    cinfo.two_pass_quantize = Settings->BestQuality ? TRUE : FALSE;
    cinfo.dither_mode = Settings->BestQuality ? JDITHER_FS : JDITHER_ORDERED;
  }

  jpeg_start_decompress(&cinfo);
  Output->Width = static_cast<int>(cinfo.output_width);
  Output->Height = static_cast<int>(cinfo.output_height);
  const size_t rowBytes = static_cast<size_t>(cinfo.output_width) * 3;
  uint8_t* pixels = Output->Allocate(Output->Owner, rowBytes * cinfo.output_height);
  if (pixels == nullptr) {
    jpeg_destroy_decompress(&cinfo);
    return kOutOfMemory;
  }
  const bool quantized = cinfo.quantize_colors == TRUE;
  const int channels = cinfo.output_components;
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * static_cast<JDIMENSION>(channels), 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION y = cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, row, 1);
    ExpandRow(row[0], pixels + rowBytes * y, static_cast<int>(cinfo.output_width), channels, quantized,
              cinfo.colormap, cinfo.out_color_components);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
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

// Returns 0 or the encoder's message number.
int EncodePixels(const TPixelBuffer* Pixels, int Quality, TMemoryDestination* Dest) {
  jpeg_compress_struct cinfo;
  TJpegErrorManager jerr;
  cinfo.err = InstallErrorManager(jerr);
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
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, Quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t rowBytes = static_cast<size_t>(Pixels->Width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(Pixels->Pixels.data() + rowBytes * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

}  // namespace

// The decoded picture of one set of settings, and its last scaled copy, so
// repainting at the same size copies nothing.
struct TJPEGImage::TDecoded {
  TDecodeKey Key;
  TPixelBuffer Pixels;
  TPixelBuffer ScaledCopy;
  int ErrorCode = 0;  // set when decoding failed
  bool Reported = false;
};

void TJPEGImage::LoadFromStream(TStream& Stream) {
  auto data = std::make_shared<TJPEGData>();
  const int64_t available = Stream.Size() - Stream.Position();
  if (available > 0) {
    data->Bytes.resize(static_cast<size_t>(available));
    Stream.ReadBuffer(data->Bytes.data(), available);
  }
  THeaderInfo info{};
  const int code = ReadHeader(data->Bytes.data(), data->Bytes.size(), &info);
  if (code != 0) RaiseJpegError(code);
  data->Width = info.Width;
  data->Height = info.Height;
  data->Components = info.Components;
  data->Grayscale = info.Grayscale;
  data_ = std::move(data);
  decoded_.reset();
  Changed();
}

void TJPEGImage::SaveToStream(TStream& Stream) const {
  if (data_ && !data_->Bytes.empty())
    Stream.WriteBuffer(data_->Bytes.data(), static_cast<int64_t>(data_->Bytes.size()));
}

void TJPEGImage::Assign(const TPersistent* Source) {
  if (Source == nullptr) {
    data_.reset();
    decoded_.reset();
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
    decoded_.reset();
    Changed();
    return;
  }
  TGraphic::Assign(Source);
}

TJPEGImage::TDecodeKey TJPEGImage::CurrentKey() const {
  const bool eightBit = PixelFormat == jf8Bit || ScreenBitsPerPixel() <= 8;
  return {Scale, Grayscale, Performance, Smoothing, eightBit};
}

const TPixelBuffer& TJPEGImage::Bitmap() {
  if (data_ == nullptr) throw EInvalidGraphic("The JPEG graphic holds no picture");
  const TDecodeKey key = CurrentKey();
  if (!decoded_ || !(decoded_->Key == key)) {
    auto decoded = std::make_shared<TDecoded>();
    decoded->Key = key;
    static constexpr unsigned kDenominators[] = {1, 2, 4, 8};
    const TDecodeSettings settings{kDenominators[key.Scale], key.Grayscale, key.Performance == jpBestQuality,
                                   key.Smoothing, key.EightBit};
    TDecodeOutput output{0, 0, AllocateInto, &decoded->Pixels.Pixels};
    decoded->ErrorCode = DecodePixels(data_->Bytes.data(), data_->Bytes.size(), &settings, &output);
    if (decoded->ErrorCode == 0) {
      decoded->Pixels.Width = output.Width;
      decoded->Pixels.Height = output.Height;
    } else {
      decoded->Pixels = TPixelBuffer();
    }
    decoded_ = std::move(decoded);
  }
  if (decoded_->ErrorCode != 0) RaiseJpegError(decoded_->ErrorCode);
  return decoded_->Pixels;
}

void TJPEGImage::Draw(const TRect& Dest) {
  if (Empty() || Dest.Width() <= 0 || Dest.Height() <= 0) return;
  // Damaged data is reported once; later repaints leave the area as it is
  // instead of raising the same error again.
  if (decoded_ && decoded_->Key == CurrentKey() && decoded_->ErrorCode != 0) {
    if (decoded_->Reported) return;
    decoded_->Reported = true;
    RaiseJpegError(decoded_->ErrorCode);
  }
  try {
    Bitmap();
  } catch (const EJPEG&) {
    decoded_->Reported = true;
    throw;
  }
  TPixelBuffer& scaled = decoded_->ScaledCopy;
  const TPixelBuffer* source = &decoded_->Pixels;
  if (source->Width != Dest.Width() || source->Height != Dest.Height()) {
    if (scaled.Width != Dest.Width() || scaled.Height != Dest.Height()) scaled = source->Scaled(Dest.Width(), Dest.Height());
    source = &scaled;
  }
  fl_draw_image(source->Pixels.data(), Dest.Left, Dest.Top, source->Width, source->Height, 3);
}

std::string EncodeJPEG(const TPixelBuffer& Pixels, int Quality) {
  if (Pixels.Empty() || Pixels.Pixels.size() < static_cast<size_t>(Pixels.Width) * static_cast<size_t>(Pixels.Height) * 3)
    throw EInvalidGraphic("No pixels to encode");
  constexpr size_t kInitialCapacity = 4096;
  TMemoryDestination dest{};
  dest.Buffer = static_cast<unsigned char*>(std::malloc(kInitialCapacity));
  if (dest.Buffer == nullptr) throw EOutOfMemory("Out of memory");
  dest.Capacity = kInitialCapacity;
  struct TFreeBuffer {
    TMemoryDestination& Dest;
    ~TFreeBuffer() { std::free(Dest.Buffer); }
  } freeBuffer{dest};
  const int code = EncodePixels(&Pixels, Quality, &dest);
  if (code != 0) RaiseJpegError(code);
  return std::string(reinterpret_cast<const char*>(dest.Buffer), dest.Used);
}
