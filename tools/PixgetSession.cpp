#include "tools/PixgetSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "connection/IdIntercept.h"
#include "connection/IdIOHandlerSocket.h"
#include "connection/IdInterceptThrottler.h"
#include "core/IdResourceStrings.h"
#include "http/IdHTTP.h"
#include "http/IdMultipartFormData.h"
#include "http/IdProxyEnvironment.h"
#include "http/IdSSLIOHandlerSocket.h"
#include "proxy/IdSocks.h"
#include "text/IdGlobal.h"
#include "text/IdIPAddress.h"
#include "tools/CookieJar.h"
#include "tools/PixgetErrors.h"
#include "tools/PixgetGlob.h"
#include "tools/PixgetNetrc.h"
#include "tools/PixgetOutput.h"
#include "tools/PixgetProgress.h"
#include "tools/PixgetTrace.h"
#include "tools/PixgetWriteOut.h"

#ifndef PIXFETCH_VERSION
#define PIXFETCH_VERSION "0"
#endif

namespace {

constexpr const char* kFormType = "application/x-www-form-urlencoded";
// The first wait between retries without --retry-delay, doubled each time
// up to the longest.
constexpr uint64_t kFirstRetryWait = 1000;
constexpr uint64_t kLongestRetryWait = 10 * 60 * 1000;

// Passes the body on to the output, with the answer's head written before
// its first byte (-i).
class TPixgetIncludeStream : public TStream {
public:
  TPixgetIncludeStream(TStream& AOutput, std::function<std::string()> AHead)
      : output_(AOutput), head_(std::move(AHead)) {}

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    WriteHead();
    return output_.Write(Buffer, Count);
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return output_.Seek(Offset, Origin); }
  int64_t Size() override { return output_.Size(); }
  void SetSize(int64_t NewSize) override { output_.SetSize(NewSize); }

  // Once; also for an answer without a body.
  void WriteHead() {
    if (head_written_) return;
    head_written_ = true;
    output_.WriteString(head_());
  }

private:
  TStream& output_;
  std::function<std::string()> head_;
  bool head_written_ = false;
};

// Writes whole texts to a descriptor, retrying short writes. Messages are
// best effort: a closed standard error must not end the download.
void WriteAll(int AFd, std::string_view AText) {
  while (!AText.empty()) {
    const ssize_t n = ::write(AFd, AText.data(), AText.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    AText.remove_prefix(static_cast<size_t>(n));
  }
}

// The progress bar of one call on standard error, fed by the client's work
// events: redrawn in place with a carriage return, ended with a line feed.
// Only the sections of the body that is delivered count; the bodies of
// redirects and error answers, which are thrown away, do not. A chunked
// body comes in a section per chunk.
class TPixgetProgressView {
public:
  explicit TPixgetProgressView(int AFd) : fd_(AFd) {}

  void SectionBegins(int64_t ALength) {
    if (!meter_.Started()) meter_.Start(ALength, GetTickCount64());
  }
  void At(int64_t ABytes) {
    if (const auto line = meter_.Advance(ABytes, GetTickCount64())) Draw(*line);
  }
  // The call delivered its body: the bar ends at 100 %.
  void Completed(int64_t ABytes) {
    Draw(meter_.Finish(ABytes, GetTickCount64()));
    Reset();
  }
  // The call failed: the line the bar stands on ends where it is.
  void Abandoned() { Reset(); }

private:
  void Draw(const std::string& ALine) {
    std::string text = "\r" + ALine;
    if (ALine.size() < width_) text.append(width_ - ALine.size(), ' ');
    width_ = ALine.size();
    WriteAll(fd_, text);
  }
  void Reset() {
    if (width_ > 0) WriteAll(fd_, "\n");
    *this = TPixgetProgressView(fd_);
  }

  int fd_;
  TPixgetProgressMeter meter_;
  size_t width_ = 0;
};

struct TRecordField {
  std::string_view Name;
  std::string TIdRequestHeaderInfo::*Field;
};

// Header fields the request record writes itself; a -H line of one of these
// names sets the record's value instead of adding a second field.
const TRecordField kRecordFields[] = {
    {"Accept", &TIdRequestHeaderInfo::Accept},
    {"Accept-Charset", &TIdRequestHeaderInfo::AcceptCharSet},
    {"Accept-Encoding", &TIdRequestHeaderInfo::AcceptEncoding},
    {"Accept-Language", &TIdRequestHeaderInfo::AcceptLanguage},
    {"From", &TIdRequestHeaderInfo::From},
    {"Referer", &TIdRequestHeaderInfo::Referer},
    {"User-Agent", &TIdRequestHeaderInfo::UserAgent},
    {"Content-Type", &TIdEntityHeaderInfo::ContentType},
    {"Content-Encoding", &TIdEntityHeaderInfo::ContentEncoding},
    {"Content-Language", &TIdEntityHeaderInfo::ContentLanguage},
    {"Cache-Control", &TIdEntityHeaderInfo::CacheControl},
    {"Pragma", &TIdEntityHeaderInfo::Pragma},
    {"Connection", &TIdEntityHeaderInfo::Connection},
};

void ApplyHeader(TIdHTTPRequest& ARequest, const TPixgetHeader& AHeader) {
  for (const TRecordField& field : kRecordFields) {
    if (SameText(field.Name, AHeader.Name)) {
      ARequest.*field.Field = AHeader.Value;
      return;
    }
  }
  TIdHeaderList& custom = ARequest.CustomHeaders();
  if (AHeader.Value.empty())
    custom.SetFieldValues(AHeader.Name, "");
  else
    custom.Add(AHeader.Name + ": " + AHeader.Value);
}

bool HasHeader(const TPixgetOptions& AOptions, std::string_view AName) {
  return std::any_of(AOptions.Headers.begin(), AOptions.Headers.end(),
                     [&](const TPixgetHeader& AHeader) { return SameText(AHeader.Name, AName); });
}

// --data-urlencode's encoding: letters, digits and "-._~" stay, a blank
// is "+", every other byte "%XX".
std::string UrlEncoded(std::string_view AText) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : AText) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~')
      out += c;
    else if (c == ' ')
      out += '+';
    else
      out += {'%', kHex[b >> 4], kHex[b & 15]};
  }
  return out;
}

std::string ReadDataFile(const std::string& AName) {
  return AName == "-" ? ReadAllFrom(STDIN_FILENO, "standard input") : ReadWholeFile(AName);
}

// The text of one URL's absolute form, without credentials; an IPv6
// address in brackets, as in the URL.
std::string EffectiveUrl(const TIdURI& AURI) {
  const bool default_port = (SameText(AURI.Scheme, "http") && AURI.PortText == "80") ||
                            (SameText(AURI.Scheme, "https") && AURI.PortText == "443");
  return LowerCase(AURI.Scheme) + "://" + (default_port ? HostInAuthority(AURI.HostName) : HostAndPort(AURI.HostName, AURI.PortText)) +
         AURI.Directory + AURI.Resource + AURI.Query;
}

