// The message box. Every message box of the program goes through one
// presenter, so tests can read what it would show without anyone pressing OK.
#pragma once

#include <string>

class TMessageBoxPresenter {
public:
  virtual ~TMessageBoxPresenter() = default;
  // Shows Text in a box captioned Caption; returns when it is dismissed.
  virtual void Present(const std::string& Caption, const std::string& Text) = 0;
};

// Installs APresenter (not owned; nullptr restores the window layer's own
// modal box) and returns the one that was installed before.
TMessageBoxPresenter* SetMessageBoxPresenter(TMessageBoxPresenter* APresenter);

// Shows a message box through the installed presenter.
void MessageBox(const std::string& Caption, const std::string& Text);
