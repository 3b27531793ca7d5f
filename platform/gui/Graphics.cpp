/*
 * Resolves colour and charset names, maps a font to the window layer's faces and sizes, and does
 * the pixel work and copying behind pictures. Pixel buffers hold three bytes per pixel, row after
 * row without padding, and At, Scaled and Put all index them that way. A picture owns its graphic:
 * both ways of assigning copy through SetGraphic, which then fires OnChange, and an image control
 * uses that to repaint.
 */
#include "platform/gui/Graphics.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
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

int ScreenBitsPerPixel() {
  // Until the display is open there is no visual to ask, so 24 is the answer.
  if (fl_display == nullptr || fl_visual == nullptr) return 24;
  return fl_visual->depth;
}

// ---------------------------------------------------------------------------
// TGraphic and TPicture
// ---------------------------------------------------------------------------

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