// The origin a URL's connection goes to, as the client pool compares them.
std::string OriginOf(const TIdURI& AURI) {
  return LowerCase(AURI.Scheme) + "://" + LowerCase(AURI.HostName) + ":" + AURI.PortText;
}

// Asks for a password on the terminal, without showing it; empty when
// there is no terminal.
std::string AskPassword(const std::string& AUser) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return {};
  TPixgetFd owned(tty);
  WriteAll(tty, Format(IdText(TIdMsg::PixgetPasswordPrompt), {AUser}));
  termios saved{};
  const bool terminal = ::tcgetattr(tty, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(tty, TCSANOW, &quiet);
  }
  std::string password;
  char c;
  while (::read(tty, &c, 1) == 1 && c != '\n') password += c;
  if (terminal) ::tcsetattr(tty, TCSANOW, &saved);
  WriteAll(tty, "\n");
  return password;
}

// ---------------------------------------------------------------------------
// What the transfers of a run share
// ---------------------------------------------------------------------------

// One transfer to make: its URL (globs expanded, "http://" when it names
// no scheme) and where its body goes.
struct TPixgetPlan {
  size_t Index = 0;
  std::string Url;
  // Empty or "-": standard output.
  std::string File;
};

bool ToStandardOutput(const TPixgetPlan& APlan) { return APlan.File.empty() || APlan.File == "-"; }

// The transfers of the command line, made one at a time: the URL
// arguments in order, each glob expanded as it comes.
class TPixgetPlans {
public:
  explicit TPixgetPlans(const TPixgetOptions& AOptions) : options_(AOptions) {}

  // The next transfer, or none after the last. Raises for a URL that
  // cannot become one: a glob that cannot be read, a document name -O
  // cannot take (EPixgetFileError). As in curl, the run stops there.
  std::optional<TPixgetPlan> Next() {
    for (;;) {
      if (!glob_) {
        if (argument_ >= options_.Urls.size()) return std::nullopt;
        glob_.emplace(options_.Urls[argument_], options_.Globoff);
      }
      TPixgetPlan plan;
      if (glob_->Next(plan.Url)) {
        plan.Index = index_++;
        if (plan.Url.find("://") == std::string::npos) plan.Url = "http://" + plan.Url;
        const TPixgetOutputChoice* choice = argument_ < options_.Outputs.size() ? &options_.Outputs[argument_] : nullptr;
        if (choice != nullptr ? choice->RemoteName : options_.RemoteNameAll)
          plan.File = TPixgetSession::RemoteFileName(plan.Url);
        else if (choice != nullptr)
          plan.File = glob_->OutputName(choice->File);
        return plan;
      }
      glob_.reset();
      ++argument_;
    }
  }

private:
  const TPixgetOptions& options_;
  size_t argument_ = 0;
  size_t index_ = 0;
  std::optional<TPixgetGlob> glob_;
};

struct TPixgetShared {
  TPixgetShared(const TPixgetOptions& AOptions, TPixgetConsole AConsole) : Options(AOptions), Console(AConsole) {}

  const TPixgetOptions& Options;
  TPixgetConsole Console;
  // Messages and write-out lines go out whole, one at a time.
  std::mutex ConsoleLock;
  // None when neither -b FILE nor -c turned the cookie engine on.
  std::unique_ptr<TIdCookieManager> Cookies;
  std::optional<std::string> Data;
  std::string CookieText;
  std::string WriteOut;
  std::optional<TPixgetLogin> ServerLogin;
  std::optional<TPixgetLogin> ProxyLogin;
  std::string Netrc;

  void Say(int AFd, const std::string& AText) {
    std::lock_guard<std::mutex> hold(ConsoleLock);
    WriteAll(AFd, AText);
  }
  void Warn(const std::string& AText) {
    if (!Options.Silent) Say(Console.ErrFd, "pixget: " + AText + "\n");
  }
  // The one line of a failure: "pixget: (N) what failed".
  void SayFailure(const TPixgetFailure& AFailure) {
    if (AFailure.Exit != peSuccess && Options.ShowsErrors())
      Say(Console.ErrFd,
          "pixget: (" + std::to_string(AFailure.Exit) + ") " + OneLineMessage(Exception(AFailure.Text)) + "\n");
  }
};

// The request body of -d and its kin: every piece in order, joined by "&".
std::optional<std::string> BuildData(TPixgetShared& AShared) {
  const TPixgetOptions& options = AShared.Options;
  if (options.Data.empty()) return std::nullopt;
  std::string body;
  for (size_t i = 0; i < options.Data.size(); ++i) {
    const TPixgetData& piece = options.Data[i];
    std::string text;
    const bool from_file = piece.Value.starts_with("@");
    switch (piece.Kind) {
      case dkAscii:
        if (!from_file) {
          text = piece.Value;
          break;
        }
        try {
          text = ReadDataFile(piece.Value.substr(1));
        } catch (const EPixgetFileError&) {
          AShared.Warn(Format(IdText(TIdMsg::PixgetDataFileWarning), {piece.Value.substr(1)}));
        }
        // A text file's line ends do not belong to the data.
        std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
        break;
      case dkBinary:
        text = from_file ? ReadDataFile(piece.Value.substr(1)) : piece.Value;
        break;
      case dkRaw:
        text = piece.Value;
        break;
      case dkUrlEncode: {
        const size_t equals = piece.Value.find('=');
        const size_t at = piece.Value.find('@');
        if (at != std::string::npos && (equals == std::string::npos || at < equals)) {
          const std::string name = piece.Value.substr(0, at);
          text = (name.empty() ? "" : name + "=") + UrlEncoded(ReadDataFile(piece.Value.substr(at + 1)));
        } else if (equals != std::string::npos) {
          const std::string name = piece.Value.substr(0, equals);
          text = (name.empty() ? "" : name + "=") + UrlEncoded(piece.Value.substr(equals + 1));
        } else {
          text = UrlEncoded(piece.Value);
        }
        break;
      }
    }
    if (i > 0) body += '&';
    body += text;
  }
  return body;
}

// ---------------------------------------------------------------------------
// One client and the transfers it makes
// ---------------------------------------------------------------------------

// What one attempt of a transfer saw.
struct TAttempt {
  TPixgetFailure Failure;
  // An answer with a status the client does not deliver (4xx, 5xx, a
  // redirect that is not followed): its code, head and body.
  std::optional<EIdHTTPProtocolException> Status;
  std::string StatusHead;
  uint64_t RetryAfter = 0;
};

class TPixgetClient {
public:
  TPixgetClient(TPixgetShared& AShared, bool AProgressBar);
  TPixgetClient(const TPixgetClient&) = delete;
  TPixgetClient& operator=(const TPixgetClient&) = delete;

