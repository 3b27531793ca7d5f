#include "platform/gui/Forms.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xatom.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

#include "platform/gui/Dialogs.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/StdCtrls.h"

// ---------------------------------------------------------------------------
// The form's window
// ---------------------------------------------------------------------------

class TFormWindow final : public Fl_Double_Window {
public:
  TFormWindow(TCustomForm* AForm, int W, int H) : Fl_Double_Window(W, H), form_(AForm) {
    box(FL_FLAT_BOX);
    callback(CloseCallback, this);
    // A window with nothing resizable tells the desktop that its size is
    // fixed, and the window layer fixes it again on every resize from the
    // program. A form may be resized by the user, with no upper limit; its
    // controls keep their places all the same (see resize).
    resizable(this);
    size_range(1, 1);
  }

  // The controls keep their places and sizes when the window is resized;
  // only the window itself changes.
  void resize(int X, int Y, int W, int H) override {
    std::vector<TRect> kept;
    kept.reserve(static_cast<size_t>(children()));
    for (int i = 0; i < children(); ++i) {
      const Fl_Widget* c = child(i);
      kept.push_back(Rect(c->x(), c->y(), c->x() + c->w(), c->y() + c->h()));
    }
    Fl_Double_Window::resize(X, Y, W, H);
    for (int i = 0; i < children() && i < static_cast<int>(kept.size()); ++i) {
      const TRect& r = kept[static_cast<size_t>(i)];
      child(i)->resize(r.Left, r.Top, r.Width(), r.Height());
    }
  }

private:
  static void CloseCallback(Fl_Widget*, void* Data) {
    auto* self = static_cast<TFormWindow*>(Data);
    // The window layer also closes on Escape; a form closes only when asked.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    TCustomForm* form = self->form_;
    Application->Dispatch(form, [form] { form->Close(); });
  }

  TCustomForm* form_;
};

// ---------------------------------------------------------------------------
// TCustomForm
// ---------------------------------------------------------------------------

namespace {

// How often, and how far apart, a shown form looks for the frame that the
// desktop's window manager puts around it, besides watching for the
// manager's announcement of it.
constexpr int kFrameChecks = 100;
constexpr double kFrameCheckSeconds = 0.05;

// The forms whose windows are on the screen, for the frame announcements.
std::vector<TCustomForm*>& ShownForms() {
  static std::vector<TCustomForm*> forms;
  return forms;
}

// A stored colour: a number or a colour name.
TColor StoredColor(const TStoredValue& Value) {
  if (Value.Kind == TStoredValue::TKind::vaInteger) return Value.AsInteger();
  TColor color = 0;
  if (!IdentToColor(Value.AsIdent(), color)) RaiseInvalidPropertyValue();
  return color;
}

}  // namespace

TCustomForm::TCustomForm(TComponent* AOwner) : TComponent(AOwner) {
  {
    Fl_Group* saved = Fl_Group::current();
    Fl_Group::current(nullptr);
    window_ = std::make_unique<TFormWindow>(this, bounds_.Width(), bounds_.Height());
    window_->end();
    Fl_Group::current(saved);
  }
  window_->color(ToFlColor(color_));
}

TCustomForm::~TCustomForm() {
  Fl::remove_timeout(FrameTimer, this);
  std::erase(ShownForms(), this);
  // The published fields live in the derived form, which is gone already.
  fields_.clear();
  // The components go before the window, and the window never frees the
  // controls' widgets: each control owns its own.
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  for (TControl* control : std::vector<TControl*>(controls_)) control->SetParent(nullptr);
  window_->hide();
}

Fl_Double_Window* TCustomForm::Window() const { return window_.get(); }

int TCustomForm::Left() const { return window_->shown() ? window_->x() - frame_.Left : bounds_.Left; }
int TCustomForm::Top() const { return window_->shown() ? window_->y() - frame_.Top : bounds_.Top; }
int TCustomForm::Width() const {
  return window_->shown() ? window_->w() + frame_.Left + frame_.Right : bounds_.Width();
}
int TCustomForm::Height() const {
  return window_->shown() ? window_->h() + frame_.Top + frame_.Bottom : bounds_.Height();
}
int TCustomForm::ClientWidth() const { return std::max(0, Width() - frame_.Left - frame_.Right); }
int TCustomForm::ClientHeight() const { return std::max(0, Height() - frame_.Top - frame_.Bottom); }

void TCustomForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  bounds_ = Rect(ALeft, ATop, ALeft + std::max(0, AWidth), ATop + std::max(0, AHeight));
  PlaceWindow();
}

void TCustomForm::PlaceWindow() {
  const int w = std::max(1, bounds_.Width() - frame_.Left - frame_.Right);
  const int h = std::max(1, bounds_.Height() - frame_.Top - frame_.Bottom);
  // The client goes inside the frame, whose outer corner is the form's place.
  window_->resize(bounds_.Left + frame_.Left, bounds_.Top + frame_.Top, w, h);
}

void TCustomForm::SetCaption(const std::string& Value) {
  caption_ = Value;
  window_->copy_label(caption_.c_str());
}

void TCustomForm::SetColor(TColor Value) {
  color_ = Value;
  window_->color(ToFlColor(color_));
  window_->redraw();
}

void TCustomForm::FontChanged() {
  for (TControl* control : controls_) control->ParentFontChanged();
}

void TCustomForm::Show() {
  if (!window_->shown()) {
    PlaceWindow();
    window_->show();
    frame_checks_ = 0;
    frame_fitted_ = false;
    Fl::add_timeout(kFrameCheckSeconds, FrameTimer, this);
    if (std::find(ShownForms().begin(), ShownForms().end(), this) == ShownForms().end()) ShownForms().push_back(this);
  } else {
    window_->show();
  }
}

void TCustomForm::Hide() {
  if (window_->shown()) {
    // Keep the place the user gave the window for the next show.
    bounds_ = Rect(Left(), Top(), Left() + Width(), Top() + Height());
  }
  Fl::remove_timeout(FrameTimer, this);
  std::erase(ShownForms(), this);
  window_->hide();
}

void TCustomForm::Close() {
  Hide();
  if (Application->MainForm() == this) Application->Terminate();
}

// A minimised window is still a visible form: the window layer marks it
// hidden while the desktop keeps it iconic, but only Hide (or Close) takes it
// off the screen.
bool TCustomForm::Visible() const { return window_->shown() != 0; }

bool TCustomForm::UpdateFrameExtents() {
  if (!window_->shown() || fl_display == nullptr) return false;
  static Atom extentsAtom = XInternAtom(fl_display, "_NET_FRAME_EXTENTS", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(fl_display, fl_xid(window_.get()), extentsAtom, 0, 4, False, XA_CARDINAL,
                                        &type, &format, &count, &remaining, &data);
  TFrameExtents extents;
  const bool found = status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data != nullptr;
  if (found) {
    const auto* values = reinterpret_cast<const long*>(data);
    extents = {static_cast<int>(values[0]), static_cast<int>(values[2]), static_cast<int>(values[1]),
               static_cast<int>(values[3])};
  }
  if (data) XFree(data);
  if (!found) return false;
  const bool changed = extents.Left != frame_.Left || extents.Top != frame_.Top || extents.Right != frame_.Right ||
                       extents.Bottom != frame_.Bottom;
  frame_ = extents;
  return changed;
}

int TCustomForm::FrameEvent(void* Event, void*) {
  const auto* event = static_cast<const XEvent*>(Event);
  if (event->type != PropertyNotify || fl_display == nullptr) return 0;
  static Atom extentsAtom = XInternAtom(fl_display, "_NET_FRAME_EXTENTS", False);
  if (event->xproperty.atom != extentsAtom) return 0;
  for (TCustomForm* form : ShownForms())
    if (form->window_->shown() && fl_xid(form->window_.get()) == event->xproperty.window) form->FrameKnown();
  // The window layer sees the event as well.
  return 0;
}

void TCustomForm::FrameKnown() {
  if (!UpdateFrameExtents() || frame_fitted_) return;
  // The first frame fits the window into the form's bounds. Later changes
  // (the user maximises, the manager changes its theme) are the manager's
  // business; the form only takes note of them.
  frame_fitted_ = true;
  Fl::remove_timeout(FrameTimer, this);
  PlaceWindow();
}

void TCustomForm::FrameTimer(void* Data) {
  auto* form = static_cast<TCustomForm*>(Data);
  form->FrameKnown();
  if (!form->frame_fitted_ && ++form->frame_checks_ < kFrameChecks)
    Fl::repeat_timeout(kFrameCheckSeconds, FrameTimer, Data);
}

void TCustomForm::InsertControl(TControl* AControl) {
  controls_.push_back(AControl);
  window_->add(AControl->Widget());
  AControl->Invalidate();
}

void TCustomForm::RemoveControl(TControl* AControl) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), AControl), controls_.end());
  window_->remove(AControl->Widget());
  window_->redraw();
}

