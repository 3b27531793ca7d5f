/*
 * Wraps an FLTK push button as a form control. A press reaches PressCallback, which passes Click
 * to the application's Dispatch, and Click runs the handler stored in OnClick. The same caption
 * and handler can come from code or, through WriteStoredProperty, from a stored form description.
 */
#include "platform/gui/StdCtrls.h"

#include <FL/Fl_Button.H>

#include "platform/gui/Forms.h"

namespace {

// Default size of a button that is created without stored bounds.
constexpr int kDefaultWidth = 75;
constexpr int kDefaultHeight = 25;

void PressCallback(Fl_Widget*, void* Data) {
  auto* button = static_cast<TButton*>(Data);
  Application->Dispatch(button, [button] { button->Click(); });
}

}  // namespace

TButton::TButton(TComponent* AOwner)
    : TControl(AOwner, MakeDetachedWidget<Fl_Button>(0, 0, kDefaultWidth, kDefaultHeight)) {
  Widget()->color(ToFlColor(clBtnFace));
  Widget()->callback(PressCallback, this);
  Widget()->when(FL_WHEN_RELEASE);
}

void TButton::SetCaption(const std::string& Value) {
  caption_ = Value;
  // FLTK keeps its own copy of the label, so later changes to caption_ cannot leave the widget
  // with a dangling pointer.
  Widget()->copy_label(caption_.c_str());
  Invalidate();
}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

void TButton::ParentFontChanged() {
  // The font comes from the parent, so without one the label keeps its present look.
  if (Parent() == nullptr) return;
  const TFont& font = Parent()->Font();
  Widget()->labelfont(font.FaceIndex());
  Widget()->labelsize(font.PixelSize());
  Widget()->labelcolor(ToFlColor(font.Color));
  Invalidate();
}

bool TButton::WriteStoredProperty(TComponent* Instance, const std::string& Name, const TStoredValue& Value,
                                  TStoredRoot& Root) {
  auto* button = CheckedCast<TButton>(Instance);
  if (Name == "Caption") {
    button->SetCaption(Value.AsString());
  } else if (Name == "TabOrder") {
    button->TabOrder = Value.AsInteger();
  } else if (Name == "OnClick") {
    TNotifyEvent method = Root.FindMethod(Value.AsIdent());
    // FindMethod returns an empty event for an unknown name; refusing it here makes loading fail
    // instead of leaving a button that ignores presses.
    if (!method) RaiseInvalidPropertyValue();
    button->OnClick = std::move(method);
  } else {
    return WriteControlProperty(button, Name, Value);
  }
  return true;
}
