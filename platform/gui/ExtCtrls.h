// The image control: shows the graphic of its picture, stretched over the
// whole control or at its natural size from the top left, clipped.
#pragma once

#include "platform/gui/Controls.h"

class TImage : public TControl {
public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;

  TPicture& Picture() { return *picture_; }
  void SetPicture(const TPicture* Value) { picture_->Assign(Value); }
  bool Stretch() const { return stretch_; }
  void SetStretch(bool Value);

  // Draws the control on the current drawing surface.
  void Paint();

  static bool WriteStoredProperty(TComponent* Instance, const std::string& Name, const TStoredValue& Value,
                                  TStoredRoot& Root);

private:
  std::unique_ptr<TPicture> picture_;
  bool stretch_ = false;
};
