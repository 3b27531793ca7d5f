// The main window: a picture area, a button that fetches the picture, a
// line that tells how the download goes, the HTTP component that does the
// fetching, and the hook that keeps the window alive while it waits.
#pragma once

#include <cstdint>
#include <string>

#include "app/IdAntiFreeze.h"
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
  TLabel* Label1 = nullptr;
  TIdHTTP* IdHTTP1 = nullptr;
  TIdAntiFreeze* IdAntiFreeze1 = nullptr;
  void Button1Click(TObject* Sender);

  // The address each press fetches: the built-in one unless the program is
  // given another.
  std::string PictureURL;

  // True from the start of a press's download to the end of the press.
  bool Downloading() const { return downloading_; }

  // Bounds of one press, so that neither a flood nor a silent server can
  // hold the window: the largest picture taken, the longest a press may
  // take, and the longest single wait for the server.
  static constexpr int64_t MaxPictureBytes = 256 * 1024 * 1024;
  static constexpr int32_t PressTimeoutMs = 60 * 1000;
  static constexpr int32_t PressReadTimeoutMs = 15 * 1000;

private:
  class TDownload;

  // An https address needs a secure handler with the safe defaults on
  // IdHTTP1; the form gives it one, which it owns, the first time.
  void SecureWhenHttps(const std::string& AURL);
  // Fetches the picture into a graphic of the kind its bytes call for;
  // null when the window was closed during the download.
  std::unique_ptr<TGraphic> FetchPicture();
  // The HTTP component's work events, shown in Label1.
  void BodyStarted(int64_t AExpected, TBytesStream& APicture);
  void BodyAdvanced(int64_t ACount);

  bool downloading_ = false;
  // Bytes of the body sections that ended, and the announced length of the
  // body (0 when unknown).
  int64_t received_before_ = 0;
  int64_t body_length_ = 0;
};

extern TForm1* Form1;

// The progress line for AReceived bytes of ATotal (ATotal 0 when the length
// is unknown): "Received 1,234 of 5,678 bytes (21%)" or "Received 1,234
// bytes".
std::string ProgressText(int64_t AReceived, int64_t ATotal);

// True for an http or https address with a host, such as a user may give
// the viewer on its command line.
bool IsPictureAddress(const std::string& AURL);

// The address a press fetches when the program is given none.
std::string BuiltInPictureURL();
