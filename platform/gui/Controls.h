// The base of visual controls: a component with a place on a form, drawn by
// a widget of the window layer that the control owns.
#pragma once

#include <memory>

#include <FL/Fl_Group.H>
#include <FL/Fl_Widget.H>

#include "platform/Classes.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/StoredForms.h"

class TCustomForm;

// The window layer's colour for a colour (system colours resolved).
Fl_Color ToFlColor(TColor Color);

class TControl : public TComponent {
public:
  ~TControl() override;

  // Position relative to the parent's client area, and size, in pixels.
  int Left() const { return widget_->x(); }
  int Top() const { return widget_->y(); }
  int Width() const { return widget_->w(); }
  int Height() const { return widget_->h(); }
  void SetLeft(int Value) { SetBounds(Value, Top(), Width(), Height()); }
  void SetTop(int Value) { SetBounds(Left(), Value, Width(), Height()); }
  void SetWidth(int Value) { SetBounds(Left(), Top(), Value, Height()); }
  void SetHeight(int Value) { SetBounds(Left(), Top(), Width(), Value); }
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  TRect BoundsRect() const { return Rect(Left(), Top(), Left() + Width(), Top() + Height()); }

  bool Visible() const { return widget_->visible() != 0; }
  void SetVisible(bool Value);
  // A disabled control is drawn greyed and takes no input: clicks on it are
  // dropped, not kept for later.
  bool Enabled() const { return widget_->active() != 0; }
  void SetEnabled(bool Value);

  // The form the control sits on (not its owner), or none.
  TCustomForm* Parent() const { return parent_; }
  void SetParent(TCustomForm* AParent);

  // Asks for a repaint of the control.
  void Invalidate();

  // The widget that draws the control.
  Fl_Widget* Widget() const { return widget_.get(); }

  // Called when the parent's font changes or the control gets a parent.
  virtual void ParentFontChanged() {}

  // The stored properties every control has: Left, Top, Width, Height,
  // Visible, Enabled.
  static bool WriteControlProperty(TControl* Control, const std::string& Name, const TStoredValue& Value);

protected:
  // AWidget is created detached from any group.
  TControl(TComponent* AOwner, std::unique_ptr<Fl_Widget> AWidget);

private:
  friend class TCustomForm;
  std::unique_ptr<Fl_Widget> widget_;
  TCustomForm* parent_ = nullptr;
};

// Creates a widget of type W without attaching it to the group that happens
// to be open in the window layer.
template <class W, class... A>
std::unique_ptr<W> MakeDetachedWidget(A&&... Args) {
  class TDetach {
  public:
    TDetach() : saved_(Fl_Group::current()) { Fl_Group::current(nullptr); }
    ~TDetach() { Fl_Group::current(saved_); }

  private:
    Fl_Group* saved_;
  } detach;
  return std::make_unique<W>(std::forward<A>(Args)...);
}
