#include "platform/gui/ExtCtrls.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include "platform/gui/Forms.h"

namespace {

// Default size of an image control created without stored bounds.
constexpr int kDefaultSize = 105;

class TImageWidget final : public Fl_Widget {
public:
  TImageWidget() : Fl_Widget(0, 0, kDefaultSize, kDefaultSize) { box(FL_NO_BOX); }
  void SetImage(TImage* AImage) { image_ = AImage; }

protected:
  void draw() override {
    if (image_) image_->Paint();
  }

private:
  TImage* image_ = nullptr;
};

}  // namespace

TImage::TImage(TComponent* AOwner)
    : TControl(AOwner, MakeDetachedWidget<TImageWidget>()), picture_(std::make_unique<TPicture>()) {
  static_cast<TImageWidget*>(Widget())->SetImage(this);
  picture_->OnChange = [this](TObject*) { Invalidate(); };
}

TImage::~TImage() { static_cast<TImageWidget*>(Widget())->SetImage(nullptr); }

void TImage::SetStretch(bool Value) {
  if (Value == stretch_) return;
  stretch_ = Value;
  Invalidate();
}

void TImage::Paint() {
  const TRect area = BoundsRect();
  fl_push_clip(area.Left, area.Top, area.Width(), area.Height());
  // The control is transparent: what shows where no picture is drawn is the
  // form's own colour.
  const TRGB back = ColorToRGB(Parent() ? Parent()->Color() : clBtnFace);
  fl_color(back.R, back.G, back.B);
  fl_rectf(area.Left, area.Top, area.Width(), area.Height());
  TGraphic* graphic = picture_->Graphic();
  if (graphic && !graphic->Empty()) {
    const TRect dest = stretch_ ? area
                                : Rect(area.Left, area.Top, area.Left + graphic->Width(), area.Top + graphic->Height());
    try {
      graphic->Draw(dest);
    } catch (...) {
      // Painting cannot stop for a dialog; the loop shows the error next.
      Application->PostException(std::current_exception());
    }
  }
  fl_pop_clip();
}

bool TImage::WriteStoredProperty(TComponent* Instance, const std::string& Name, const TStoredValue& Value,
                                 TStoredRoot&) {
  auto* image = CheckedCast<TImage>(Instance);
  if (Name == "Stretch") image->SetStretch(Value.AsBoolean());
  else return WriteControlProperty(image, Name, Value);
  return true;
}
