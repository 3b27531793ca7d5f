// Presses of Button1 for an https picture address, against Debian's nginx
// serving the picture over TLS on loopback with a certificate of the test's
// own authority. The viewer uses the system's trust store; OpenSSL's
// SSL_CERT_FILE points that store at the test authority for this process.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/tests/AppTestSupport.h"
#include "http/IdSSLIOHandlerSocket.h"
#include "http/tests/ScriptedServer.h"
#include "http/tests/TlsTestSupport.h"
#include "platform/gui/Jpeg.h"
#include "tools/SamplePicture.h"

namespace {

using gui_test::Describe;
using gui_test::Near;
namespace sample = pixfetch_sample;

// Sets an environment variable for the lifetime of the object, then puts
// back what was there.
class ScopedEnvironment {
public:
  ScopedEnvironment(const char* AName, const std::string& AValue) : name_(AName) {
    if (const char* old = std::getenv(AName)) old_ = old;
    ::setenv(AName, AValue.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  const char* name_;
  std::optional<std::string> old_;
};

class SecurePress : public app_test::MainWindowTest {
protected:
  void SetUp() override {
    if (pixfetch_test::TlsNginx::Program().empty()) GTEST_SKIP() << "nginx is not installed";
    app_test::MainWindowTest::SetUp();
    if (IsSkipped()) return;
    nginx = std::make_unique<pixfetch_test::TlsNginx>();
    pixfetch_test::WriteFile(nginx->FilesDir() + "/sample.jpg", sample::QuadrantJpeg(120, 400));
    app_test::SetPictureURL(nginx->Url("/files/sample.jpg"));
  }

  const TJPEGImage* ShownJpeg() { return dynamic_cast<const TJPEGImage*>(Form1->Image1->Picture().Graphic()); }
  TIdSSLIOHandlerSocket* SecureHandler() { return dynamic_cast<TIdSSLIOHandlerSocket*>(Form1->IdHTTP1->IOHandler()); }

  std::unique_ptr<pixfetch_test::TlsNginx> nginx;
};

TEST_F(SecurePress, AnHttpsPictureIsShownStretched) {
  ScopedEnvironment trust("SSL_CERT_FILE", pixfetch_test::Certificates().CA());
  Press();
  ASSERT_TRUE(boxes.All().empty()) << boxes.All().front().Text;
  ASSERT_NE(ShownJpeg(), nullptr);
  EXPECT_EQ(ShownJpeg()->Width(), 120);
  EXPECT_EQ(ShownJpeg()->Height(), 400);
  EXPECT_TRUE(Form1->Image1->Stretch());
  const TPixelBuffer area = PictureArea();
  EXPECT_TRUE(Near(area.At(4, 4), sample::kTopLeft)) << Describe(area.At(4, 4));
  EXPECT_TRUE(Near(area.At(352, 292), sample::kBottomRight)) << Describe(area.At(352, 292));

  // The form gave IdHTTP1 a secure handler with the safe defaults.
  TIdSSLIOHandlerSocket* handler = SecureHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->SSLOptions, TIdSSLOptions{});
  EXPECT_NE(nginx->AccessLogOf(1).find("\"GET /files/sample.jpg HTTP/1.1\" 200"), std::string::npos);

  // The next press goes over the same handler.
  Press();
  EXPECT_TRUE(boxes.All().empty());
  EXPECT_EQ(SecureHandler(), handler);
}

TEST_F(SecurePress, AServerTheSystemDoesNotTrustIsRefusedWithItsReason) {
  // An empty trust store: the test authority is unknown.
  ScopedEnvironment trust("SSL_CERT_FILE", nginx->FilesDir() + "/none.pem");
  ScopedEnvironment noDirectory("SSL_CERT_DIR", nginx->FilesDir());
  Press();
  ASSERT_EQ(boxes.All().size(), 1u);
  EXPECT_EQ(boxes.All()[0].Text, "Certificate of localhost refused: unable to get local issuer certificate");
  EXPECT_EQ(Form1->Image1->Picture().Graphic(), nullptr);
  EXPECT_EQ(nginx->AccessLog(), "");
}

TEST_F(SecurePress, AnHttpAddressGetsNoSecureHandler) {
  pixfetch_test::ScriptedServer server;
  server.Add(pixfetch_test::Answer("HTTP/1.1 200 OK", {"Content-Type: image/jpeg"}, sample::QuadrantJpeg(64, 64)));
  app_test::SetPictureURL("http://127.0.0.1:" + std::to_string(server.Port()) + "/picture.jpg");
  Press();
  EXPECT_TRUE(boxes.All().empty());
  EXPECT_EQ(SecureHandler(), nullptr);
  ASSERT_NE(ShownJpeg(), nullptr);
  EXPECT_EQ(ShownJpeg()->Width(), 64);
}

}  // namespace
