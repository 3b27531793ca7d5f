// The main window: a picture area, a button that fetches the picture, and the
// HTTP component that does the fetching.
#pragma once

#include <string>

#include "http/IdHTTP.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Forms.h"
#include "platform/gui/StdCtrls.h"

class TForm1 : public TForm {
public:
  // Declares the published parts; the application then fills them from the
  // stored description "TFORM1".
  explicit TForm1(TComponent* AOwner);

  TButton* Button1 = nullptr;
  TImage* Image1 = nullptr;
  TIdHTTP* IdHTTP1 = nullptr;
  void Button1Click(TObject* Sender);

  // Bounds of one press, so that neither a flood nor a silent server can
  // hold the window: the largest picture taken, the longest a press may
  // take, and the longest single wait for the server.
  static constexpr int64_t MaxPictureBytes = 256 * 1024 * 1024;
  static constexpr int32_t PressTimeoutMs = 60 * 1000;
  static constexpr int32_t PressReadTimeoutMs = 15 * 1000;

private:
  // An https address needs a secure handler with the safe defaults on
  // IdHTTP1; the form gives it one, which it owns, the first time.
  void SecureWhenHttps(const std::string& AURL);
};

extern TForm1* Form1;