  // Makes one transfer, with its retries, writing a body for standard
  // output to AStdout; reports a failure and the write-out. Returns the
  // exit status.
  int Transfer(const TPixgetPlan& APlan, TStream& AStdout);
  // The origin of the last transfer, so the pool can give a client back
  // to a transfer that may reuse its connection.
  const std::string& Origin() const { return origin_; }

private:
  void ConfigureSecurity();
  void ConfigureRequest();
  void ConfigureEvents();
  // Which schemes the credentials answer, for the server and the proxy.
  void ConfigureSchemes();
  void RouteFor(const std::string& AUrl);
  void CredentialsFor(const TIdURI& AUrl);
  std::unique_ptr<TStream> RequestBody();
  TAttempt Attempt(const std::string& AUrl, TStream& AOutput);
  std::optional<uint64_t> RetryWait(const TAttempt& AAttempt, int ARetriesLeft, uint64_t AStart, uint64_t& VWait);
  void FinishStatus(const TAttempt& AAttempt, TStream& AOutput, TPixgetFailure& VFailure);
  TPixgetFailureContext Context(const std::string& AUrl) const;
  void Report(const TPixgetPlan& APlan, const std::string& AUrl, const TPixgetFailure& AFailure, uint64_t AStart,
              const std::string& AFileName);
  std::string AnswerHead() const;
  void WarnIfLeftCoded() const;
  int64_t AnnouncedLength() const;
  void CheckSpeed();

  TPixgetShared& shared_;
  const TPixgetOptions& options_;
  std::string origin_;

  // Everything the client refers to is declared before it, so it outlives it.
  std::optional<TPixgetTrace> trace_;
  std::unique_ptr<TIdConnectionIntercept> trace_intercept_;
  std::unique_ptr<TIdInterceptThrottler> throttle_;
  std::unique_ptr<TIdSSLIOHandlerSocket> io_handler_;
  std::optional<TPixgetProgressView> progress_;
  std::unique_ptr<TIdHTTP> http_;

  // The current transfer.
  uint64_t call_start_ = 0;
  uint64_t connected_at_ = 0;
  uint64_t first_byte_at_ = 0;
  bool connected_ = false;
  bool in_body_ = false;
  int64_t body_bytes_ = 0;
  int64_t section_base_ = 0;
  int64_t section_bytes_ = 0;
  int redirects_ = 0;
  int connects_ = 0;
  int64_t upload_bytes_ = 0;
  // --speed-limit: the window's start and the bytes at its start.
  uint64_t speed_window_ = 0;
  int64_t speed_bytes_ = 0;
};

TPixgetClient::TPixgetClient(TPixgetShared& AShared, bool AProgressBar)
    : shared_(AShared), options_(AShared.Options) {
  if (options_.Verbose)
    trace_.emplace([this](const std::string& ALine) { shared_.Say(shared_.Console.ErrFd, ALine + "\n"); });
  if (AProgressBar) progress_.emplace(shared_.Console.ErrFd);
  http_ = std::make_unique<TIdHTTP>(nullptr);
  // The secure handler passes http through unencrypted and is the one an
  // https URL needs.
  io_handler_ = std::make_unique<TIdSSLIOHandlerSocket>(nullptr);
  ConfigureSecurity();
  http_->SetIOHandler(io_handler_.get());
  int32_t read_timeout = options_.ReadTimeout;
  // A transfer that stands still is as slow as any.
  if (options_.SpeedLimit > 0 && (read_timeout == 0 || options_.SpeedTime < read_timeout)) read_timeout = options_.SpeedTime;
  if (read_timeout > 0) http_->ReadTimeout = read_timeout;
  http_->ConnectTimeout = options_.ConnectTimeout;
  // -4, -6 and --resolve: which addresses the connections go to.
  io_handler_->IPVersion = options_.IPVersion;
  for (const TPixgetResolve& entry : options_.Resolve)
    io_handler_->HostAddresses.Add(entry.Host, entry.Port, entry.Addresses);
  http_->CallTimeout = options_.MaxTime;
  http_->MaxBodySize = options_.MaxFileSize;
  http_->Decompress = options_.Compressed;
  http_->HandleRedirects = options_.FollowRedirects;
  // The client's limit counts the requests of a call, the first one with
  // them; the option counts the redirects.
  http_->RedirectMaximum = options_.MaxRedirects < 0 ? std::numeric_limits<int>::max() : options_.MaxRedirects + 1;
  http_->ProtocolVersion = options_.Http10 ? pv1_0 : pv1_1;
  // A challenge that is answered is sent again within the same call, once:
  // the same credentials again would only be refused again.
  http_->HTTPOptions.insert(hoInProcessAuth);
  http_->AuthRetries = 1;
  http_->AllowCookies = shared_.Cookies != nullptr;
  if (shared_.Cookies) http_->SetCookieManager(shared_.Cookies.get());
  ConfigureRequest();
  ConfigureEvents();
  ConfigureSchemes();
}

namespace {

// The scheme names AAuth lets credentials answer; none: every one.
std::function<bool(std::string_view)> AcceptedSchemes(TPixgetAuth AAuth) {
  switch (AAuth) {
    case auBasic:
      return [](std::string_view AScheme) { return SameText(AScheme, "Basic"); };
    case auDigest:
      return [](std::string_view AScheme) { return SameText(AScheme, "Digest"); };
    case auAny:
      break;
  }
  return {};
}

}  // namespace

void TPixgetClient::ConfigureSchemes() {
  http_->OnSelectAuthorization = [accept = AcceptedSchemes(options_.ServerAuth)](
                                     TObject*, TIdAuthenticationClass& AClass, TIdHeaderList* AChallenges) {
    AClass = StrongestAuthScheme(*AChallenges, accept);
  };
  if (!shared_.ProxyLogin || options_.ProxyAuth == auBasic) return;
  http_->OnSelectProxyAuthorization = [accept = AcceptedSchemes(options_.ProxyAuth)](
                                          TObject*, TIdAuthenticationClass& AClass, TIdHeaderList* AChallenges) {
    AClass = StrongestAuthScheme(*AChallenges, accept);
  };
  // The client takes the proxy password away with every challenge; it is
  // the one the user gave.
  http_->OnProxyAuthorization = [this](TObject*, TIdAuthentication* AAuthentication, bool& Handled) {
    AAuthentication->SetLoginName(shared_.ProxyLogin->User);
    AAuthentication->SetLoginPassword(shared_.ProxyLogin->Password.value_or(std::string()));
    Handled = true;
  };
}

void TPixgetClient::ConfigureSecurity() {
  TIdSSLOptions& ssl = io_handler_->SSLOptions;
  ssl.CAFile = options_.CAFile;
  ssl.CAPath = options_.CAPath;
  ssl.CertFile = options_.CertFile;
  ssl.KeyFile = options_.KeyFile;
  ssl.VerifyPeer = !options_.Insecure;
}

