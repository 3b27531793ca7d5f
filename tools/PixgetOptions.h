// pixget's command line: what it may say, read into one settings record, and
// the help and version texts. The options and their meanings are curl's
// (man curl), so a command line written for one does the same with the
// other. Reading checks the whole line (and the config files it names)
// before anything is fetched, so a mistake costs no request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stack/IdStack.h"

enum TPixgetAction { paFetch, paHelp, paVersion };

// Whether the progress bar is drawn: on a terminal unless the user says
// otherwise (pbAuto), always (-#), never (-s).
enum TPixgetProgress { pbAuto, pbAlways, pbNever };

struct TPixgetLogin {
  std::string User;
  // None: the user gave no ":" and is asked for it.
  std::optional<std::string> Password;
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

// Where one URL's body goes: a named file ("-": standard output), or the
// file its document name gives (-O).
struct TPixgetOutputChoice {
  bool RemoteName = false;
  std::string File;
};

// One -d, --data-ascii, --data-binary, --data-raw or --data-urlencode.
enum TPixgetDataKind { dkAscii, dkBinary, dkRaw, dkUrlEncode };
struct TPixgetData {
  TPixgetDataKind Kind = dkAscii;
  std::string Value;
};

// One -F or --form-string part.
struct TPixgetFormPart {
  std::string Name;
  // The text, or the file it names (FromFile: sent as a file part; Inline:
  // its contents are the field's text).
  std::string Value;
  bool FromFile = false;
  bool Inline = false;
  std::string Type;
  std::string FileName;
};

// The schemes credentials answer when the server (or proxy) asks: Basic
// (-u alone, sent with the first request), Digest only (--digest), or the
// strongest one offered (--anyauth); the last two wait for the challenge.
enum TPixgetAuth { auBasic, auDigest, auAny };

struct TPixgetOptions {
  TPixgetAction Action = paFetch;
  // As given; globs are expanded when the transfers are made.
  std::vector<std::string> Urls;
  // The n-th output option is the n-th URL's.
  std::vector<TPixgetOutputChoice> Outputs;
  bool RemoteNameAll = false;
  bool CreateDirs = false;
  bool Include = false;
  // -I: a HEAD request whose answer head is the output.
  bool Head = false;

  bool FollowRedirects = false;
  // Redirects one URL may take at most; -1: no limit.
  int MaxRedirects = 50;

  std::optional<TPixgetLogin> ServerLogin;
  TPixgetAuth ServerAuth = auBasic;
  // -U alone sends Basic at once; --proxy-digest and --proxy-anyauth wait
  // for the proxy's challenge.
  TPixgetAuth ProxyAuth = auBasic;
  // -n / --netrc-optional / --netrc-file: credentials from a netrc file.
  bool Netrc = false;
  std::string NetrcFile;

  // -x: the proxy address; "" turns every proxy off, the environment's
  // too. None: the environment's proxy variables decide.
  std::optional<std::string> Proxy;
  std::optional<TPixgetLogin> ProxyLogin;
  // --noproxy: read instead of the environment's no_proxy.
  std::optional<std::string> NoProxy;

  // -4, -6: the IP version of the addresses connected to (the last wins).
  TIdIPVersion IPVersion = ivAny;
  std::vector<TPixgetResolve> Resolve;

  bool Http10 = false;
  // Milliseconds; 0: no limit of its own.
  int32_t ReadTimeout = 0;
  int32_t ConnectTimeout = 0;
  int32_t MaxTime = 0;
  int64_t MaxFileSize = 0;
  // Ask for a compressed answer and write its body decoded.
  bool Compressed = false;

  // -X: the method word; the rest of the request stays as the other
  // options make it.
  std::string CustomMethod;
  // -G: the data go in the URL's query of a GET.
  bool Get = false;
  std::vector<TPixgetData> Data;
  std::vector<TPixgetFormPart> Form;
  std::vector<TPixgetHeader> Headers;
  std::optional<std::string> UserAgent;
  std::optional<std::string> Referer;

  // -b: cookie texts ("a=1; b=2") and cookie files to read; -c: the jar
  // to write.
  std::vector<std::string> CookieTexts;
  std::vector<std::string> CookieFiles;
  std::string CookieJar;

  // -C N / -C -: resume at N bytes, or at the size of the output file.
  std::optional<int64_t> ResumeFrom;
  bool ResumeAuto = false;
  // -r: the byte ranges, as "Range: bytes=" takes them.
  std::string Range;

  int Retries = 0;
  // Milliseconds; 0: the doubling wait from one second.
  int32_t RetryDelay = 0;
  int32_t RetryMaxTime = 0;
  bool RetryConnectionRefused = false;

  std::string WriteOut;
  // Bytes per second.
  int64_t LimitRate = 0;
  int64_t SpeedLimit = 0;
  int32_t SpeedTime = 0;  // milliseconds

  bool Parallel = false;
  int ParallelMax = 50;

  bool Globoff = false;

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
  // -s silences the error messages too; -S shows them again.
  bool Silent = false;
  bool ShowError = false;
  bool Fail = false;
  bool FailWithBody = false;
  bool FailEarly = false;

  // Whether error messages are printed.
  bool ShowsErrors() const { return !Silent || ShowError; }
};

// Reads the arguments after the program name, the config files they name
// (-K) included. Raises EPixgetUsage for a line that cannot be carried out;
// its message says what is wrong.
TPixgetOptions ParsePixgetArguments(const std::vector<std::string>& AArguments);

// The arguments a config file's text stands for: one option a line, its
// name with or without dashes, its value after blanks, "=" or ":", in
// double quotes when it holds blanks (with \\, \", \t, \n, \r escapes);
// "#" starts a comment line. AName names the file in error messages.
std::vector<std::string> ConfigFileArguments(const std::string& AText, const std::string& AName);

// The long name of every option, for the help and the completion.
std::vector<std::string> PixgetLongOptionNames();

// The manual page that --help prints.
const char* PixgetHelpText();
// The line that --version prints.
std::string PixgetVersionText();
