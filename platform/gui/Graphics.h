// Colours, fonts, rectangles, graphics and the picture holder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Streams.h"

// A graphic could not be read or drawn.
class EInvalidGraphic : public Exception {
public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------

// 0x00BBGGRR for a plain colour; system colours have the top byte set and
// stand for the desktop's colour of that role.
using TColor = int32_t;

constexpr TColor RGB(uint8_t R, uint8_t G, uint8_t B) {
  return static_cast<TColor>(R | (G << 8) | (B << 16));
}

constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clWhite = RGB(255, 255, 255);
constexpr TColor clRed = RGB(255, 0, 0);
constexpr TColor clLime = RGB(0, 255, 0);
constexpr TColor clBlue = RGB(0, 0, 255);
constexpr TColor clGray = RGB(128, 128, 128);
constexpr TColor clSilver = RGB(192, 192, 192);
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);
constexpr TColor clWindow = static_cast<TColor>(0xFF000005);
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
constexpr TColor clBtnText = static_cast<TColor>(0xFF000012);

struct TRGB {
  uint8_t R = 0, G = 0, B = 0;
  bool operator==(const TRGB&) const = default;
};

// The red, green and blue a colour stands for (system colours resolved).
TRGB ColorToRGB(TColor Color);
// Reads a colour name ("clBtnFace") into Color; false for an unknown name.
bool IdentToColor(const std::string& Ident, TColor& Color);

// ---------------------------------------------------------------------------
// Fonts
// ---------------------------------------------------------------------------

constexpr int ANSI_CHARSET = 0;
constexpr int DEFAULT_CHARSET = 1;
bool IdentToCharset(const std::string& Ident, int& Charset);

enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

// Height below zero is the character height in pixels, above zero the cell
// height; the drawing layer maps the name to the nearest installed face.
class TFont : public TPersistent {
public:
  std::string Name = "MS Sans Serif";
  int Height = -11;
  int Charset = DEFAULT_CHARSET;
  TColor Color = clWindowText;
  TFontStyles Style = 0;

  void Assign(const TPersistent* Source) override;
  // The drawing layer's face and pixel size for this font.
  int FaceIndex() const;
  int PixelSize() const;
};

// ---------------------------------------------------------------------------
// Geometry and pixels
// ---------------------------------------------------------------------------

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

inline TRect Rect(int ALeft, int ATop, int ARight, int ABottom) { return {ALeft, ATop, ARight, ABottom}; }

// A block of 24-bit pixels, rows top to bottom, R G B per pixel.
struct TPixelBuffer {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;

  bool Empty() const { return Width <= 0 || Height <= 0; }
  TRGB At(int X, int Y) const;
  // This buffer resampled to AWidth x AHeight by nearest pixel.
  TPixelBuffer Scaled(int AWidth, int AHeight) const;
  // Copies Source into this buffer with its top left corner at X, Y; what
  // falls outside this buffer is left out.
  void Put(const TPixelBuffer& Source, int X, int Y);
};

// Bits per pixel of the screen, 24 when no display is open yet.
int ScreenBitsPerPixel();

// ---------------------------------------------------------------------------
// Graphics and the picture holder
// ---------------------------------------------------------------------------

// A picture of some format. Drawing goes to the current drawing surface of
// the window layer.
class TGraphic : public TPersistent {
public:
  virtual bool Empty() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void LoadFromStream(TStream& Stream) = 0;
  virtual void SaveToStream(TStream& Stream) const = 0;
  // Draws the graphic scaled into Dest. Raises when the data cannot be drawn.
  virtual void Draw(const TRect& Dest) = 0;
  // A new empty graphic of the same class.
  virtual std::unique_ptr<TGraphic> NewEmpty() const = 0;

  std::function<void(TObject*)> OnChange;

protected:
  void Changed();
};

// Holds at most one graphic of its own. Assigning a graphic makes a graphic
// of the same class that shares the source's data, so the source may go at
// once.
class TPicture : public TPersistent {
public:
  TGraphic* Graphic() const { return graphic_.get(); }
  void SetGraphic(const TGraphic* Value);
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }

  // Source may be a graphic, another picture, or none to empty the picture.
  void Assign(const TPersistent* Source) override;

  std::function<void(TObject*)> OnChange;

private:
  void Changed();
  std::unique_ptr<TGraphic> graphic_;
};
