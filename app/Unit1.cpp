#include "app/Unit1.h"

#include <memory>
#include <string>

#include "core/IdResourceStrings.h"
#include "http/IdSSLIOHandlerSocket.h"
#include "platform/Streams.h"
#include "platform/gui/PictureFormats.h"
#include "text/IdURI.h"

#ifdef PIXFETCH_TEST_PICTURE_URL
// Test builds take the address from the test, which starts its server on a
// free loopback port.
std::string PixfetchTestPictureURL();
#define PIXFETCH_PICTURE_URL PixfetchTestPictureURL()
#endif

#ifndef PIXFETCH_PICTURE_URL
#error "PIXFETCH_PICTURE_URL must name the picture's http or https address"
#endif

TForm1* Form1 = nullptr;

namespace {

// 1234567 as "1,234,567".
std::string GroupedDigits(int64_t AValue) {
  std::string digits = std::to_string(AValue);
  const size_t first = digits[0] == '-' ? 1 : 0;
  for (size_t at = digits.size(); at > first + 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

}  // namespace

std::string ProgressText(int64_t AReceived, int64_t ATotal) {
  if (ATotal <= 0) return Format(IdText(TIdMsg::ViewerReceived), {GroupedDigits(AReceived)});
  const int64_t percent = AReceived >= ATotal ? 100 : AReceived * 100 / ATotal;
  return Format(IdText(TIdMsg::ViewerReceivedOf), {GroupedDigits(AReceived), GroupedDigits(ATotal), percent});
}

bool IsPictureAddress(const std::string& AURL) {
  const TIdURI uri(AURL);
  return (SameText(uri.Scheme, "http") || SameText(uri.Scheme, "https")) && !uri.HostName.empty() &&
         StartsText(uri.Scheme + "://", AURL);
}

// The window's look while a download runs, for the lifetime of the object:
// the button takes no clicks (a click is dropped, not kept for later) and
// Label1 tells how the download goes. The idle look comes back however the
// press ends.
class TForm1::TDownloadLook {
public:
  explicit TDownloadLook(TForm1& AForm) : form_(AForm) {
    form_.downloading_ = true;
    form_.received_before_ = 0;
    form_.body_length_ = 0;
    form_.Button1->SetEnabled(false);
  }
  ~TDownloadLook() {
    form_.downloading_ = false;
    form_.Label1->SetCaption(std::string());
    form_.Button1->SetEnabled(true);
  }
  TDownloadLook(const TDownloadLook&) = delete;
  TDownloadLook& operator=(const TDownloadLook&) = delete;

private:
  TForm1& form_;
};

std::string BuiltInPictureURL() { return PIXFETCH_PICTURE_URL; }

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner), PictureURL(BuiltInPictureURL()) {
  PublishField("Button1", Button1);
  PublishField("Image1", Image1);
  PublishField("Label1", Label1);
  PublishField("IdHTTP1", IdHTTP1);
  PublishField("IdAntiFreeze1", IdAntiFreeze1);
  PublishMethod("Button1Click", [this](TObject* Sender) { Button1Click(Sender); });
}

// Fetches the picture and shows it stretched over the picture area. Errors
// leave the handler for the message loop to show; the stream and the graphic
// go on every path.
void TForm1::Button1Click(TObject*) {
  // The button is disabled during a download; a press that comes by another
  // way (a handler run again from a turn of the window) starts nothing.
  if (downloading_) return;
  std::unique_ptr<TGraphic> graphic;
  {
    const TDownloadLook look(*this);
    graphic = FetchPicture();
  }
  if (!graphic) return;
  Image1->SetStretch(true);
  Image1->Picture().Assign(graphic.get());
}

std::unique_ptr<TGraphic> TForm1::FetchPicture() {
  SecureWhenHttps(PictureURL);
  auto stream = std::make_unique<TMemoryStream>();
  IdHTTP1->MaxBodySize = MaxPictureBytes;
  IdHTTP1->CallTimeout = PressTimeoutMs;
  IdHTTP1->ReadTimeout = PressReadTimeoutMs;
  IdHTTP1->OnStatus = [this](TObject*, TIdStatus, const std::string& AText) { ShowStatus(AText); };
  IdHTTP1->OnWorkBegin = [this](TObject*, TWorkMode AMode, int64_t AMax) {
    if (AMode == wmReceive) BodyStarted(AMax);
  };
  IdHTTP1->OnWork = [this](TObject*, TWorkMode AMode, int64_t ACount) {
    if (AMode == wmReceive) BodyAdvanced(ACount);
  };
  IdHTTP1->OnWorkEnd = [this](TObject*, TWorkMode AMode) {
    if (AMode == wmReceive) received_before_ += IdHTTP1->WorkProgress(wmReceive).Count;
  };
  try {
    IdHTTP1->GetToStream(PictureURL, stream.get());
  } catch (...) {
    // The window was closed during the download, which ended it (the
    // component closed its connection on the way out): nobody is left to
    // be told why the call stopped.
    if (Application->Terminated()) return nullptr;
    throw;
  }
  const auto* start = static_cast<const uint8_t*>(stream->Memory());
  std::unique_ptr<TGraphic> graphic = NewGraphicFor(start, static_cast<size_t>(stream->Size()));
  stream->SetPosition(0);
  graphic->LoadFromStream(*stream);
  return graphic;
}

void TForm1::ShowStatus(const std::string& AText) { Label1->SetCaption(AText); }

void TForm1::BodyStarted(int64_t AExpected) {
  // A chunked body opens a section for each chunk, announcing the chunk's
  // size: only a section of the announced length gives the total.
  body_length_ = AExpected > 0 && AExpected == IdHTTP1->Reply()->ContentLength() ? AExpected : 0;
  BodyAdvanced(0);
}

void TForm1::BodyAdvanced(int64_t ACount) { Label1->SetCaption(ProgressText(received_before_ + ACount, body_length_)); }

void TForm1::SecureWhenHttps(const std::string& AURL) {
  if (!StartsText("https://", AURL) || dynamic_cast<TIdSSLIOHandlerSocket*>(IdHTTP1->IOHandler()) != nullptr) return;
  IdHTTP1->SetIOHandler(new TIdSSLIOHandlerSocket(this));
}
