// Forms and the application object with its message loop.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <FL/Fl_Double_Window.H>

#include "platform/Classes.h"
#include "platform/gui/Controls.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/StoredForms.h"

class TFormWindow;

// The silent error: it ends what is running, and the message loop shows
// nothing for it. Raised to abandon work the user no longer wants, such as
// a download in a window that is being closed.
class EAbort : public Exception {
public:
  using Exception::Exception;
};

// A top-level window. Its bounds are those of the outer window, frame
// included, in screen coordinates; the controls sit in its client area.
class TCustomForm : public TComponent, public TStoredRoot {
public:
  explicit TCustomForm(TComponent* AOwner);
  ~TCustomForm() override;

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  void SetLeft(int Value) { SetBounds(Value, Top(), Width(), Height()); }
  void SetTop(int Value) { SetBounds(Left(), Value, Width(), Height()); }
  void SetWidth(int Value) { SetBounds(Left(), Top(), Value, Height()); }
  void SetHeight(int Value) { SetBounds(Left(), Top(), Width(), Value); }
  // The client area: the outer size less the frame.
  int ClientWidth() const;
  int ClientHeight() const;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& Value);
  TColor Color() const { return color_; }
  void SetColor(TColor Value);
  // The font the controls use; call FontChanged after changing it.
  TFont& Font() { return font_; }
  const TFont& Font() const { return font_; }
  void FontChanged();

  // Values the form was laid out with; they change nothing on a running form.
  bool OldCreateOrder = true;
  int PixelsPerInch = 96;
  int TextHeight = 13;

  void Show();
  void Hide();
  // Closing hides the form; closing the main form also terminates the
  // application, which ends the message loop and tells work that runs inside
  // it to stop (see TApplication::Terminated).
  void Close();
  // True from Show to Hide, also while the window is minimised.
  bool Visible() const;

  const std::vector<TControl*>& Controls() const { return controls_; }
  Fl_Double_Window* Window() const;

  // Fills the form from the stored description named after its class in
  // upper case ("TFORM1"). The application calls this when it creates a
  // form; the published fields and methods must be declared before.
  void ReadStoredDescription();

  // TStoredRoot
  TNotifyEvent FindMethod(const std::string& Name) override;
  void ComponentCreated(TComponent* AComponent) override;
  bool WriteOwnProperty(const std::string& Name, const TStoredValue& Value) override;

  void Notification(TComponent* AComponent, TOperation Operation) override;

protected:
  // Declares a published field: the component of that name in the stored
  // description is stored in Field, which is cleared when the component goes.
  template <class T>
  void PublishField(const std::string& Name, T*& Field) {
    T** slot = &Field;
    fields_.push_back({Name, [slot](TComponent* C) { *slot = CheckedCast<T>(C); },
                       [slot](TComponent* C) {
                         if (*slot != nullptr && static_cast<TComponent*>(*slot) == C) *slot = nullptr;
                       }});
  }
  // Declares a published method that stored events may name.
  void PublishMethod(const std::string& Name, TNotifyEvent Method);

private:
  friend class TControl;
  friend class TFormWindow;

// The silent error: it ends what is running, and the message loop shows
// nothing for it. Raised to abandon work the user no longer wants, such as
// a download in a window that is being closed.
class EAbort : public Exception {
public:
  using Exception::Exception;
};
  struct TPublishedField {
    std::string Name;
    std::function<void(TComponent*)> Bind;
    std::function<void(TComponent*)> ClearIf;
  };
  struct TFrameExtents {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
  };

  void InsertControl(TControl* AControl);
  void RemoveControl(TControl* AControl);
  void ControlMoved(TControl* AControl);
  void PlaceWindow();
  // Reads the frame the desktop put around the shown window; true when it
  // changed, so the window is placed again.
  bool UpdateFrameExtents();
  // Takes note of the frame; the first one fits the window into the bounds.
  void FrameKnown();
  static void FrameTimer(void* Data);
  // Watches for the window manager's announcement of a frame.
  static int FrameEvent(void* Event, void* Data);
  friend class TApplication;

  std::unique_ptr<TFormWindow> window_;
  std::vector<TControl*> controls_;
  std::vector<TPublishedField> fields_;
  std::vector<std::pair<std::string, TNotifyEvent>> methods_;
  TRect bounds_ = Rect(0, 0, 320, 240);  // outer, while not shown
  TFrameExtents frame_;
  std::string caption_;
  TColor color_ = clBtnFace;
  TFont font_;
  int frame_checks_ = 0;
  bool frame_fitted_ = false;
};

class TForm : public TCustomForm {
public:
  using TCustomForm::TCustomForm;
};

// The program's application object: creates the forms, runs the message
// loop and shows errors that escape event handlers.
class TApplication : public TComponent {
public:
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;

  // Opens the display. Raises when there is none.
  void Initialize();

  // Creates a form of class T owned by the application and fills it from its
  // stored description. The first form created becomes the main form.
  // Reference is set once the form is complete.
  template <class T>
  void CreateForm(T*& Reference) {
    static_assert(std::is_base_of_v<TCustomForm, T>);
    std::unique_ptr<T> form(new T(this));
    form->ReadStoredDescription();
    Reference = form.release();
    FormCreated(Reference);
  }

  // Shows the main form and handles events until it is closed; then frees
  // the forms.
  void Run();
  // Handles the events that are waiting, without blocking.
  void ProcessMessages();
  // Asks the message loop to end; closing the main form does this. Work that
  // handles events while it runs (a download giving the window its turns)
  // checks Terminated and stops. A new main form starts afresh.
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }

  TCustomForm* MainForm() const { return main_form_; }
  // The caption of the application's message boxes; by default the name of
  // the program file.
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& Value) { title_ = Value; }

  // Shows the exception's message in a message box captioned with Title.
  void ShowException(const Exception* E);
  // Shows the exception being handled (call inside a catch block): the
  // framework's exceptions with their message, other standard exceptions
  // with their text, anything else with an empty message; EAbort not at all.
  void HandleException(TObject* Sender);
  // Runs an event handler; an error that escapes it is shown and the
  // program goes on.
  void Dispatch(TObject* Sender, const std::function<void()>& Handler) noexcept;
  // Hands an error that happened where no box may be shown (while painting)
  // to the message loop, which shows it next.
  void PostException(std::exception_ptr Error);

  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  void FormCreated(TCustomForm* AForm);
  void DestroyForms();
  static void ShowPostedExceptions(void* Data);

  TCustomForm* main_form_ = nullptr;
  std::string title_;
  std::vector<std::exception_ptr> posted_;
  bool terminated_ = false;
};

// The program's one application object.
extern TApplication* Application;
