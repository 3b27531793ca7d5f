/*
 * Decides from the arguments whether the viewer opens its window, and runs the start-up under a
 * last-resort catch. ReadCommandLine leaves ExitCode at -1 when the window is to open, and main
 * tests that before it calls RunProgram.
 */
#include "app/Startup.h"

#include "app/Unit1.h"
#include "core/IdResourceStrings.h"
#include "platform/gui/Forms.h"

TViewerCommandLine ReadCommandLine(int argc, const char* const* argv, std::FILE* AOut, std::FILE* AErr) {
  TViewerCommandLine line;
  const std::string usage = Format(IdText(TIdMsg::ViewerUsage), {BuiltInPictureURL()});
  if (argc <= 1) return line;
  const std::string first = argv[1];
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::fputs(usage.c_str(), AOut);
    line.ExitCode = 0;
    return line;
  }
  if (argc == 2 && IsPictureAddress(first)) {
    line.PictureURL = first;
    return line;
  }
  // With two or more arguments there is no single address to name, so only the usage is printed.
  if (argc == 2) std::fputs(Format(IdText(TIdMsg::ViewerBadAddress), {first}).c_str(), AErr);
  std::fputs(usage.c_str(), AErr);
  line.ExitCode = 2;
  return line;
}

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
