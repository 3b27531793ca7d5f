#include "platform/gui/Dialogs.h"

#include <FL/Fl.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include <cstdio>

namespace {

// The window layer's modal box. Without a display it writes to stderr, so a
// message is never lost.
class TModalMessageBox final : public TMessageBoxPresenter {
public:
  void Present(const std::string& Caption, const std::string& Text) override {
    if (fl_display == nullptr) {
      std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
      return;
    }
    fl_message_title(Caption.c_str());
    // The text is an argument, never the format: messages carry peer text.
    fl_alert("%s", Text.c_str());
  }
};

TModalMessageBox g_modal_box;
TMessageBoxPresenter* g_presenter = nullptr;

}  // namespace

TMessageBoxPresenter* SetMessageBoxPresenter(TMessageBoxPresenter* APresenter) {
  TMessageBoxPresenter* previous = g_presenter;
  g_presenter = APresenter;
  return previous;
}

void MessageBox(const std::string& Caption, const std::string& Text) {
  (g_presenter ? g_presenter : &g_modal_box)->Present(Caption, Text);
}
