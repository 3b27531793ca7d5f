// The push button and the label.
#pragma once

#include <string>

#include "platform/gui/Controls.h"

class TButton : public TControl {
public:
  explicit TButton(TComponent* AOwner);

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& Value);
  int TabOrder = -1;

  // Runs OnClick as a press does. Errors leave it; a press by the user hands
  // them to the application's message loop.
  void Click();
  TNotifyEvent OnClick;

  void ParentFontChanged() override;

  static bool WriteStoredProperty(TComponent* Instance, const std::string& Name, const TStoredValue& Value,
                                  TStoredRoot& Root);

private:
  std::string caption_;
};

// One line of text on the form, left-aligned and clipped to the control,
// in the form's font over the form's colour.
class TLabel : public TControl {
public:
  explicit TLabel(TComponent* AOwner);

  const std::string& Caption() const { return caption_; }
  // Repaints the control only when the text changes.
  void SetCaption(const std::string& Value);

  void ParentFontChanged() override;

  static bool WriteStoredProperty(TComponent* Instance, const std::string& Name, const TStoredValue& Value,
                                  TStoredRoot& Root);

private:
  std::string caption_;
};
