// One run of pixget: the transfers the command line asks for (each URL
// argument, its globs expanded), one after another over one HTTP client,
// or with -Z several at once, each on a client of its own; the bodies
// written where the options say, and the verbose trace, progress bar,
// write-out lines and cookie jar around them.
#pragma once

#include <memory>
#include <string>

#include "tools/PixgetOptions.h"

// Where a run writes besides its output files.
struct TPixgetConsole {
  int OutFd = 1;
  int ErrFd = 2;
};

class TPixgetSession {
public:
  TPixgetSession(const TPixgetOptions& AOptions, TPixgetConsole AConsole);
  ~TPixgetSession();
  TPixgetSession(const TPixgetSession&) = delete;
  TPixgetSession& operator=(const TPixgetSession&) = delete;

  // Runs every transfer. A failed one is reported on standard error and
  // the others still run (unless --fail-early); the result is the exit
  // status of the last transfer, or with -Z that of the first URL in the
  // command line's order that failed (0 when none did). The cookie jar is
  // saved either way.
  int Run();

  // The file -O writes a URL's body to: the last segment of the path the
  // client requests (never a query's or a fragment's). Raises
  // EPixgetFileError when the URL names none.
  static std::string RemoteFileName(const std::string& AUrl);

private:
  class TState;
  std::unique_ptr<TState> state_;
};
