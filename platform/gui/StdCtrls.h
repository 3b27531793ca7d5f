// The push button.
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
