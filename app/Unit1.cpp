#include "app/Unit1.h"

#include <memory>
#include <string>

#include "http/IdSSLIOHandlerSocket.h"
#include "platform/Streams.h"
#include "platform/gui/Jpeg.h"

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

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  PublishField("Button1", Button1);
  PublishField("Image1", Image1);
  PublishField("IdHTTP1", IdHTTP1);
  PublishMethod("Button1Click", [this](TObject* Sender) { Button1Click(Sender); });
}

// Fetches the picture and shows it stretched over the picture area. Errors
// leave the handler for the message loop to show; the stream and the graphic
// go on every path, the graphic first.
void TForm1::Button1Click(TObject*) {
  const std::string PictureURL = PIXFETCH_PICTURE_URL;
  SecureWhenHttps(PictureURL);
  auto Stream = std::make_unique<TMemoryStream>();
  auto Jpeg = std::make_unique<TJPEGImage>();
  IdHTTP1->MaxBodySize = MaxPictureBytes;
  IdHTTP1->CallTimeout = PressTimeoutMs;
  IdHTTP1->ReadTimeout = PressReadTimeoutMs;
  IdHTTP1->GetToStream(PictureURL, Stream.get());
  Stream->SetPosition(0);
  Jpeg->LoadFromStream(*Stream);
  Image1->SetStretch(true);
  Image1->Picture().Assign(Jpeg.get());
}

void TForm1::SecureWhenHttps(const std::string& AURL) {
  if (!StartsText("https://", AURL) || dynamic_cast<TIdSSLIOHandlerSocket*>(IdHTTP1->IOHandler()) != nullptr) return;
  IdHTTP1->SetIOHandler(new TIdSSLIOHandlerSocket(this));
}
