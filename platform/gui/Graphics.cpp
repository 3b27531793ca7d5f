#include "platform/gui/Graphics.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

struct TNamedColor {
  const char* Name;
  TColor Color;
};

// A name missing here cannot be used in a stored form: IdentToColor returns false and the form
// reader's StoredColor raises.
constexpr TNamedColor kColorNames[] = {
    {"clBlack", clBlack},     {"clWhite", clWhite},         {"clRed", clRed},
    {"clLime", clLime},       {"clBlue", clBlue},           {"clGray", clGray},
    {"clSilver", clSilver},   {"clBtnFace", clBtnFace},     {"clWindow", clWindow},
    {"clWindowText", clWindowText}, {"clBtnText", clBtnText},
};

}  // namespace

TRGB ColorToRGB(TColor Color) {
  // The desktop's classic light scheme stands in for the system colours.
  switch (Color) {
    case clBtnFace: return {240, 240, 240};
    case clWindow: return {255, 255, 255};
    case clWindowText:
    case clBtnText: return {0, 0, 0};
    default: break;
  }
  // Red sits in the lowest byte, so 0x00FF8040 gives R 64, G 128, B 255; the top byte is dropped.
  const auto v = static_cast<uint32_t>(Color);
  return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF),
          static_cast<uint8_t>((v >> 16) & 0xFF)};
}

bool IdentToColor(const std::string& Ident, TColor& Color) {
  for (const auto& entry : kColorNames) {
    if (SameText(Ident, entry.Name)) {
      Color = entry.Color;
      return true;
    }
  }
  return false;
}

