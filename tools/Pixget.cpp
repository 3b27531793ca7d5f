// pixget: fetches URLs from the command line with the Pixfetch HTTP client.
// See PixgetHelpText() (pixget --help) for the options and exit statuses.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/PixgetErrors.h"
#include "tools/PixgetOptions.h"
#include "tools/PixgetSession.h"

int main(int argc, char** argv) {
  // A reader that goes away (pixget URL | head) is a write error with a
  // message and an exit status, not a silent death.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    const TPixgetOptions options = ParsePixgetArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.Action) {
      case paHelp:
        std::fputs(PixgetHelpText(), stdout);
        return std::fflush(stdout) == 0 ? peSuccess : peLocalFile;
      case paVersion:
        std::puts(PixgetVersionText().c_str());
        return std::fflush(stdout) == 0 ? peSuccess : peLocalFile;
      case paFetch:
        break;
    }
    TPixgetSession session(options, TPixgetConsole{});
    session.Run();
    return peSuccess;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pixget: %s\n", OneLineMessage(e).c_str());
    return ExitCodeFor(e);
  }
}
