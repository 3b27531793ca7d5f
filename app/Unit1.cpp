#include "app/Unit1.h"

#include <memory>
#include <string>

#include "core/IdResourceStrings.h"
#include "http/IdSSLIOHandlerSocket.h"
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

// One download's hold on the window, for the lifetime of the object: the
// button takes no clicks (a click is dropped, not kept for later), and the
// HTTP component's events tell Label1 how the download goes and make room
// in the picture's stream for the length the server announces. The idle
// look comes back, and the events go, however the download ends.
class TForm1::TDownload {
public:
  TDownload(TForm1& AForm, TBytesStream& APicture) : form_(AForm) {
    form_.downloading_ = true;
    form_.received_before_ = 0;
    form_.body_length_ = 0;
    form_.Button1->SetEnabled(false);
    // The component hands its status handler on to the connection it makes
    // (which may outlive this download), so the handlers hold the form, and
    // a status of no download of the form's changes nothing.
    TForm1* form = &form_;
    TIdHTTP& http = *form->IdHTTP1;
    http.OnStatus = [form](TObject*, TIdStatus, const std::string& AText) {
      if (form->downloading_) form->Label1->SetCaption(AText);
    };
    http.OnWorkBegin = [form, &APicture](TObject*, TWorkMode AMode, int64_t AMax) {
      if (AMode == wmReceive) form->BodyStarted(AMax, APicture);
    };
    http.OnWork = [form](TObject*, TWorkMode AMode, int64_t ACount) {
      if (AMode == wmReceive) form->BodyAdvanced(ACount);
    };
    http.OnWorkEnd = [form](TObject*, TWorkMode AMode) {
      if (AMode == wmReceive) form->received_before_ += form->IdHTTP1->WorkProgress(wmReceive).Count;
    };
  }
  ~TDownload() {
    TIdHTTP& http = *form_.IdHTTP1;
    http.OnStatus = nullptr;
    http.OnWorkBegin = nullptr;
    http.OnWork = nullptr;
    http.OnWorkEnd = nullptr;
    form_.downloading_ = false;
    form_.Label1->SetCaption(std::string());
    form_.Button1->SetEnabled(true);
  }
  TDownload(const TDownload&) = delete;
  TDownload& operator=(const TDownload&) = delete;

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
  std::unique_ptr<TGraphic> graphic = FetchPicture();
  if (!graphic) return;
  Image1->SetStretch(true);
  Image1->Picture().Assign(graphic.get());
}

std::unique_ptr<TGraphic> TForm1::FetchPicture() {
  SecureWhenHttps(PictureURL);
  TBytesStream picture;
  {
    const TDownload download(*this, picture);
    IdHTTP1->MaxBodySize = MaxPictureBytes;
    IdHTTP1->CallTimeout = PressTimeoutMs;
    IdHTTP1->ReadTimeout = PressReadTimeoutMs;
    try {
      IdHTTP1->GetToStream(PictureURL, &picture);
    } catch (...) {
      // The window was closed during the download, which ended it (the
      // component closed its connection on the way out): nobody is left
      // to be told why the call stopped.
      if (Application->Terminated()) return nullptr;
      throw;
    }
  }
  std::unique_ptr<TGraphic> graphic = NewGraphicFor(picture.Bytes().data(), picture.Bytes().size());
  // The graphic takes the bytes over: the picture is held once.
  graphic->LoadFromBytes(picture.TakeBytes());
  return graphic;
}

void TForm1::BodyStarted(int64_t AExpected, TBytesStream& APicture) {
  // A chunked body opens a section for each chunk, announcing the chunk's
  // size: only a section of the announced length gives the total.
  body_length_ = AExpected > 0 && AExpected == IdHTTP1->Reply()->ContentLength() ? AExpected : 0;
  // Room for all of it at once: grown step by step, the stream would hold
  // its old block and the new one twice the size at each step. Never more
  // than a picture may have, whatever the server says.
  if (body_length_ > 0 && body_length_ <= MaxPictureBytes) APicture.Reserve(body_length_);
  BodyAdvanced(0);
}

void TForm1::BodyAdvanced(int64_t ACount) { Label1->SetCaption(ProgressText(received_before_ + ACount, body_length_)); }

void TForm1::SecureWhenHttps(const std::string& AURL) {
  if (!StartsText("https://", AURL) || dynamic_cast<TIdSSLIOHandlerSocket*>(IdHTTP1->IOHandler()) != nullptr) return;
  IdHTTP1->SetIOHandler(new TIdSSLIOHandlerSocket(this));
}