bool IdentToCharset(const std::string& Ident, int& Charset) {
  if (SameText(Ident, "ANSI_CHARSET")) {
    Charset = ANSI_CHARSET;
    return true;
  }
  if (SameText(Ident, "DEFAULT_CHARSET")) {
    Charset = DEFAULT_CHARSET;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TFont
// ---------------------------------------------------------------------------

void TFont::Assign(const TPersistent* Source) {
  // A null Source fails the cast too and ends in the base class. Copying notifies nobody, so after
  // assigning to a form's font, call FontChanged.
  if (const auto* font = dynamic_cast<const TFont*>(Source)) {
    Name = font->Name;
    Height = font->Height;
    Charset = font->Charset;
    Color = font->Color;
    Style = font->Style;
    return;
  }
  TPersistent::Assign(Source);
}

int TFont::FaceIndex() const {
  // Only the three base faces exist everywhere; pick by family.
  int face = FL_HELVETICA;
  const std::string lower = LowerCase(Name);
  // Pos counts from 1 and gives 0 for no match. "serif" counts only at the start, so that "MS Sans
  // Serif" stays with the default face.
  if (Pos("courier", lower) > 0 || Pos("mono", lower) > 0) face = FL_COURIER;
  else if (Pos("times", lower) > 0 || Pos("serif", lower) == 1) face = FL_TIMES;
  // The base faces leave the two low bits free for bold and italic. Underline and strikeout have
  // no face and are ignored here.
  if (Style & fsBold) face |= FL_BOLD;
  if (Style & fsItalic) face |= FL_ITALIC;
  return face;
}

int TFont::PixelSize() const {
  // A negative height is the character height, which the drawing layer's
  // size stands for; a positive one includes the internal leading.
  if (Height < 0) return -Height;
  // Height 16 gives 64 / 5 = 12; height 1 would give 0, hence the lower limit of 1.
  if (Height > 0) return std::max(1, Height * 4 / 5);
  return FL_NORMAL_SIZE;
}

// ---------------------------------------------------------------------------
// Pixels
// ---------------------------------------------------------------------------

TRGB TPixelBuffer::At(int X, int Y) const {
  if (X < 0 || Y < 0 || X >= Width || Y >= Height) throw EListError("Pixel (%d, %d) outside the picture", {X, Y});
  const size_t i = (static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X)) * 3;
  return {Pixels[i], Pixels[i + 1], Pixels[i + 2]};
}

TPixelBuffer TPixelBuffer::Scaled(int AWidth, int AHeight) const {
  TPixelBuffer out;
  // An empty source or target size yields an empty buffer, which also keeps the divisions below
  // from dividing by zero.
  if (Empty() || AWidth <= 0 || AHeight <= 0) return out;
  out.Width = AWidth;
  out.Height = AHeight;
  out.Pixels.resize(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 3);
  // Source column of every target column, computed once per call.
  std::vector<size_t> column(static_cast<size_t>(AWidth));
  // Nearest pixel, rounded down: going from 4 columns to 2 takes columns 0 and 2, byte offsets 0
  // and 6. As x stays below AWidth, the result stays below Width.
  for (int x = 0; x < AWidth; ++x)
    column[static_cast<size_t>(x)] = static_cast<size_t>((static_cast<int64_t>(x) * Width) / AWidth) * 3;
  uint8_t* dst = out.Pixels.data();
  for (int y = 0; y < AHeight; ++y) {
    const int sy = static_cast<int>((static_cast<int64_t>(y) * Height) / AHeight);
    const uint8_t* row = Pixels.data() + static_cast<size_t>(sy) * static_cast<size_t>(Width) * 3;
    for (size_t sx : column) {
      *dst++ = row[sx];
      *dst++ = row[sx + 1];
      *dst++ = row[sx + 2];
    }
  }
  return out;
}

namespace {

// The source pixels one target pixel covers along one axis and their shares.
// Lengths are counted in units where a source pixel is ATo long and a target
// pixel AFrom long, so every share is a whole number and the shares of one
// target pixel add up to AFrom.
struct TAreaSpans {
  struct TShare {
    uint32_t Index;
    uint32_t Weight;
  };
  std::vector<TShare> Shares;
  std::vector<uint32_t> First;  // Shares[First[t] .. First[t + 1]) belong to target t

  TAreaSpans(int AFrom, int ATo) {
    const int64_t from = AFrom, to = ATo;
    First.reserve(static_cast<size_t>(ATo) + 1);
    Shares.reserve(static_cast<size_t>(AFrom + ATo));
    for (int64_t t = 0; t < to; ++t) {
      First.push_back(static_cast<uint32_t>(Shares.size()));
      const int64_t begin = t * from, end = begin + from;
      for (int64_t i = begin / to; i * to < end; ++i) {
        const int64_t weight = std::min((i + 1) * to, end) - std::max(i * to, begin);
        if (weight > 0) Shares.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(weight)});
      }
    }
    First.push_back(static_cast<uint32_t>(Shares.size()));
  }
};

}  // namespace

namespace {

// One row of sums across: each target column's shares of the source row
// (a row of pixels, or of sums of pixels down).
template <class TIn, class TOut>
void SumAcross(const TIn* ARow, const TAreaSpans& AColumns, TOut* VOut) {
  for (size_t t = 0; t + 1 < AColumns.First.size(); ++t) {
    TOut r = 0, g = 0, b = 0;
    for (uint32_t k = AColumns.First[t]; k < AColumns.First[t + 1]; ++k) {
      const TAreaSpans::TShare share = AColumns.Shares[k];
      const TIn* p = ARow + static_cast<size_t>(share.Index) * 3;
      r += static_cast<TOut>(share.Weight) * p[0];
      g += static_cast<TOut>(share.Weight) * p[1];
      b += static_cast<TOut>(share.Weight) * p[2];
    }
    VOut[t * 3] = r;
    VOut[t * 3 + 1] = g;
    VOut[t * 3 + 2] = b;
  }
}

inline uint8_t Mean(uint64_t ASum, double AScale) { return static_cast<uint8_t>(static_cast<double>(ASum) * AScale + 0.5); }

}  // namespace

