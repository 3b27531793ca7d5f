/*
 * Implements the button and the label as thin controls over FLTK widgets, each with its own copy
 * of the caption. The button hands its text to the widget, while the label's widget reads it back
 * from the control at each paint. A press travels from the FLTK callback through the application's
 * Dispatch to Click and on to OnClick. Stored properties not handled here go on to
 * WriteControlProperty.
 */
#include "platform/gui/StdCtrls.h"

#include <FL/Fl_Button.H>
#include <FL/fl_draw.H>

#include "platform/gui/Forms.h"

namespace {

// Default size of a button that is created without stored bounds.
constexpr int kDefaultWidth = 75;
constexpr int kDefaultHeight = 25;

// Default size of a label created without stored bounds.
constexpr int kLabelDefaultWidth = 65;
constexpr int kLabelDefaultHeight = 13;

// Draws its text over the form's colour, so a shorter text leaves nothing
// of a longer one behind.
class TLabelWidget final : public Fl_Widget {
public:
  explicit TLabelWidget(TLabel* ALabel)
      : Fl_Widget(0, 0, kLabelDefaultWidth, kLabelDefaultHeight), label_(ALabel) {
    box(FL_NO_BOX);
  }

protected:
  void draw() override {
    // A label without a parent has no form to take a colour from and falls back to the button
    // face.
    const TRGB back = ColorToRGB(label_->Parent() ? label_->Parent()->Color() : clBtnFace);
    fl_push_clip(x(), y(), w(), h());
    fl_color(back.R, back.G, back.B);
    fl_rectf(x(), y(), w(), h());
    fl_font(labelfont(), labelsize());
    fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
    // The final 0 turns off FLTK's symbol drawing, so an @ in a caption appears as plain text.
    fl_draw(label_->Caption().c_str(), x(), y(), w(), h(), FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP, nullptr,
            0);
    fl_pop_clip();
  }

private:
  TLabel* label_;
};

// A control's text takes the font of the form it sits on.
void TakeParentFont(TControl& AControl) {
  // Without a parent the widget keeps the font it has.
  if (AControl.Parent() == nullptr) return;
  const TFont& font = AControl.Parent()->Font();
  Fl_Widget* widget = AControl.Widget();
  widget->labelfont(font.FaceIndex());
  widget->labelsize(font.PixelSize());
  widget->labelcolor(ToFlColor(font.Color));
  // FLTK's label setters do not redraw by themselves.
  AControl.Invalidate();
}

// Data must be exactly the TButton pointer the constructor registered, since a void pointer
// carries no type to check.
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
  // copy_label gives the widget its own copy; with label it would keep a pointer into caption_,
  // which the next assignment may free.
  Widget()->copy_label(caption_.c_str());
  Invalidate();
}

void TButton::Click() {
  // An unset OnClick is skipped, as calling an empty std::function throws.
  if (OnClick) OnClick(this);
}

void TButton::ParentFontChanged() { TakeParentFont(*this); }

bool TButton::WriteStoredProperty(TComponent* Instance, const std::string& Name, const TStoredValue& Value,
                                  TStoredRoot& Root) {
  auto* button = CheckedCast<TButton>(Instance);
  if (Name == "Caption") {
    button->SetCaption(Value.AsString());
  } else if (Name == "TabOrder") {
    button->TabOrder = Value.AsInteger();
  } else if (Name == "OnClick") {
    TNotifyEvent method = Root.FindMethod(Value.AsIdent());
    // A name the form does not publish fails the load here instead of leaving a button that does
    // nothing.
    if (!method) RaiseInvalidPropertyValue();
    button->OnClick = std::move(method);
  } else {
    return WriteControlProperty(button, Name, Value);
  }
  return true;
}

// ---------------------------------------------------------------------------
// TLabel
// ---------------------------------------------------------------------------

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, MakeDetachedWidget<TLabelWidget>(this)) {}

void TLabel::SetCaption(const std::string& Value) {
  // Setting the same text again, as a frequently updated status line might, costs no repaint.
  if (Value == caption_) return;
  caption_ = Value;
  Invalidate();
}

void TLabel::ParentFontChanged() { TakeParentFont(*this); }

bool TLabel::WriteStoredProperty(TComponent* Instance, const std::string& Name, const TStoredValue& Value,
                                 TStoredRoot&) {
  auto* label = CheckedCast<TLabel>(Instance);
  if (Name == "Caption") label->SetCaption(Value.AsString());
  else return WriteControlProperty(label, Name, Value);
  return true;
}