void TCustomForm::ControlMoved(TControl*) { window_->redraw(); }

void TCustomForm::PublishMethod(const std::string& Name, TNotifyEvent Method) {
  methods_.emplace_back(Name, std::move(Method));
}

TNotifyEvent TCustomForm::FindMethod(const std::string& Name) {
  for (const auto& [name, method] : methods_)
    if (SameText(name, Name)) return method;
  return {};
}

void TCustomForm::ComponentCreated(TComponent* AComponent) {
  for (const TPublishedField& field : fields_)
    if (SameText(field.Name, AComponent->Name())) field.Bind(AComponent);
  if (auto* control = dynamic_cast<TControl*>(AComponent)) control->SetParent(this);
}

void TCustomForm::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove)
    for (const TPublishedField& field : fields_) field.ClearIf(AComponent);
}

bool TCustomForm::WriteOwnProperty(const std::string& Name, const TStoredValue& Value) {
  if (Name == "Left") SetLeft(Value.AsInteger());
  else if (Name == "Top") SetTop(Value.AsInteger());
  else if (Name == "Width") SetWidth(Value.AsInteger());
  else if (Name == "Height") SetHeight(Value.AsInteger());
  else if (Name == "Caption") SetCaption(Value.AsString());
  else if (Name == "Color") SetColor(StoredColor(Value));
  else if (Name == "Font.Name") {
    font_.Name = Value.AsString();
    FontChanged();
  } else if (Name == "Font.Height") {
    font_.Height = Value.AsInteger();
    FontChanged();
  } else if (Name == "Font.Charset") {
    if (Value.Kind == TStoredValue::TKind::vaInteger) font_.Charset = Value.AsInteger();
    else if (!IdentToCharset(Value.AsIdent(), font_.Charset)) RaiseInvalidPropertyValue();
  } else if (Name == "Font.Color") {
    font_.Color = StoredColor(Value);
    FontChanged();
  } else if (Name == "Font.Style") {
    TFontStyles style = 0;
    for (const std::string& member : Value.AsSet()) {
      if (member == "fsBold") style |= fsBold;
      else if (member == "fsItalic") style |= fsItalic;
      else if (member == "fsUnderline") style |= fsUnderline;
      else if (member == "fsStrikeOut") style |= fsStrikeOut;
      else RaiseInvalidPropertyValue();
    }
    font_.Style = style;
    FontChanged();
  } else if (Name == "OldCreateOrder") OldCreateOrder = Value.AsBoolean();
  else if (Name == "PixelsPerInch") PixelsPerInch = Value.AsInteger();
  else if (Name == "TextHeight") TextHeight = Value.AsInteger();
  else return false;
  return true;
}

void TCustomForm::ReadStoredDescription() {
  // The class's own name, without the namespaces that C++ puts before it.
  std::string name = ClassName();
  const size_t scope = name.rfind("::");
  if (scope != std::string::npos) name.erase(0, scope + 2);
  const TStoredObject description = ParseStoredForm(FindStoredForm(UpperCase(name)));
  ReadStoredForm(this, *this, description);
}

// ---------------------------------------------------------------------------
// TApplication
// ---------------------------------------------------------------------------

