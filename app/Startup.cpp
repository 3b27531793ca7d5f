#include "app/Startup.h"

#include "platform/gui/Forms.h"

int RunProgram(const std::function<void()>& StartUp) {
  try {
    StartUp();
  } catch (const Exception& E) {
    Application->ShowException(&E);
  } catch (...) {
    // Whatever was thrown carries no message the user could read.
    const Exception blank{std::string()};
    Application->ShowException(&blank);
  }
  return 0;
}
