// The program's start-up with the last-resort error display.
#pragma once

#include <functional>

// Runs StartUp (initialise, create the main window, run the loop). An
// exception of the framework's class that escapes is shown by the
// application; any other thrown object is shown as an exception with an
// empty message. Always returns 0, the process exit code.
int RunProgram(const std::function<void()>& StartUp);