void TPixgetClient::ConfigureRequest() {
  TIdHTTPRequest& request = *http_->Request();
  request.UserAgent = options_.UserAgent ? *options_.UserAgent : std::string("pixget/") + PIXFETCH_VERSION;
  request.Accept = "*/*";
  if (options_.Referer) request.Referer = *options_.Referer;
  if (!options_.Range.empty()) request.CustomHeaders().Add("Range: bytes=" + options_.Range);
  if (!shared_.CookieText.empty()) request.CustomHeaders().Add("Cookie: " + shared_.CookieText);
  for (const TPixgetHeader& header : options_.Headers) ApplyHeader(request, header);
}

void TPixgetClient::ConfigureEvents() {
  // The client hands the scheme the credentials it holds for this very
  // origin, and none elsewhere: those are the ones to use, and without them
  // there is nothing to answer.
  http_->OnAuthorization = [](TObject*, TIdAuthentication* AAuthentication, bool& Handled) {
    Handled = !AAuthentication->LoginName().empty();
  };
  http_->OnRedirect = [this](TObject*, std::string& ADest, int&, bool& AHandled, TIdHTTPMethod&) {
    if (AHandled) ++redirects_;
    if (trace_) trace_->Note("Redirect to " + ADest);
  };
  auto status = [this](TObject*, TIdStatus AStatus, const std::string& AText) {
    if (AStatus == stConnected) {
      connected_ = true;
      ++connects_;
      if (connected_at_ == 0) connected_at_ = GetTickCount64();
    }
    if (trace_) trace_->Note(AText);
  };
  http_->OnStatus = status;
  io_handler_->OnStatus = status;
  http_->OnWorkBegin = [this](TObject*, TWorkMode AMode, int64_t) {
    if (AMode != wmReceive) return;
    // Only the body the call delivers counts; the bodies of redirects and
    // error answers are thrown away.
    in_body_ = http_->Reply()->StatusCode() / 100 == 2;
    section_bytes_ = 0;
    if (!in_body_) return;
    if (first_byte_at_ == 0) first_byte_at_ = GetTickCount64();
    if (progress_) progress_->SectionBegins(AnnouncedLength());
  };
  http_->OnWork = [this](TObject*, TWorkMode AMode, int64_t ACount) {
    if (AMode != wmReceive || !in_body_) return;
    section_bytes_ = ACount;
    body_bytes_ = section_base_ + section_bytes_;
    if (progress_) progress_->At(body_bytes_);
    if (options_.SpeedLimit > 0) CheckSpeed();
  };
  http_->OnWorkEnd = [this](TObject*, TWorkMode AMode) {
    if (AMode != wmReceive || !in_body_) return;
    section_base_ += section_bytes_;
    section_bytes_ = 0;
  };
  TIdConnectionIntercept* outer = nullptr;
  if (options_.LimitRate > 0) {
    throttle_ = std::make_unique<TIdInterceptThrottler>(nullptr);
    throttle_->RecvBytesPerSecond = options_.LimitRate;
    outer = throttle_.get();
  }
  if (trace_) {
    trace_intercept_ = std::make_unique<TIdConnectionIntercept>(nullptr);
    trace_intercept_->OnConnect = [this](TObject*) { trace_->Restart(); };
    trace_intercept_->OnSend = [this](TObject*, TMemoryStream& ABytes) {
      trace_->Sent(std::string_view(static_cast<const char*>(ABytes.Memory()), static_cast<size_t>(ABytes.Size())));
    };
    trace_intercept_->OnReceive = [this](TObject*, TMemoryStream& ABytes) {
      trace_->Received(std::string_view(static_cast<const char*>(ABytes.Memory()), static_cast<size_t>(ABytes.Size())));
    };
    if (outer != nullptr)
      throttle_->SetInnerIntercept(trace_intercept_.get());
    else
      outer = trace_intercept_.get();
  }
  if (outer != nullptr) http_->SetIntercept(outer);
}

// Gives up when the body came slower than --speed-limit over the last
// --speed-time.
void TPixgetClient::CheckSpeed() {
  const uint64_t now = GetTickCount64();
  if (speed_window_ == 0) {
    speed_window_ = now;
    speed_bytes_ = body_bytes_;
    return;
  }
  const uint64_t elapsed = now - speed_window_;
  if (elapsed < static_cast<uint64_t>(options_.SpeedTime)) return;
  const int64_t rate = (body_bytes_ - speed_bytes_) * 1000 / static_cast<int64_t>(std::max<uint64_t>(elapsed, 1));
  if (rate < options_.SpeedLimit)
    throw EPixgetTooSlow(IdText(TIdMsg::PixgetTooSlow), {options_.SpeedLimit, options_.SpeedTime / 1000});
  speed_window_ = now;
  speed_bytes_ = body_bytes_;
}

// The body went out as sent: the user asked for it decoded.
void TPixgetClient::WarnIfLeftCoded() const {
  const std::string& codings = http_->Reply()->UndecodedCodings();
  if (options_.Compressed && !codings.empty()) shared_.Warn(Format(IdText(TIdMsg::HTTPDecodingLeftAsSent), {codings}));
}

// The length the answer announces for its body; negative when it does not.
int64_t TPixgetClient::AnnouncedLength() const {
  const TIdHTTPResponse& reply = *http_->Reply();
  if (reply.TransferEncodings().Count() > 0) return -1;
  return reply.ContentLengthKnown ? reply.ContentLength() : -1;
}

std::string TPixgetClient::AnswerHead() const {
  const TIdHTTPResponse& reply = *http_->Reply();
  std::string head = reply.StatusLine() + "\r\n";
  for (int i = 0; i < reply.HeaderLines.Count(); ++i) head += reply.HeaderLines[i] + "\r\n";
  return head + "\r\n";
}

// The proxy of one URL: -x (with --noproxy), or else the environment's.
void TPixgetClient::RouteFor(const std::string& AUrl) {
  std::string proxy;
  if (options_.Proxy) {
    proxy = *options_.Proxy;
    if (options_.NoProxy && NoProxyMatches(TIdURI(AUrl).HostName, *options_.NoProxy)) proxy.clear();
  } else {
    proxy = ProxyFromEnvironment(AUrl, ProcessEnvironment, options_.NoProxy);
  }
  std::optional<TIdProxyAddress> address;
  if (!proxy.empty()) {
    address = ParseProxyAddress(proxy);
    if (shared_.ProxyLogin) {
      address->Username = shared_.ProxyLogin->User;
      address->Password = shared_.ProxyLogin->Password.value_or(std::string());
    }
  }
  ApplyProxy(*http_, address);
  // Digest waits for the proxy's nonce.
  if (options_.ProxyAuth != auBasic) http_->ProxyParams().BasicAuthentication = false;
}

