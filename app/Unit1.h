// The main window: a picture area, a button that fetches the picture, and the
// HTTP component that does the fetching.
#pragma once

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
};

extern TForm1* Form1;
