#include "app/tests/AppTestSupport.h"

namespace {
std::string g_picture_url = "http://127.0.0.1:1/unset.jpg";
}  // namespace

// The handler's address in the test build of the window unit.
std::string PixfetchTestPictureURL() { return g_picture_url; }

void app_test::SetPictureURL(const std::string& AURL) {
  g_picture_url = AURL;
  if (Form1 != nullptr) Form1->PictureURL = AURL;
}