namespace {

void RegisterStandardClasses() {
  RegisterComponentClass(
      "TButton", [](TComponent* AOwner) -> TComponent* { return new TButton(AOwner); }, TButton::WriteStoredProperty);
  RegisterComponentClass(
      "TImage", [](TComponent* AOwner) -> TComponent* { return new TImage(AOwner); }, TImage::WriteStoredProperty);
  RegisterComponentClass(
      "TLabel", [](TComponent* AOwner) -> TComponent* { return new TLabel(AOwner); }, TLabel::WriteStoredProperty);
}

std::string ProgramName() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "Application";
  path[n] = '\0';
  std::string name(path);
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

// While the display is being opened, the window layer's fatal errors become
// exceptions, so a missing display is a start-up failure like any other.
[[noreturn]] void RaiseFatal(const char* Format, ...) {
  char text[1024];
  va_list args;
  va_start(args, Format);
  std::vsnprintf(text, sizeof text, Format, args);
  va_end(args);
  throw EInvalidOperation(std::string(text));
}

}  // namespace

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner), title_(ProgramName()) {
  RegisterStandardClasses();
}

TApplication::~TApplication() {
  Fl::remove_timeout(ShowPostedExceptions, this);
  DestroyForms();
}

void TApplication::Initialize() {
  if (fl_display != nullptr) return;
  void (*savedFatal)(const char*, ...) = Fl::fatal;
  Fl::fatal = RaiseFatal;
  try {
    fl_open_display();
  } catch (...) {
    Fl::fatal = savedFatal;
    throw;
  }
  Fl::fatal = savedFatal;
  Fl::visual(FL_RGB);
  Fl::add_system_handler(TCustomForm::FrameEvent, nullptr);
}

void TApplication::FormCreated(TCustomForm* AForm) {
  if (main_form_ != nullptr) return;
  main_form_ = AForm;
  terminated_ = false;
}

void TApplication::Run() {
  if (main_form_ != nullptr) {
    main_form_->Show();
    while (!terminated_ && main_form_ != nullptr && main_form_->Visible()) {
      try {
        Fl::wait();
      } catch (...) {
        HandleException(this);
      }
    }
  }
  DestroyForms();
}

void TApplication::ProcessMessages() {
  try {
    Fl::check();
  } catch (...) {
    HandleException(this);
  }
}

void TApplication::DestroyForms() {
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
}

void TApplication::ShowException(const Exception* E) { MessageBox(title_, E ? E->Message() : std::string()); }

void TApplication::HandleException(TObject*) {
  std::exception_ptr error = std::current_exception();
  if (!error) return;
  try {
    try {
      std::rethrow_exception(error);
    } catch (const EAbort&) {
      // Silent by design.
    } catch (const Exception& E) {
      ShowException(&E);
    } catch (const std::exception& E) {
      const Exception shown{std::string(E.what())};
      ShowException(&shown);
    } catch (...) {
      const Exception shown{std::string()};
      ShowException(&shown);
    }
  } catch (...) {
    // The message box itself failed; there is nobody left to tell.
  }
}

void TApplication::Dispatch(TObject* Sender, const std::function<void()>& Handler) noexcept {
  try {
    Handler();
  } catch (...) {
    HandleException(Sender);
  }
}

void TApplication::PostException(std::exception_ptr Error) {
  if (!Error) return;
  posted_.push_back(std::move(Error));
  if (posted_.size() == 1) Fl::add_timeout(0.0, ShowPostedExceptions, this);
}

void TApplication::ShowPostedExceptions(void* Data) {
  auto* self = static_cast<TApplication*>(Data);
  std::vector<std::exception_ptr> errors;
  errors.swap(self->posted_);
  for (const std::exception_ptr& error : errors) {
    try {
      std::rethrow_exception(error);
    } catch (...) {
      self->HandleException(self);
    }
  }
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == main_form_) main_form_ = nullptr;
}

namespace {
TApplication g_application(nullptr);
}  // namespace

TApplication* Application = &g_application;

#if defined(__SANITIZE_ADDRESS__)
// The font library that draws the window layer's text keeps its caches until
// the process ends; the leak checker is told they are not the program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