// -u goes with the first request, as Basic credentials; without it a
// netrc file may have some for the host.
void TPixgetClient::CredentialsFor(const TIdURI& AUrl) {
  TIdHTTPRequest& request = *http_->Request();
  std::optional<TPixgetLogin> login = shared_.ServerLogin;
  if (!shared_.Netrc.empty() && (!login || !login->Password)) {
    if (auto found = NetrcLogin(shared_.Netrc, AUrl.HostName, login ? login->User : std::string())) login = found;
  }
  request.Username = login ? login->User : std::string();
  request.Password = login ? login->Password.value_or(std::string()) : std::string();
  const bool at_once = login.has_value() && options_.ServerAuth == auBasic;
  request.BasicAuthentication = at_once;
  // Credentials that went with the request and were refused would only be
  // refused again; those that wait for a challenge answer it once.
  http_->AuthRetries = at_once ? 0 : 1;
}

std::unique_ptr<TStream> TPixgetClient::RequestBody() {
  TIdHTTPRequest& request = *http_->Request();
  upload_bytes_ = 0;
  if (!options_.Form.empty()) {
    auto form = std::make_unique<TIdMultipartFormDataStream>();
    for (const TPixgetFormPart& part : options_.Form) {
      try {
        if (part.FromFile)
          form->AddFile(part.Name, part.Value, part.Type, part.FileName);
        else if (part.Inline)
          form->AddFormField(part.Name, ReadDataFile(part.Value), part.Type);
        else
          form->AddFormField(part.Name, part.Value, part.Type);
      } catch (const EPixgetReadError&) {
        throw;
      } catch (const EIdException& e) {
        throw EPixgetReadError(e.Message());
      }
    }
    if (!HasHeader(options_, "Content-Type")) request.ContentType = form->RequestContentType();
    upload_bytes_ = form->Size();
    return form;
  }
  if (shared_.Data && !options_.Get) {
    if (!HasHeader(options_, "Content-Type")) request.ContentType = kFormType;
    upload_bytes_ = static_cast<int64_t>(shared_.Data->size());
    return std::make_unique<TStringStream>(*shared_.Data);
  }
  // The record's default type describes a body; a request without one
  // carries no type.
  if (!HasHeader(options_, "Content-Type")) request.ContentType.clear();
  return nullptr;
}

TPixgetFailureContext TPixgetClient::Context(const std::string& AUrl) const {
  TPixgetFailureContext context;
  const TIdURI uri(AUrl);
  context.Host = http_->TargetURI().HostName.empty() ? uri.HostName : http_->TargetURI().HostName;
  context.Port = StrToIntDef(http_->TargetURI().PortText, 0);
  const TIdProxyConnectionInfo& proxy = http_->ProxyParams();
  const TIdSocksInfo& socks = *io_handler_->SocksInfo();
  if (!proxy.ProxyServer().empty()) {
    context.ProxyHost = proxy.ProxyServer();
    context.ProxyPort = proxy.ProxyPort();
  } else if (socks.Version != svNoSocks) {
    context.ProxyHost = socks.Host;
    context.ProxyPort = socks.Port;
    context.SocksVersion = socks.Version == svSocks4 ? "4" : socks.Version == svSocks4A ? "4a" : "5";
  }
  context.Connected = connected_;
  const TIdMessageState state = http_->Exchange()->State();
  context.AnswerStarted = state != msUnanswered && state != msIdle;
  context.InBody = state == msBody || state == msComplete || state == msMustClose || in_body_;
  context.BodyBytes = body_bytes_;
  context.BodyLength = AnnouncedLength();
  context.ElapsedMs = GetTickCount64() - call_start_;
  context.MaxRedirects = options_.MaxRedirects;
  context.StatusLine = http_->StatusLine();
  return context;
}

TAttempt TPixgetClient::Attempt(const std::string& AUrl, TStream& AOutput) {
  TAttempt attempt;
  connected_ = false;
  in_body_ = false;
  body_bytes_ = section_base_ = section_bytes_ = 0;
  redirects_ = 0;
  speed_window_ = 0;
  // No status is known before this call's answer.
  http_->Reply()->SetStatusLine(std::string());
  TPixgetIncludeStream include(AOutput, [this] { return AnswerHead(); });
  TStream* target = options_.Include ? static_cast<TStream*>(&include) : &AOutput;
  try {
    RouteFor(AUrl);
    CredentialsFor(TIdURI(AUrl));
    const std::unique_ptr<TStream> body = RequestBody();
    TIdHTTPMethod verb = options_.Head ? rmHead : body ? rmPost : rmGet;
    TIdHTTPRequest& request = *http_->Request();
    request.CustomMethod = options_.CustomMethod == MethodName(verb) ? std::string() : options_.CustomMethod;
    if (trace_) trace_->Note((request.CustomMethod.empty() ? std::string(MethodName(verb)) : request.CustomMethod) + " " + AUrl);
    http_->ExecuteRequest(verb, AUrl, body.get(), target);
    if (options_.Include) include.WriteHead();
  } catch (const EIdHTTPProtocolException& e) {
    attempt.Failure = DescribeFailure(e, Context(AUrl));
    if (attempt.Failure.Exit == peHttpError) {
      attempt.Status = e;
      attempt.StatusHead = AnswerHead();
      const std::string after = http_->Reply()->HeaderLines.Values("Retry-After");
      if (!after.empty()) attempt.RetryAfter = static_cast<uint64_t>(StrToIntDef(after, 0)) * 1000;
    }
  } catch (const std::exception& e) {
    attempt.Failure = DescribeFailure(e, Context(AUrl));
  }
  return attempt;
}

// A status the client did not deliver: with -f it is a failure (its body
// written with --fail-with-body), without it the answer is the output.
void TPixgetClient::FinishStatus(const TAttempt& AAttempt, TStream& AOutput, TPixgetFailure& VFailure) {
  const EIdHTTPProtocolException& status = *AAttempt.Status;
  const bool failure = options_.Fail && status.ReplyCode >= 400;
  if (failure && !options_.FailWithBody) return;
  if (options_.Include) AOutput.WriteString(AAttempt.StatusHead);
  AOutput.WriteString(status.ErrorBody);
  body_bytes_ = static_cast<int64_t>(status.ErrorBody.size());
  if (!failure) VFailure = {};
}

// Whether the attempt's failure is one to try again: the milliseconds to
// wait first, or none when it is not or the retries are over. VWait is the
// wait of the next try without --retry-delay, doubled each time.
std::optional<uint64_t> TPixgetClient::RetryWait(const TAttempt& AAttempt, int ARetriesLeft, uint64_t AStart,
                                                       uint64_t& VWait) {
  const int exit = AAttempt.Failure.Exit;
  const int code = AAttempt.Status ? AAttempt.Status->ReplyCode : 0;
  const bool transient = exit == peTimeout || (exit == peConnect && options_.RetryConnectionRefused) ||
                         code == 408 || code == 429 || code == 500 || code == 502 || code == 503 || code == 504;
  if (!transient || ARetriesLeft <= 0) return std::nullopt;
  uint64_t wait = options_.RetryDelay > 0 ? static_cast<uint64_t>(options_.RetryDelay) : VWait;
  if (AAttempt.RetryAfter > 0) wait = AAttempt.RetryAfter;
  if (options_.RetryMaxTime > 0 && GetTickCount64() + wait - AStart > static_cast<uint64_t>(options_.RetryMaxTime))
    return std::nullopt;
  if (options_.RetryDelay == 0) VWait = std::min(VWait * 2, kLongestRetryWait);
  const std::string problem = AAttempt.Status ? "HTTP error" : exit == peTimeout ? "timeout" : "connection refused";
  shared_.Warn(Format(IdText(TIdMsg::PixgetRetryWarning), {problem, static_cast<int64_t>((wait + 999) / 1000), ARetriesLeft}));
  return wait;
}

