/*
 * Controls keep position, size, visibility and enabled state in the widget they own, and tell the
 * parent form about moves and visibility changes. Stored properties pass through the same setters
 * as program calls, so both get the same clamping and notifications.
 */
#include "platform/gui/Controls.h"

#include <FL/Fl_Group.H>
#include <FL/Fl_Window.H>

#include "platform/gui/Forms.h"

Fl_Color ToFlColor(TColor Color) {
  const TRGB rgb = ColorToRGB(Color);
  return fl_rgb_color(rgb.R, rgb.G, rgb.B);
}

TControl::TControl(TComponent* AOwner, std::unique_ptr<Fl_Widget> AWidget)
    : TComponent(AOwner), widget_(std::move(AWidget)) {}

// Detaches in the body, while widget_ still exists; members are destroyed only afterwards.
TControl::~TControl() { SetParent(nullptr); }

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (AWidth < 0) AWidth = 0;
  if (AHeight < 0) AHeight = 0;
  widget_->resize(ALeft, ATop, AWidth, AHeight);
  if (parent_) parent_->ControlMoved(this);
}

void TControl::SetVisible(bool Value) {
  if (Value) widget_->show();
  else widget_->hide();
  if (parent_) parent_->Window()->redraw();
}

void TControl::SetEnabled(bool Value) {
  if (Value == Enabled()) return;
  if (Value) widget_->activate();
  else widget_->deactivate();
}

void TControl::SetParent(TCustomForm* AParent) {
  if (AParent == parent_) return;
  if (parent_) parent_->RemoveControl(this);
  // Set before InsertControl, so Parent() already names the new form during insertion and in
  // ParentFontChanged.
  parent_ = AParent;
  if (parent_) {
    parent_->InsertControl(this);
    ParentFontChanged();
  }
}

void TControl::Invalidate() { widget_->redraw(); }

bool TControl::WriteControlProperty(TControl* Control, const std::string& Name, const TStoredValue& Value) {
  // Names match case-sensitively. Each bound is applied alone, keeping the other three, so order
  // doesn't matter; a Width of -5 becomes 0.
  if (Name == "Left") Control->SetLeft(Value.AsInteger());
  else if (Name == "Top") Control->SetTop(Value.AsInteger());
  else if (Name == "Width") Control->SetWidth(Value.AsInteger());
  else if (Name == "Height") Control->SetHeight(Value.AsInteger());
  else if (Name == "Visible") Control->SetVisible(Value.AsBoolean());
  else if (Name == "Enabled") Control->SetEnabled(Value.AsBoolean());
  else return false;
  return true;
}
