// Colours, fonts, rectangles, graphics and the picture holder.
#pragma once

#include <cstdint>
#include <exception>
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

// The picture's data ended before its last row. The graphic draws it as far
// as it came (the rest grey) and then raises this, once, so the user learns
// why the rest is missing: "The %s data ended early: the picture is shown as
// far as it came".
class EGraphicEndedEarly : public EInvalidGraphic {
public:
  using EInvalidGraphic::EInvalidGraphic;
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
  // This buffer resampled to AWidth x AHeight by area: each target pixel is
  // the mean of the source area it covers, a pixel covered in part counting
  // with its share. Shrinking keeps a part of every source pixel (nearest
  // pixel would drop most of them and make fine detail flicker); growing
  // gives each source pixel a block with a blended edge.
  TPixelBuffer AreaScaled(int AWidth, int AHeight) const;
  // Copies Source into this buffer with its top left corner at X, Y; what
  // falls outside this buffer is left out.
  void Put(const TPixelBuffer& Source, int X, int Y);
};

// Bits per pixel of the screen, 24 when no display is open yet.
int ScreenBitsPerPixel();

// ---------------------------------------------------------------------------
// Pictures decoded for drawing
// ---------------------------------------------------------------------------

// The largest picture a fresh graphic of any format decodes, as width times
// height of its stored picture.
inline constexpr int kMaxPictureMegapixels = 100;
// The grey that the rows a picture never received are filled with.
inline constexpr uint8_t kMissingRowGrey = 128;

// A picture decoded for drawing at one size, with what went wrong on the
// way. A graphic keeps it until its data, its settings or the size change,
// so a repaint decodes nothing and reports nothing a second time.
struct TDrawnPicture {
  int Width = 0, Height = 0;  // the size it was decoded for
  TPixelBuffer Pixels;        // exactly Width x Height when there is no Error
  std::exception_ptr Error;   // why it could not be decoded
  bool EndedEarly = false;    // the data ended before the picture did
  bool Reported = false;      // the error or the notice has been raised

  // Draws the pixels with their top left corner at Dest's: on the window
  // layer's current drawing surface, or into ACanvas (clipped to it) when
  // one is given. Raises Error the first time and draws nothing after; a
  // picture that ended early is drawn and then, the first time, raises
  // EGraphicEndedEarly naming AFormat ("JPEG").
  void DrawAt(const TRect& Dest, TPixelBuffer* ACanvas, const char* AFormat);
};

// ---------------------------------------------------------------------------
// Graphics and the picture holder
// ---------------------------------------------------------------------------

// A stream in memory whose bytes a graphic can take over without a copy
// (TGraphic::LoadFromBytes): a downloaded picture is then held once, not
// once in the stream and once in the graphic.
class TBytesStream : public TCustomMemoryStream {
public:
  int64_t Write(const void* Buffer, int64_t Count) override;
  void SetSize(int64_t NewSize) override;
  void Reserve(int64_t ACapacity) override;

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // The bytes, leaving the stream empty.
  std::vector<uint8_t> TakeBytes();

private:
  // The block the memory stream reads is the vector's, wherever it is now.
  void Track() { SetPointer(bytes_.data(), static_cast<int64_t>(bytes_.size())); }

  std::vector<uint8_t> bytes_;
};

// A picture of some format. Drawing goes to the current drawing surface of
// the window layer.
class TGraphic : public TPersistent {
public:
  virtual bool Empty() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Takes every byte from the stream's position to its end (LoadFromBytes).
  void LoadFromStream(TStream& Stream);
  // Takes the bytes of a whole picture file, without copying them, and reads
  // what the picture's header says. A failure leaves the graphic as it was.
  virtual void LoadFromBytes(std::vector<uint8_t> ABytes) = 0;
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
