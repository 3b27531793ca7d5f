// How pixget ends: its own two errors, the exit status for every kind of
// failure, and the one line it prints about a failure.
#pragma once

#include <exception>
#include <string>

#include "core/IdException.h"

// A command line pixget cannot carry out: an unknown or malformed option,
// options that contradict each other, no URL.
class EPixgetUsage : public EIdException {
public:
  using EIdException::EIdException;
};

// A local file that cannot be read or written: the output, a request body
// file, the cookie jar.
class EPixgetFileError : public EIdException {
public:
  using EIdException::EIdException;
};

// The exit status of each kind of outcome. The numbers are documented in
// --help and in the README; scripts rely on them, so they never change.
enum TPixgetExit : int {
  peSuccess = 0,
  peOther = 1,      // anything not named below (the socket library did not load, ...)
  peUsage = 2,      // the command line, or a URL or request this build cannot send
  peLocalFile = 3,  // the output, the body file or the cookie jar
  peResolve = 5,    // the host name did not resolve
  peConnect = 6,    // refused, unreachable, reset, closed while connecting or sending
  peProxy = 7,      // a proxy or SOCKS server refused (407, SOCKS errors)
  peTimeout = 8,    // the connect or a read took too long
  peFraming = 9,    // the answer broke HTTP's message framing or a bound on it
  peSecure = 10,    // the TLS handshake failed or the server's certificate was refused
  peStatus = 22,    // the server answered with a status that is an error
};

// The exit status for a failure that ended a run.
TPixgetExit ExitCodeFor(const std::exception& AError);

// The error's text on one line: line breaks and other control characters
// become single spaces. An error without text is named by its class.
std::string OneLineMessage(const std::exception& AError);