// Each way the work stays in proportion to the pixels in and out: when the
// picture shrinks in height, the source rows of each target row are summed
// down first and that sum is summed across once; when it grows, each source
// row is summed across once and shared among the target rows it covers.
TPixelBuffer TPixelBuffer::AreaScaled(int AWidth, int AHeight) const {
  TPixelBuffer out;
  if (Empty() || AWidth <= 0 || AHeight <= 0) return out;
  out.Width = AWidth;
  out.Height = AHeight;
  out.Pixels.resize(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 3);
  const TAreaSpans columns(Width, AWidth);
  const double scale = 1.0 / (static_cast<double>(Width) * static_cast<double>(Height));
  const size_t sourceRow = static_cast<size_t>(Width) * 3, targetRow = static_cast<size_t>(AWidth) * 3;
  uint8_t* emit = out.Pixels.data();
  if (Height >= AHeight) {
    const TAreaSpans rows(Height, AHeight);
    std::vector<uint64_t> down(sourceRow), across(targetRow);
    for (size_t t = 0; t + 1 < rows.First.size(); ++t) {
      std::fill(down.begin(), down.end(), 0);
      for (uint32_t k = rows.First[t]; k < rows.First[t + 1]; ++k) {
        const TAreaSpans::TShare share = rows.Shares[k];
        const uint8_t* row = Pixels.data() + static_cast<size_t>(share.Index) * sourceRow;
        for (size_t c = 0; c < sourceRow; ++c) down[c] += static_cast<uint64_t>(share.Weight) * row[c];
      }
      SumAcross(down.data(), columns, across.data());
      for (size_t c = 0; c < targetRow; ++c) *emit++ = Mean(across[c], scale);
    }
    return out;
  }
  // One source row summed across (each value at most 255 * Width), and the
  // target row being summed down.
  std::vector<uint32_t> across(targetRow);
  std::vector<uint64_t> down(targetRow, 0);
  const int64_t from = Height, to = AHeight;
  int64_t target = 0;  // the target row that the next source row adds to
  for (int64_t y = 0; y < from && target < to; ++y) {
    SumAcross(Pixels.data() + static_cast<size_t>(y) * sourceRow, columns, across.data());
    // Source row y covers [y * to, (y + 1) * to); target row t covers
    // [t * from, (t + 1) * from). Every target row that ends inside this
    // source row is complete after it.
    const int64_t rowEnd = (y + 1) * to;
    while (target < to) {
      const int64_t targetEnd = (target + 1) * from;
      const uint64_t weight =
          static_cast<uint64_t>(std::min(rowEnd, targetEnd) - std::max(y * to, target * from));
      for (size_t c = 0; c < targetRow; ++c) down[c] += weight * across[c];
      if (targetEnd > rowEnd) break;
      for (size_t c = 0; c < targetRow; ++c) {
        *emit++ = Mean(down[c], scale);
        down[c] = 0;
      }
      ++target;
    }
  }
  return out;
}

void TPixelBuffer::Put(const TPixelBuffer& Source, int X, int Y) {
  // Clips the source to this buffer. With X = -2, a source 5 wide and a target 10 wide, left is 0
  // and right is 3, and copying starts at source column 2.
  const int left = std::max(X, 0), top = std::max(Y, 0);
  const int right = std::min<int64_t>(Width, static_cast<int64_t>(X) + Source.Width);
  const int bottom = std::min<int64_t>(Height, static_cast<int64_t>(Y) + Source.Height);
  if (left >= right || top >= bottom) return;
  const size_t bytes = static_cast<size_t>(right - left) * 3;
  for (int y = top; y < bottom; ++y) {
    const size_t from = (static_cast<size_t>(y - Y) * static_cast<size_t>(Source.Width) + static_cast<size_t>(left - X)) * 3;
    const size_t to = (static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(left)) * 3;
    std::memcpy(Pixels.data() + to, Source.Pixels.data() + from, bytes);
  }
}

namespace {
constexpr const char* kEndedEarlyText = "The %s data ended early: the picture is shown as far as it came";
}  // namespace