int TPixgetClient::Transfer(const TPixgetPlan& APlan, TStream& AStdout) {
  call_start_ = GetTickCount64();
  connected_at_ = first_byte_at_ = 0;
  connects_ = 0;
  std::string url = APlan.Url;
  if (options_.Get && shared_.Data) url += (url.find('?') == std::string::npos ? "?" : "&") + *shared_.Data;
  TPixgetFailure failure;
  std::string file_name;
  const TIdURI uri(url);
  origin_ = OriginOf(uri);
  const std::string scheme = url.substr(0, url.find("://"));
  if (!SameText(scheme, "http") && !SameText(scheme, "https")) {
    failure = {peUnsupportedProtocol, Format(IdText(TIdMsg::PixgetBadScheme), {scheme})};
    Report(APlan, url, failure, call_start_, file_name);
    return failure.Exit;
  }
  try {
    std::optional<TPixgetOutputFile> file;
    TStream* output = &AStdout;
    int64_t resume = options_.ResumeFrom.value_or(0);
    if (!ToStandardOutput(APlan)) {
      file_name = APlan.File;
      if (options_.ResumeAuto) {
        struct stat st {};
        resume = ::stat(file_name.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
      }
      if (options_.CreateDirs) CreateParentFolders(file_name);
      file.emplace(file_name, resume > 0);
      output = &file->Stream();
    }
    http_->ResumeFrom = resume;
    uint64_t wait = kFirstRetryWait;
    TAttempt attempt;
    for (int retries_left = options_.Retries;; --retries_left) {
      attempt = Attempt(url, *output);
      const std::optional<uint64_t> retry = RetryWait(attempt, retries_left, call_start_, wait);
      if (!retry) break;
      if (file && !file->Restart()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(*retry));
    }
    failure = attempt.Failure;
    if (attempt.Status) FinishStatus(attempt, *output, failure);
    if (progress_) {
      if (failure.Exit == 0)
        progress_->Completed(body_bytes_);
      else
        progress_->Abandoned();
    }
    if (failure.Exit == 0) WarnIfLeftCoded();
    if (file && (failure.Exit == 0 || (options_.FailWithBody && attempt.Status))) file->Commit();
  } catch (const std::exception& e) {
    if (progress_) progress_->Abandoned();
    failure = DescribeFailure(e, Context(url));
  }
  Report(APlan, url, failure, call_start_, file_name);
  return failure.Exit;
}

void TPixgetClient::Report(const TPixgetPlan& APlan, const std::string& AUrl, const TPixgetFailure& AFailure,
                           uint64_t AStart, const std::string& AFileName) {
  shared_.SayFailure(AFailure);
  if (shared_.WriteOut.empty()) return;
  const uint64_t now = GetTickCount64();
  const TIdHTTPResponse& reply = *http_->Reply();
  TPixgetTransferInfo info;
  info.Url = APlan.Url;
  info.UrlEffective = http_->TargetURI().HostName.empty() ? AUrl : EffectiveUrl(http_->TargetURI());
  info.Method = std::string(http_->Request()->MethodToken());
  info.FilenameEffective = AFileName;
  info.HttpCode = std::max(reply.StatusCode(), 0);
  info.HttpVersion = reply.StatusCode() > 0 ? (reply.ServerVersion == pv1_0 ? "1.0" : "1.1") : "0";
  info.ContentType = reply.StatusCode() > 0 ? reply.ContentType : std::string();
  if (info.HttpCode / 100 == 3) info.RedirectUrl = reply.Location;
  info.NumRedirects = redirects_;
  info.NumConnects = connects_;
  info.SizeDownload = body_bytes_;
  info.SizeUpload = upload_bytes_;
  if (reply.StatusCode() > 0) info.SizeHeader = static_cast<int64_t>(AnswerHead().size());
  info.TimeConnect = connected_at_ ? static_cast<double>(connected_at_ - AStart) / 1000.0 : 0;
  info.TimeStartTransfer = first_byte_at_ ? static_cast<double>(first_byte_at_ - AStart) / 1000.0 : 0;
  info.TimeTotal = static_cast<double>(now - AStart) / 1000.0;
  info.ExitCode = AFailure.Exit;
  info.ErrorMessage = AFailure.Text;
  if (reply.StatusCode() > 0)
    for (int i = 0; i < reply.HeaderLines.Count(); ++i) info.Headers.push_back(reply.HeaderLines[i]);
  info.UrlNumber = APlan.Index;
  std::vector<std::string> unknown;
  const std::vector<TPixgetWriteOutPiece> pieces = FormatWriteOut(shared_.WriteOut, info, unknown);
  std::lock_guard<std::mutex> hold(shared_.ConsoleLock);
  for (const std::string& name : unknown)
    WriteAll(shared_.Console.ErrFd, "pixget: " + Format(IdText(TIdMsg::PixgetWriteOutUnknown), {name}) + "\n");
  for (const TPixgetWriteOutPiece& piece : pieces)
    WriteAll(piece.Fd == 2 ? shared_.Console.ErrFd : shared_.Console.OutFd, piece.Text);
}

// ---------------------------------------------------------------------------
// Parallel transfers
// ---------------------------------------------------------------------------

// The worker threads of a parallel run. They start few and grow: against a
// near or fast server a handful keep both ends busy, and every thread more
// only adds scheduling work on the client's cores (on one core, fifty
// threads cost more than the transfers they share). Once every worker has
// been waiting on its transfer for a while (a distant or slow server),
// their number doubles, up to the most that may run at once.
class TPixgetWorkers {
public:
  static constexpr size_t kFirst = 4;
  static constexpr uint64_t kGrowAfterMs = 5;

  explicit TPixgetWorkers(size_t AMax) : max_(std::max<size_t>(AMax, 1)), busy_since_(max_) {}

  // Runs AWork(slot) on the worker threads until every one has returned.
  void Run(const std::function<void(size_t)>& AWork) {
    std::unique_lock<std::mutex> hold(lock_);
    Start(std::min(kFirst, max_), AWork);
    while (running_ > 0) {
      ended_.wait_for(hold, std::chrono::milliseconds(kGrowAfterMs));
      if (running_ > 0 && threads_.size() < max_ && !no_more_work_ && AllWaitingLong())
        Start(std::min(threads_.size(), max_ - threads_.size()), AWork);
    }
    hold.unlock();
    for (std::thread& t : threads_) t.join();
  }
  // Brackets one transfer of the worker in ASlot.
  void Busy(size_t ASlot) { busy_since_[ASlot] = GetTickCount64(); }
  void Idle(size_t ASlot) { busy_since_[ASlot] = 0; }
  // No URL is left to start, so more workers would only end at once.
  void NoMoreWork() { no_more_work_ = true; }

private:
  // Under lock_. A thread that cannot be made ends the growth, not the run,
  // once one worker runs.
  void Start(size_t ACount, const std::function<void(size_t)>& AWork) {
    for (size_t i = 0; i < ACount; ++i) {
      const size_t slot = threads_.size();
      try {
        threads_.emplace_back([this, slot, &AWork] {
          AWork(slot);
          std::lock_guard<std::mutex> ended(lock_);
          --running_;
          ended_.notify_one();
        });
      } catch (const std::system_error&) {
        if (threads_.empty()) throw;
        return;
      }
      ++running_;
    }
  }

  bool AllWaitingLong() const {
    const uint64_t now = GetTickCount64();
    for (size_t slot = 0; slot < threads_.size(); ++slot) {
      const uint64_t since = busy_since_[slot];
      if (since == 0 || now - since < kGrowAfterMs) return false;
    }
    return true;
  }

  const size_t max_;
  std::vector<std::atomic<uint64_t>> busy_since_;
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable ended_;
  size_t running_ = 0;
  std::atomic<bool> no_more_work_{false};
};

// The clients of a parallel run: a transfer gets a client whose last
// transfer went to the same origin (its connection may still be open),
// else a new one while there are fewer than the most that run at once,
// else the one that has stood idle longest.
class TPixgetClientPool {
public:
  TPixgetClientPool(TPixgetShared& AShared, size_t AMax) : shared_(AShared), max_(AMax) {}

  std::unique_ptr<TPixgetClient> Take(const std::string& AOrigin) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if ((*it)->Origin() != AOrigin) continue;
        std::unique_ptr<TPixgetClient> client = std::move(*it);
        idle_.erase(std::next(it).base());
        return client;
      }
      if (made_ >= max_ && !idle_.empty()) {
        std::unique_ptr<TPixgetClient> client = std::move(idle_.front());
        idle_.erase(idle_.begin());
        return client;
      }
      ++made_;
    }
    return std::make_unique<TPixgetClient>(shared_, false);
  }

  void Give(std::unique_ptr<TPixgetClient> AClient) {
    std::lock_guard<std::mutex> hold(lock_);
    idle_.push_back(std::move(AClient));
  }

