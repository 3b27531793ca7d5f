// The main window under test: created from its stored description, shown on
// the virtual X server, with message boxes recorded, and the picture address
// pointed at a server the test starts.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "app/Unit1.h"
#include "platform/gui/tests/GuiTestSupport.h"

namespace app_test {

// The address the handler fetches in this test program: the main window's,
// and the built-in one of windows created later.
void SetPictureURL(const std::string& AURL);

class MainWindowTest : public testing::Test {
protected:
  void SetUp() override {
    if (!gui_test::HaveDisplay()) GTEST_SKIP() << "no X display";
    Application->Initialize();
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
    gui_test::ShowAndWait(*Form1);
  }
  void TearDown() override {
    delete Form1;
    Form1 = nullptr;
    // Let the X server see the window go before anything looks for windows.
    gui_test::PumpEvents(0);
  }

  // A press as the user makes it: through the button's own callback, so an
  // error reaches the application's handling.
  void Press() {
    Form1->Button1->Widget()->do_callback();
    gui_test::PumpEvents(0.15);
  }
  TPixelBuffer PictureArea() { return gui_test::ReadPixels(Form1->Window(), 8, 40, 357, 297); }

  gui_test::RecordingMessageBox boxes;
};

}  // namespace app_test
