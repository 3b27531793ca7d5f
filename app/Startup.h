// The program's start-up: its command line and the last-resort error display.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// What the command line "pixfetch-viewer [URL]" asks for.
struct TViewerCommandLine {
  // The address to fetch instead of the built-in one; empty for that one.
  std::string PictureURL;
  // The exit code when the program is to end at once: 0 after --help
  // printed the usage to AOut, 2 when the line is wrong (the reason and the
  // usage went to AErr); -1 when the window is to open.
  int ExitCode = -1;
};
TViewerCommandLine ReadCommandLine(int argc, const char* const* argv, std::FILE* AOut, std::FILE* AErr);

// Runs StartUp (initialise, create the main window, run the loop). An
// exception of the framework's class that escapes is shown by the
// application; any other thrown object is shown as an exception with an
// empty message. Always returns 0, the process exit code.
int RunProgram(const std::function<void()>& StartUp);
