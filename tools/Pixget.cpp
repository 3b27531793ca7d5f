// pixget: fetches URLs from the command line with the Pixfetch HTTP client.
// See PixgetHelpText() (pixget --help) for the options and exit statuses.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "tools/PixgetErrors.h"
#include "tools/PixgetOptions.h"
#include "tools/PixgetOutput.h"
#include "tools/PixgetSession.h"

namespace {

// Ctrl-C and a polite kill end the run as a shell program ends, 128 plus
// the signal's number, and take every temporary file with them. The
// signals are held back from every thread and taken by one of their own,
// which may take locks and remove files as no signal handler may.
void EndOnInterruption() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    TPixgetTemporaryFiles::RemoveAllAndExit(signal == SIGINT ? peInterrupted : peTerminated);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (pixget URL | head) is a write error with a
  // message and an exit status, not a silent death.
  ::signal(SIGPIPE, SIG_IGN);
  EndOnInterruption();
  try {
    const TPixgetOptions options = ParsePixgetArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.Action) {
      case paHelp:
        std::fputs(PixgetHelpText(), stdout);
        return std::fflush(stdout) == 0 ? peSuccess : peWrite;
      case paVersion:
        std::puts(PixgetVersionText().c_str());
        return std::fflush(stdout) == 0 ? peSuccess : peWrite;
      case paFetch:
        break;
    }
    TPixgetSession session(options, TPixgetConsole{});
    return session.Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pixget: %s\n", OneLineMessage(e).c_str());
    return ExitCodeFor(e);
  }
}
