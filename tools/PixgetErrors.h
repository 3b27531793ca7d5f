// How pixget ends: its own errors, the exit status of every kind of
// failure (the numbers curl gives the same failures, so scripts written for
// one read the other), and the one line it prints about a failure, which
// names what failed: "Could not resolve host: example.org".
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "core/IdException.h"

// A command line pixget cannot carry out: an unknown or malformed option,
// options that contradict each other, no URL.
class EPixgetUsage : public EIdException {
public:
  using EIdException::EIdException;
};

// A local file that cannot be written: an output file or the cookie jar.
class EPixgetFileError : public EIdException {
public:
  using EIdException::EIdException;
};

// A local file or standard input that cannot be read: a -d @FILE, a form
// file, a config file.
class EPixgetReadError : public EPixgetFileError {
public:
  using EPixgetFileError::EPixgetFileError;
};

// A transfer slower than --speed-limit for --speed-time: a time-out whose
// message says how slow.
class EPixgetTooSlow : public EIdReadTimeout {
public:
  using EIdReadTimeout::EIdReadTimeout;
};

// The exit status of each kind of outcome. The numbers are curl's for the
// same kinds; --help and the README list them.
enum TPixgetExit : int {
  peSuccess = 0,
  peUnsupportedProtocol = 1,  // another scheme than http or https; or any failure not named below
  peUsage = 2,                // the command line; the socket library did not load
  peBadUrl = 3,               // a URL that cannot be read or sent as it is
  peResolveProxy = 5,         // the proxy's host name did not resolve
  peResolveHost = 6,          // the host name did not resolve
  peConnect = 7,              // the connection failed: refused, unreachable
  peWeirdReply = 8,           // an answer that is not HTTP as it should be
  pePartial = 18,             // the body was cut short
  peHttpError = 22,           // an error status (400 and over), with -f
  peWrite = 23,               // an output file or standard output could not be written
  peRead = 26,                // a local file to send could not be read
  peTimeout = 28,             // a time-out, or slower than --speed-limit
  peRange = 33,               // the server did not resume where asked
  peTlsConnect = 35,          // the TLS handshake failed
  peTooManyRedirects = 47,    // more redirects than --max-redirs
  peEmptyReply = 52,          // the server closed without answering
  peSend = 55,                // sending failed
  peRecv = 56,                // receiving failed: a reset, a broken chunk, a refused tunnel
  peLocalCertificate = 58,    // the client certificate or key could not be used
  peCertificate = 60,         // the server's certificate was refused
  peFileSize = 63,            // a body larger than --max-filesize
  peBadContentEncoding = 61,  // a compressed body that cannot be decoded
  peCACertificate = 77,       // the trusted certificates could not be loaded
  peProxy = 97,               // a SOCKS server refused
  peInterrupted = 130,        // SIGINT (128 + 2)
  peTerminated = 143,         // SIGTERM (128 + 15)
};

// A failure as pixget reports it: its exit status and its line.
struct TPixgetFailure {
  int Exit = peSuccess;
  std::string Text;
};

// What a failed transfer was doing, for the words of its line.
struct TPixgetFailureContext {
  // The host and port of the URL the failure happened on.
  std::string Host;
  int Port = 0;
  // The proxy's host and port, empty when there is none; whether it is a
  // SOCKS server and which version ("4", "4a", "5").
  std::string ProxyHost;
  int ProxyPort = 0;
  std::string SocksVersion;
  // Whether the connection (to the proxy when there is one) was made.
  bool Connected = false;
  // Where the exchange stood: no byte of an answer yet, the head, the body.
  bool AnswerStarted = false;
  bool InBody = false;
  // Body bytes received and the announced length (negative: unknown).
  int64_t BodyBytes = 0;
  int64_t BodyLength = -1;
  uint64_t ElapsedMs = 0;
  int MaxRedirects = 0;
  // The status line of the answer the client read last.
  std::string StatusLine;
};

// The exit status and line for a failure of a transfer.
TPixgetFailure DescribeFailure(const std::exception& AError, const TPixgetFailureContext& AContext);
// The exit status for a failure outside a transfer (the command line, the
// set-up).
int ExitCodeFor(const std::exception& AError);

// The error's text on one line: line breaks and other control characters
// become single spaces. An error without text is named by its class.
std::string OneLineMessage(const std::exception& AError);
