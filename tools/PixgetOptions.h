// pixget's command line: what it may say, read into one settings record, and
// the help and version texts. Reading checks the whole line before anything
// is fetched, so a mistake costs no request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/IdHTTP.h"
#include "proxy/IdSocks.h"
#include "stack/IdStack.h"

enum TPixgetAction { paFetch, paHelp, paVersion };

// Whether the progress bar is drawn: on a terminal unless the user says
// otherwise (pbAuto), always (-#), never (-s).
enum TPixgetProgress { pbAuto, pbAlways, pbNever };

struct TPixgetLogin {
  std::string User;
  std::string Password;
};

struct TPixgetEndpoint {
  std::string Host;
  int Port = 0;
};

// --resolve HOST:PORT:ADDRESS[,ADDRESS...]: the addresses to connect to for
// a host and port instead of looking the host up.
struct TPixgetResolve {
  std::string Host;
  int Port = 0;
  std::vector<std::string> Addresses;
};

struct TPixgetHeader {
  std::string Name;
  // Empty: the field is not to be sent at all.
  std::string Value;
};

// The schemes credentials answer when the server (or proxy) asks: Basic
// (-u alone), Digest only (--digest), or the strongest one offered
// (--anyauth).
enum TPixgetAuth { auBasic, auDigest, auAny };

struct TPixgetOptions {
  TPixgetAction Action = paFetch;
  // Each with a scheme: a URL given without one is an http URL.
  std::vector<std::string> Urls;

  // Output: standard output, one file for every body, or a file per URL.
  std::string OutputFile;  // empty or "-": standard output
  bool RemoteName = false;
  bool Include = false;

  bool FollowRedirects = false;
  // Redirects one URL may take at most.
  int MaxRedirects = 15;

  std::optional<TPixgetLogin> ServerLogin;
  // Send the server credentials with the first request instead of waiting
  // to be asked.
  bool BasicAtOnce = false;
  TPixgetAuth ServerAuth = auBasic;
  // -U alone sends Basic at once; --proxy-digest and --proxy-anyauth wait
  // for the proxy's challenge.
  TPixgetAuth ProxyAuth = auBasic;

  std::optional<TPixgetEndpoint> HttpProxy;
  std::optional<TPixgetLogin> ProxyLogin;
  TSocksVersion Socks = svNoSocks;
  TPixgetEndpoint SocksServer;
  std::optional<TPixgetLogin> SocksLogin;

  // -4, -6: the IP version of the addresses connected to (the last wins).
  TIdIPVersion IPVersion = ivAny;
  std::vector<TPixgetResolve> Resolve;

  bool Http10 = false;
  // Milliseconds; 0 leaves the client's own setting.
  int32_t ReadTimeout = 0;
  int32_t ConnectTimeout = 0;
  // The longest one URL may take, in milliseconds (-m takes seconds), and
  // the largest body it may have, in bytes; 0 = no limit.
  int32_t MaxTime = 0;
  int64_t MaxFileSize = 0;
  // Ask for a compressed answer and write its body decoded.
  bool Compressed = false;

  TIdHTTPMethod Method = rmGet;
  bool MethodGiven = false;
  // -I: a HEAD request whose answer head is the output.
  bool Head = false;
  // The request body: TEXT, or the contents of a file (@FILE, @- for
  // standard input).
  std::optional<std::string> DataText;
  std::optional<std::string> DataFile;
  std::vector<TPixgetHeader> Headers;

  std::string CookieJar;

  // https: another trust store than the system's (a CA file or a hashed
  // directory), no verification at all (-k, warned about), a client
  // certificate and its key (empty: the key is in the certificate file).
  std::string CAFile;
  std::string CAPath;
  bool Insecure = false;
  std::string CertFile;
  std::string KeyFile;

  bool Verbose = false;
  TPixgetProgress Progress = pbAuto;
  bool Fail = false;
};

// Reads the arguments after the program name. Raises EPixgetUsage for a
// line that cannot be carried out; its message says what is wrong.
TPixgetOptions ParsePixgetArguments(const std::vector<std::string>& AArguments);

// "GET", "HEAD", ... as on the request line.
const char* PixgetMethodName(TIdHTTPMethod AMethod);

// The manual page that --help prints.
const char* PixgetHelpText();
// The line that --version prints.
std::string PixgetVersionText();
