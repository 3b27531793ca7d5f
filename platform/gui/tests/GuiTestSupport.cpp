#include "platform/gui/tests/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace gui_test {

namespace {

// A virtual X server owned by this test program.
//
// The server picks its own display number (-displayfd) and names it once it
// accepts connections, so no other X server can take the number between a
// choice and its use. It never resets (-noreset): by default an X server
// resets when its last client leaves, and a client that connects during the
// reset is refused ("Can't open display"), which is what happens when one
// tool (xdotool, import) disconnects just as the program under test or the
// next tool connects. The number counts only once a client has opened it.
class TPrivateXServer {
public:
  TPrivateXServer() {
    for (int attempt = 0; attempt < kAttempts && display_.empty(); ++attempt)
      if (!Start()) break;  // no Xvfb here at all
  }
  ~TPrivateXServer() { Stop(); }
  const std::string& Display() const { return display_; }

private:
  static constexpr int kAttempts = 5;

  // One attempt; false when Xvfb cannot be started.
  bool Start() {
    int ready[2];
    if (pipe(ready) != 0) return false;
    const std::string fd = std::to_string(ready[1]);
    const char* argv[] = {"Xvfb",     "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1024x768x24",
                          "-nolisten", "tcp",        nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(ready[0]);
      return false;
    }
    // On a loaded machine the server can take a while to answer; one that
    // fails closes the pipe, which ends the wait at once.
    std::string number;
    pollfd p{ready[0], POLLIN, 0};
    char c = 0;
    const int limitMs = static_cast<int>(kAppearanceLimitSeconds * 1000);
    while (poll(&p, 1, limitMs) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (!number.empty() && ClientCanOpen(":" + number))
      display_ = ":" + number;
    else
      Stop();
    return true;
  }

  static bool ClientCanOpen(const std::string& AName) {
    ::Display* display = XOpenDisplay(AName.c_str());
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace

bool HaveDisplay() {
  static TPrivateXServer server;
  if (!server.Display().empty()) setenv("DISPLAY", server.Display().c_str(), 1);
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

namespace {

// Sends the drawing made so far and waits until the X server has done it.
void FlushAndSync() {
  Fl::flush();
  if (fl_display) XSync(fl_display, False);
}

// True once the X server shows the window: mapped, with every ancestor
// mapped too (under a window manager, its frame).
bool OnScreen(Fl_Window* AWindow) {
  if (!AWindow->shown() || !AWindow->visible()) return false;
  XWindowAttributes attributes{};
  return XGetWindowAttributes(fl_display, fl_xid(AWindow), &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

}  // namespace

void PumpEvents(double Seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  while (std::chrono::steady_clock::now() < end) Fl::wait(0.02);
  FlushAndSync();
}

bool PumpUntil(const std::function<bool()>& Done, double LimitSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(LimitSeconds);
  bool done = Done();
  while (!done && std::chrono::steady_clock::now() < end) {
    Fl::wait(0.02);
    done = Done();
  }
  FlushAndSync();
  return done;
}

void ShowAndWait(TCustomForm& Form) {
  Form.Show();
  Fl_Window* window = Form.Window();
  if (!PumpUntil([window] { return OnScreen(window); })) {
    ADD_FAILURE() << "the window did not appear within " << kAppearanceLimitSeconds << " s";
    return;
  }
  // Draw it once it is on the screen instead of waiting for its first
  // expose event: what is drawn into a shown window stays on the screen, and
  // a later expose only draws the same again.
  window->redraw();
  FlushAndSync();
  PumpEvents(0.05);
}

// Reads drawn pixels of the window's client area back from the X server.
TPixelBuffer ReadPixels(Fl_Window* AWindow, int X, int Y, int W, int H) {
  Fl::flush();
  XSync(fl_display, False);
  AWindow->make_current();
  TPixelBuffer out;
  out.Width = W;
  out.Height = H;
  out.Pixels.assign(static_cast<size_t>(W) * static_cast<size_t>(H) * 3, 0);
  fl_read_image(out.Pixels.data(), X, Y, W, H, 0);
  return out;
}

namespace {

// An X window's place on the screen and size; the size takes in the window's
// border when asked.
XGeometry ScreenGeometry(::Window AWindow, bool WithBorder) {
  XGeometry g;
  ::Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  XGetGeometry(fl_display, AWindow, &root, &x, &y, &w, &h, &border, &depth);
  XTranslateCoordinates(fl_display, AWindow, root, 0, 0, &g.Left, &g.Top, &child);
  const unsigned frame = WithBorder ? 2 * border : 0;
  g.Width = static_cast<int>(w + frame);
  g.Height = static_cast<int>(h + frame);
  return g;
}

}  // namespace

// The client area's place on the screen and size, as the X server has it.
XGeometry WindowGeometry(Fl_Window* AWindow) { return ScreenGeometry(fl_xid(AWindow), false); }

XGeometry OuterGeometry(Fl_Window* AWindow) {
  ::Window current = fl_xid(AWindow);
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(fl_display, current, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    current = parent;
  }
  return ScreenGeometry(current, true);
}

namespace {

// True once a window manager announces itself on the root window.
bool WindowManagerActive(::Display* ADisplay) {
  const Atom check = XInternAtom(ADisplay, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(ADisplay, DefaultRootWindow(ADisplay), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &remaining, &data) == Success &&
                     type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return found;
}

}  // namespace

WindowManager::WindowManager() {
  // Openbox runs its start-up command once it manages the screen; the file
  // that command makes is the sign that windows shown now get their frame.
  const std::string ready = "/tmp/pixfetch-openbox-" + std::to_string(getpid()) + ".ready";
  std::remove(ready.c_str());
  const std::string startup = "touch " + ready;
  const char* argv[] = {"openbox", "--startup", startup.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "openbox", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return;
  pid_ = pid;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kAppearanceLimitSeconds);
  while (std::chrono::steady_clock::now() < end) {
    running_ = access(ready.c_str(), F_OK) == 0;
    if (running_) break;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;  // openbox gave up (another manager runs, say); nothing to stop later
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::remove(ready.c_str());
  ::Display* display = running_ ? XOpenDisplay(nullptr) : nullptr;
  if (display == nullptr) {
    running_ = false;
    return;
  }
  running_ = WindowManagerActive(display);
  XCloseDisplay(display);
}

WindowManager::~WindowManager() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

SizeHints WindowSizeHints(Fl_Window* AWindow) {
  SizeHints limits;
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(fl_display, fl_xid(AWindow), &hints, &supplied)) return limits;
  if (hints.flags & PMinSize) {
    limits.MinWidth = hints.min_width;
    limits.MinHeight = hints.min_height;
  }
  if (hints.flags & PMaxSize) {
    limits.MaxWidth = hints.max_width;
    limits.MaxHeight = hints.max_height;
  }
  return limits;
}

OtherClient::OtherClient() : display_(XOpenDisplay(nullptr)) {}

OtherClient::~OtherClient() {
  if (display_ == nullptr) return;
  Uncover();
  XCloseDisplay(static_cast<Display*>(display_));
}

TPixelBuffer OtherClient::Shot(unsigned long AWindow, int X, int Y, int W, int H) {
  TPixelBuffer out;
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return out;
  XSync(display, False);
  // The root window's pixels are the screen's; a window's own would leave
  // out what covers it.
  const ::Window root = DefaultRootWindow(display);
  int left = 0, top = 0;
  ::Window child = 0;
  XTranslateCoordinates(display, AWindow, root, X, Y, &left, &top, &child);
  XImage* image = XGetImage(display, root, left, top, static_cast<unsigned>(W), static_cast<unsigned>(H), AllPlanes,
                            ZPixmap);
  if (image == nullptr) return out;
  out.Width = W;
  out.Height = H;
  out.Pixels.resize(static_cast<size_t>(W) * static_cast<size_t>(H) * 3);
  uint8_t* to = out.Pixels.data();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      *to++ = static_cast<uint8_t>((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
      *to++ = static_cast<uint8_t>((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
      *to++ = static_cast<uint8_t>((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
    }
  XDestroyImage(image);
  return out;
}

void OtherClient::Cover(int AScreenX, int AScreenY, int W, int H, TRGB AColour) {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr) return;
  Uncover();
  XSetWindowAttributes attributes{};
  // The server paints the window itself, and no window manager moves it.
  attributes.background_pixel = (static_cast<unsigned long>(AColour.R) << 16) |
                                (static_cast<unsigned long>(AColour.G) << 8) | AColour.B;
  attributes.override_redirect = True;
  const int screen = DefaultScreen(display);
  cover_ = XCreateWindow(display, RootWindow(display, screen), AScreenX, AScreenY, static_cast<unsigned>(W),
                         static_cast<unsigned>(H), 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWBackPixel | CWOverrideRedirect, &attributes);
  XSelectInput(display, cover_, ExposureMask);
  XMapRaised(display, cover_);
  XEvent event;
  XWindowEvent(display, cover_, ExposureMask, &event);
  XSync(display, False);
}

void OtherClient::Uncover() {
  auto* display = static_cast<Display*>(display_);
  if (display == nullptr || cover_ == 0) return;
  XDestroyWindow(display, cover_);
  XSync(display, False);
  cover_ = 0;
}

bool ClickInWindow(unsigned long AWindow, int X, int Y) {
  const std::string command = "xdotool mousemove --window " + std::to_string(AWindow) + " " + std::to_string(X) +
                              " " + std::to_string(Y) + " click 1 >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

unsigned long WindowId(Fl_Window* AWindow) { return fl_xid(AWindow); }

void RequestClose(unsigned long WindowId) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = WindowId;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, WindowId, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

}  // namespace gui_test