private:
  TPixgetShared& shared_;
  const size_t max_;
  std::mutex lock_;
  std::vector<std::unique_ptr<TPixgetClient>> idle_;
  size_t made_ = 0;
};

// The bodies for standard output of a parallel run go out whole and in
// the order of their URLs: each is held until those before it are out.
class TPixgetStdoutOrder {
public:
  explicit TPixgetStdoutOrder(TStream& AStdout) : stdout_(AStdout) {}

  void Finish(size_t ATicket, std::unique_ptr<TMemoryStream> ABody) {
    std::lock_guard<std::mutex> hold(lock_);
    waiting_[ATicket] = std::move(ABody);
    for (auto it = waiting_.find(next_); it != waiting_.end(); it = waiting_.find(next_)) {
      if (it->second && it->second->Size() > 0 && !write_failure_) {
        try {
          stdout_.WriteBuffer(it->second->Memory(), it->second->Size());
        } catch (...) {
          // A reader that went away takes no more; the transfers still end
          // and the run reports it.
          write_failure_ = std::current_exception();
        }
      }
      waiting_.erase(it);
      ++next_;
    }
  }

  // The error of the first write to standard output that failed; null when
  // none did. Read after every transfer has finished.
  std::exception_ptr WriteFailure() const { return write_failure_; }

private:
  TStream& stdout_;
  std::mutex lock_;
  std::exception_ptr write_failure_;
  std::map<size_t, std::unique_ptr<TMemoryStream>> waiting_;
  size_t next_ = 0;
};

// The combined progress line of a parallel run.
class TPixgetParallelMeter {
public:
  TPixgetParallelMeter(TPixgetShared& AShared, bool AOn) : shared_(AShared), on_(AOn), start_(GetTickCount64()) {}
  void Started() { ++live_; Draw(false); }
  void Ended() {
    --live_;
    ++done_;
    Draw(false);
  }
  void Finish() { Draw(true); }

private:
  void Draw(bool ALast) {
    if (!on_) return;
    const uint64_t now = GetTickCount64();
    uint64_t last = last_.load();
    if (!ALast && (now - last < TPixgetProgressMeter::kRedrawInterval || !last_.compare_exchange_strong(last, now))) return;
    std::string line = "\r" + std::to_string(done_.load()) + " transfers done, " + std::to_string(live_.load()) +
                       " running  " + TPixgetProgressMeter::Duration((now - start_) / 1000);
    if (ALast) line += "\n";
    shared_.Say(shared_.Console.ErrFd, line);
  }

  TPixgetShared& shared_;
  const bool on_;
  const uint64_t start_;
  std::atomic<int> live_{0};
  std::atomic<int> done_{0};
  std::atomic<uint64_t> last_{0};
};

}  // namespace

// ---------------------------------------------------------------------------
// The run's state
// ---------------------------------------------------------------------------

class TPixgetSession::TState {
public:
  TState(const TPixgetOptions& AOptions, TPixgetConsole AConsole);

  int Run();

private:
  void Prepare();
  bool DrawsProgress() const;
  int RunSerial();
  int RunParallel();
  void SaveJar();

  const TPixgetOptions& options_;
  TPixgetShared shared_;
};

TPixgetSession::TState::TState(const TPixgetOptions& AOptions, TPixgetConsole AConsole)
    : options_(AOptions), shared_(AOptions, AConsole) {}

void TPixgetSession::TState::Prepare() {
  if (options_.Insecure) shared_.Warn(IdText(TIdMsg::PixgetInsecureWarning));
  if (options_.CustomMethod == "HEAD" && !options_.Head) shared_.Warn(IdText(TIdMsg::PixgetCustomHeadWarning));
  shared_.ServerLogin = options_.ServerLogin;
  if (shared_.ServerLogin && !shared_.ServerLogin->Password && !options_.Netrc)
    shared_.ServerLogin->Password = AskPassword(shared_.ServerLogin->User);
  shared_.ProxyLogin = options_.ProxyLogin;
  if (shared_.ProxyLogin && !shared_.ProxyLogin->Password)
    shared_.ProxyLogin->Password = AskPassword(shared_.ProxyLogin->User);
  if (options_.Netrc) {
    try {
      shared_.Netrc = ReadWholeFile(options_.NetrcFile.empty() ? DefaultNetrcFile() : options_.NetrcFile);
    } catch (const EPixgetFileError&) {
      // Without the file there are no credentials in it.
      if (!options_.NetrcFile.empty()) throw;
    }
  }
  shared_.Data = BuildData(shared_);
  for (const std::string& text : options_.CookieTexts)
    shared_.CookieText += (shared_.CookieText.empty() ? "" : "; ") + text;
  if (!options_.CookieFiles.empty() || !options_.CookieJar.empty()) {
    shared_.Cookies = std::make_unique<TIdCookieManager>(nullptr);
    for (const std::string& file : options_.CookieFiles) LoadCookieJar(file, *shared_.Cookies->CookieStore);
  }
  if (options_.WriteOut.starts_with("@"))
    shared_.WriteOut = ReadDataFile(options_.WriteOut.substr(1));
  else
    shared_.WriteOut = options_.WriteOut;
}

