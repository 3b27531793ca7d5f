// The picture address of the test build of the viewer program. The test that
// starts the program runs its own picture server on a free loopback port and
// hands that server's address over in PIXFETCH_TEST_PICTURE_URL. Only this
// test build reads it; the viewer that users run reads no environment.
#include <cstdlib>
#include <string>

std::string PixfetchTestPictureURL() {
  const char* url = std::getenv("PIXFETCH_TEST_PICTURE_URL");
  return url != nullptr ? url : "";
}
