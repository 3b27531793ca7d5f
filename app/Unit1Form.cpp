// The stored description of the main window: the window's own values, its
// controls, the HTTP component's settings and the responsiveness hook's. A value is stored when it
// differs from its property's declared default or when the property declares
// none; the HTTP component's stored values equal what it has after
// construction, so it behaves as a fresh one. The hook gives the window a
// turn at least every 50 ms of waiting, and between the receives of a
// transfer too (not only when a wait found nothing), so a trickling server
// leaves the window as alive as a silent one. Label1, right of the button,
// is empty while no download runs.
#include "platform/gui/StoredForms.h"

namespace {

constexpr const char* kStoredForm1 = R"(
object Form1: TForm1
  Left = 206
  Top = 173
  Width = 543
  Height = 440
  Caption = 'Form1'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  PixelsPerInch = 96
  TextHeight = 13
  object Image1: TImage
    Left = 8
    Top = 40
    Width = 357
    Height = 297
  end
  object Button1: TButton
    Left = 8
    Top = 348
    Width = 75
    Height = 25
    Caption = 'Button1'
    TabOrder = 0
    OnClick = Button1Click
  end
  object Label1: TLabel
    Left = 91
    Top = 354
    Width = 444
    Height = 13
  end
  object IdHTTP1: TIdHTTP
    MaxLineAction = maException
    AllowCookies = True
    ProxyParams.BasicAuthentication = False
    ProxyParams.ProxyPort = 0
    Request.ContentLength = -1
    Request.ContentRangeEnd = 0
    Request.ContentRangeStart = 0
    Request.ContentType = 'text/html'
    Request.Accept = 'text/html, */*'
    Request.BasicAuthentication = False
    Request.UserAgent = 'Mozilla/3.0 (compatible; Pixfetch Library)'
    HTTPOptions = [hoForceEncodeParams]
  end
  object IdAntiFreeze1: TIdAntiFreeze
    IdleTimeOut = 50
    OnlyWhenIdle = False
  end
end
)";

const bool kRegistered = (RegisterStoredForm("TFORM1", kStoredForm1), true);

}  // namespace