void TDrawnPicture::DrawAt(const TRect& Dest, TPixelBuffer* ACanvas, const char* AFormat) {
  if (Error) {
    if (Reported) return;
    Reported = true;
    std::rethrow_exception(Error);
  }
  if (ACanvas != nullptr)
    ACanvas->Put(Pixels, Dest.Left, Dest.Top);
  else
    fl_draw_image(Pixels.Pixels.data(), Dest.Left, Dest.Top, Pixels.Width, Pixels.Height, 3);
  if (!EndedEarly || Reported) return;
  Reported = true;
  throw EGraphicEndedEarly(kEndedEarlyText, {AFormat});
}

int ScreenBitsPerPixel() {
  // Until the display is open there is no visual to ask, so 24 is the answer.
  if (fl_display == nullptr || fl_visual == nullptr) return 24;
  return fl_visual->depth;
}

// ---------------------------------------------------------------------------
// TBytesStream
// ---------------------------------------------------------------------------

int64_t TBytesStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const auto* from = static_cast<const uint8_t*>(Buffer);
  // A position past the end leaves zeros behind it.
  if (position_ > static_cast<int64_t>(bytes_.size())) bytes_.resize(static_cast<size_t>(position_));
  const int64_t over = std::min(Count, static_cast<int64_t>(bytes_.size()) - position_);
  if (over > 0) std::memcpy(bytes_.data() + position_, from, static_cast<size_t>(over));
  // What goes beyond the end is appended, without filling it first.
  if (over < Count) bytes_.insert(bytes_.end(), from + std::max<int64_t>(over, 0), from + Count);
  position_ += Count;
  Track();
  return Count;
}

void TBytesStream::SetSize(int64_t NewSize) {
  bytes_.resize(static_cast<size_t>(std::max<int64_t>(NewSize, 0)));
  position_ = std::min(position_, static_cast<int64_t>(bytes_.size()));
  Track();
}

void TBytesStream::Reserve(int64_t ACapacity) {
  if (ACapacity <= 0) return;
  bytes_.reserve(static_cast<size_t>(ACapacity));
  Track();
}

std::vector<uint8_t> TBytesStream::TakeBytes() {
  position_ = 0;
  std::vector<uint8_t> taken = std::exchange(bytes_, {});
  Track();
  return taken;
}

// ---------------------------------------------------------------------------
// TGraphic and TPicture
// ---------------------------------------------------------------------------

void TGraphic::LoadFromStream(TStream& Stream) {
  std::vector<uint8_t> bytes;
  const int64_t available = Stream.Size() - Stream.Position();
  if (available > 0) {
    bytes.resize(static_cast<size_t>(available));
    Stream.ReadBuffer(bytes.data(), available);
  }
  LoadFromBytes(std::move(bytes));
}

void TGraphic::Changed() {
  if (OnChange) OnChange(this);
}

void TPicture::SetGraphic(const TGraphic* Value) {
  if (Value == nullptr) {
    graphic_.reset();
  } else {
    // The copy is finished before the old graphic is freed, so an Assign that throws leaves the
    // picture unchanged, and Value may be the picture's own graphic.
    std::unique_ptr<TGraphic> own = Value->NewEmpty();
    own->Assign(Value);
    graphic_ = std::move(own);
  }
  Changed();
}

void TPicture::Assign(const TPersistent* Source) {
  // Null empties the picture; without this test it would fail both casts and reach the base class.
  if (Source == nullptr) {
    SetGraphic(nullptr);
  } else if (const auto* picture = dynamic_cast<const TPicture*>(Source)) {
    SetGraphic(picture->Graphic());
  } else if (const auto* graphic = dynamic_cast<const TGraphic*>(Source)) {
    SetGraphic(graphic);
  } else {
    TPersistent::Assign(Source);
  }
}

void TPicture::Changed() {
  if (OnChange) OnChange(this);
}
