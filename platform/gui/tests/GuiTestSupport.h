// Helpers for tests that open windows: a message box that records instead of
// waiting for a person, event pumping, reading drawn pixels and window
// geometry back from the X server. The X headers stay in the .cpp: their
// macros (Button1, None, Status...) would clash with program names.
#pragma once

#include <FL/Fl_Window.H>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Graphics.h"

namespace gui_test {

// Records every message box instead of showing it; restores the previous
// presenter when it goes.
class RecordingMessageBox : public TMessageBoxPresenter {
public:
  struct Shown {
    std::string Caption;
    std::string Text;
  };
  RecordingMessageBox() : previous_(SetMessageBoxPresenter(this)) {}
  ~RecordingMessageBox() override { SetMessageBoxPresenter(previous_); }
  void Present(const std::string& Caption, const std::string& Text) override { shown_.push_back({Caption, Text}); }
  const std::vector<Shown>& All() const { return shown_; }
  void Clear() { shown_.clear(); }

private:
  TMessageBoxPresenter* previous_;
  std::vector<Shown> shown_;
};

// Gives the test program an X display of its own: a private virtual X server
// (Xvfb) started on first use and stopped when the program ends, so tests
// that run side by side never draw over each other's windows. Falls back to
// DISPLAY when Xvfb is not installed; false when there is no display at all.
bool HaveDisplay();

// The longest a test waits for a window to appear, a window manager to take
// over or a frame to settle. Only an upper bound: every wait polls for its
// condition and ends as soon as it holds, so a generous limit costs nothing
// and keeps a loaded machine from failing the test.
inline constexpr double kAppearanceLimitSeconds = 30;

// Handles events for about Seconds, then draws what is pending.
void PumpEvents(double Seconds = 0.2);

// Handles events until Done holds or LimitSeconds have passed, then draws
// what is pending; whether Done held.
bool PumpUntil(const std::function<bool()>& Done, double LimitSeconds = kAppearanceLimitSeconds);

// Shows the window, waits until the X server has it on the screen and draws
// it; a window that does not appear within the limit fails the test.
void ShowAndWait(TCustomForm& Form);

// Reads drawn pixels of the window's client area back from the X server.
TPixelBuffer ReadPixels(Fl_Window* AWindow, int X, int Y, int W, int H);

// The client area's place on the screen and size, as the X server has it.
struct XGeometry {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};
XGeometry WindowGeometry(Fl_Window* AWindow);

// The outer window around a shown window: the window manager's frame when
// there is one (the ancestor just below the root), else the window itself.
XGeometry OuterGeometry(Fl_Window* AWindow);

// A window manager (openbox) running on the test's display until it goes.
class WindowManager {
public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  // False when openbox is not installed or did not take over the display.
  bool Running() const { return running_; }

private:
  int pid_ = -1;
  bool running_ = false;
};

// The size limits that a shown window announces to the window manager
// (zero where it sets none); a window whose minimum equals its maximum
// cannot be resized by the user.
struct SizeHints {
  int MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
};
SizeHints WindowSizeHints(Fl_Window* AWindow);

// Asks a top-level window (by X id) to close, as a window manager's close
// button does.
void RequestClose(unsigned long WindowId);

// A second client of the test's X display, as another program on the same
// desktop: it photographs windows, puts a window of its own over them and
// takes it away again. It has its own connection, so a thread of the test
// may use it while the program under test is busy in a download.
class OtherClient {
public:
  OtherClient();
  ~OtherClient();
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;
  bool Connected() const { return display_ != nullptr; }

  // What the screen shows of the window (by X id) at X, Y of its client
  // area, with whatever lies over it: what a person sees.
  TPixelBuffer Shot(unsigned long AWindow, int X, int Y, int W, int H);
  // Maps a window of one colour over the screen area, and waits until the
  // X server shows it.
  void Cover(int AScreenX, int AScreenY, int W, int H, TRGB AColour);
  // Removes the covering window.
  void Uncover();

private:
  void* display_ = nullptr;
  unsigned long cover_ = 0;
};

// Clicks the left button at X, Y of the window's client area as a person
// does (through the X server, with xdotool); false when xdotool is missing.
bool ClickInWindow(unsigned long AWindow, int X, int Y);

// The X id of a shown window.
unsigned long WindowId(Fl_Window* AWindow);

// A canvas to draw a graphic into off the screen, every byte AValue.
inline TPixelBuffer BlankCanvas(int AWidth, int AHeight, uint8_t AValue = 0) {
  TPixelBuffer canvas;
  canvas.Width = AWidth;
  canvas.Height = AHeight;
  canvas.Pixels.assign(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 3, AValue);
  return canvas;
}

inline bool Near(TRGB A, TRGB B, int Tolerance = 40) {
  auto d = [](int a, int b) { return a > b ? a - b : b - a; };
  return d(A.R, B.R) <= Tolerance && d(A.G, B.G) <= Tolerance && d(A.B, B.B) <= Tolerance;
}

inline std::string Describe(TRGB C) {
  return "(" + std::to_string(C.R) + "," + std::to_string(C.G) + "," + std::to_string(C.B) + ")";
}

}  // namespace gui_test