bool TPixgetSession::TState::DrawsProgress() const {
  switch (options_.Progress) {
    case pbAlways:
      return true;
    case pbNever:
      return false;
    case pbAuto:
      break;
  }
  const bool body_on_terminal = options_.Outputs.empty() && !options_.RemoteNameAll && ::isatty(shared_.Console.OutFd) == 1;
  return !options_.Verbose && !body_on_terminal && ::isatty(shared_.Console.ErrFd) == 1;
}

int TPixgetSession::TState::Run() {
  int result = peSuccess;
  try {
    Prepare();
    result = options_.Parallel ? RunParallel() : RunSerial();
  } catch (const std::exception& e) {
    const TPixgetFailure failure = DescribeFailure(e, TPixgetFailureContext{});
    shared_.SayFailure(failure);
    result = failure.Exit;
  }
  SaveJar();
  return result;
}

// The cookies of the URLs that did get through are kept in any case; a
// jar that cannot be written is worth a warning, not a failed run.
void TPixgetSession::TState::SaveJar() {
  if (options_.CookieJar.empty() || !shared_.Cookies) return;
  try {
    SaveCookieJar(options_.CookieJar, *shared_.Cookies->CookieStore);
  } catch (const std::exception& e) {
    shared_.Warn(Format(IdText(TIdMsg::PixgetJarWarning), {options_.CookieJar, OneLineMessage(e)}));
  }
}

int TPixgetSession::TState::RunSerial() {
  TPixgetClient client(shared_, DrawsProgress());
  // Standard output may be a file opened for appending: it is only ever
  // written to, never resized.
  TPixgetFdStream out(shared_.Console.OutFd, "standard output", fkSequential);
  TPixgetPlans plans(options_);
  int result = peSuccess;
  // A URL that cannot become a transfer raises out of Next and ends the run
  // with its status.
  while (std::optional<TPixgetPlan> plan = plans.Next()) {
    // As curl's: the run ends with the status of its last transfer.
    result = client.Transfer(*plan, out);
    if (result != peSuccess && options_.FailEarly) break;
  }
  return result;
}

int TPixgetSession::TState::RunParallel() {
  TPixgetFdStream out(shared_.Console.OutFd, "standard output", fkSequential);
  TPixgetStdoutOrder order(out);
  TPixgetParallelMeter meter(shared_, DrawsProgress());
  TPixgetClientPool pool(shared_, static_cast<size_t>(options_.ParallelMax));
  TPixgetPlans plans(options_);
  std::mutex plans_lock;
  size_t next_ticket = 0;
  // The exit status of the failed transfer with the lowest URL number.
  std::mutex result_lock;
  size_t failed_index = static_cast<size_t>(-1);
  int result = peSuccess;
  std::atomic<bool> stop{false};

  // A URL that cannot become a transfer stops the run: no transfer starts
  // after it.
  std::exception_ptr plan_failure;

  TPixgetWorkers workers(static_cast<size_t>(options_.ParallelMax));
  auto worker = [&](size_t slot) {
    for (;;) {
      std::optional<TPixgetPlan> plan;
      std::optional<size_t> ticket;
      {
        std::lock_guard<std::mutex> hold(plans_lock);
        if (stop) return;
        try {
          plan = plans.Next();
        } catch (...) {
          plan_failure = std::current_exception();
          stop = true;
          return;
        }
        if (!plan) {
          workers.NoMoreWork();
          return;
        }
        if (ToStandardOutput(*plan)) ticket = next_ticket++;
      }
      workers.Busy(slot);
      meter.Started();
      int exit = peSuccess;
      auto body = ticket ? std::make_unique<TMemoryStream>() : nullptr;
      try {
        std::unique_ptr<TPixgetClient> client = pool.Take(OriginOf(TIdURI(plan->Url)));
        if (body) {
          exit = client->Transfer(*plan, *body);
        } else {
          TPixgetFdStream unused(shared_.Console.OutFd, "standard output", fkSequential);
          exit = client->Transfer(*plan, unused);
        }
        pool.Give(std::move(client));
      } catch (const std::exception& e) {
        // Only the set-up of a client raises; a transfer reports its own.
        const TPixgetFailure failure = DescribeFailure(e, TPixgetFailureContext{});
        shared_.SayFailure(failure);
        exit = failure.Exit;
      }
      workers.Idle(slot);
      // Every ticket is finished, so the bodies after it are not held back.
      if (ticket) order.Finish(*ticket, std::move(body));
      meter.Ended();
      if (exit == peSuccess) continue;
      std::lock_guard<std::mutex> hold(result_lock);
      if (plan->Index < failed_index) {
        failed_index = plan->Index;
        result = exit;
      }
      if (options_.FailEarly) stop = true;
    }
  };
  workers.Run(worker);
  meter.Finish();
  // Both come after every transfer that started.
  for (const std::exception_ptr& late : {order.WriteFailure(), plan_failure}) {
    if (!late) continue;
    try {
      std::rethrow_exception(late);
    } catch (const std::exception& e) {
      const TPixgetFailure failure = DescribeFailure(e, TPixgetFailureContext{});
      shared_.SayFailure(failure);
      if (result == peSuccess) result = failure.Exit;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// TPixgetSession
// ---------------------------------------------------------------------------

TPixgetSession::TPixgetSession(const TPixgetOptions& AOptions, TPixgetConsole AConsole)
    : state_(std::make_unique<TState>(AOptions, AConsole)) {}

TPixgetSession::~TPixgetSession() = default;

int TPixgetSession::Run() { return state_->Run(); }

std::string TPixgetSession::RemoteFileName(const std::string& AUrl) {
  // The document the client asks for: the URL resolved as the client
  // resolves it, so neither a fragment nor a query names the file.
  TIdURI uri;
  uri.Scheme = "http";
  uri.ResolveReference(AUrl);
  const std::string& name = uri.Resource;
  if (name.empty() || name == "." || name == "..") throw EPixgetFileError(IdText(TIdMsg::PixgetNoRemoteName), {AUrl});
  return name;
}
