// One run of pixget: an HTTP client set up from the command line, the URLs
// fetched in turn over it, the bodies written where the options say, and the
// verbose trace, progress bar and cookie jar around them.
#pragma once

#include <memory>
#include <string>
#include <vector>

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

  // Fetches every URL in turn, stopping at the first failure, which it
  // raises. The cookie jar is saved either way.
  void Run();

  // The file -O writes a URL's body to: the last segment of the path the
  // client requests (never a query's or a fragment's). Raises
  // EPixgetFileError when the URL names none.
  static std::string RemoteFileName(const std::string& AUrl);

private:
  class TState;
  std::unique_ptr<TState> state_;
};
