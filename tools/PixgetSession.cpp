#include "tools/PixgetSession.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <optional>

#include "connection/IdIntercept.h"
#include "core/IdResourceStrings.h"
#include "http/IdSSLIOHandlerSocket.h"
#include "text/IdGlobal.h"
#include "tools/CookieJar.h"
#include "tools/PixgetErrors.h"
#include "tools/PixgetOutput.h"
#include "tools/PixgetProgress.h"
#include "tools/PixgetTrace.h"

#ifndef PIXFETCH_VERSION
#define PIXFETCH_VERSION "0"
#endif

namespace {

constexpr const char* kFormType = "application/x-www-form-urlencoded";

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

  // ADelivered: the section belongs to the body the call delivers, whose
  // announced length is ALength (negative: unknown).
  void SectionBegins(bool ADelivered, int64_t ALength) {
    counting_ = ADelivered;
    section_bytes_ = 0;
    if (counting_ && !meter_.Started()) meter_.Start(ALength, GetTickCount64());
  }
  void SectionAt(int64_t ASectionBytes) {
    if (!counting_) return;
    section_bytes_ = ASectionBytes;
    if (const auto line = meter_.Advance(before_ + section_bytes_, GetTickCount64())) Draw(*line);
  }
  void SectionEnds() {
    if (!counting_) return;
    before_ += section_bytes_;
    section_bytes_ = 0;
    counting_ = false;
  }
  // The call delivered its body: the bar ends at 100 %.
  void Completed() {
    Draw(meter_.Finish(before_ + section_bytes_, GetTickCount64()));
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
  bool counting_ = false;
  int64_t before_ = 0;
  int64_t section_bytes_ = 0;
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

}  // namespace

// ---------------------------------------------------------------------------
// The run's state
// ---------------------------------------------------------------------------

class TPixgetSession::TState {
public:
  TState(const TPixgetOptions& AOptions, TPixgetConsole AConsole);

  void Run();

private:
  void Configure();
  void ConfigureSecurity();
  void ConfigureRoute();
  void ConfigureRequest();
  void ConfigureMessages();
  // Which schemes the credentials answer, for the server and the proxy.
  void ConfigureSchemes();
  void OpenRequestBody();
  bool DrawsProgress() const;

  void FetchAll();
  void Fetch(const std::string& AUrl, TStream& AOutput);
  std::string AnswerHead() const;
  void RaiseRedirectLimitInOwnWords(const EIdHTTPProtocolException& AError) const;
  void WarnIfLeftCoded() const;

  int64_t AnnouncedLength() const;

  const TPixgetOptions& options_;
  TPixgetConsole console_;

  // Everything the client refers to is declared before it, so it outlives it.
  std::optional<TPixgetTrace> trace_;
  std::unique_ptr<TIdConnectionIntercept> intercept_;
  std::unique_ptr<TIdCookieManager> cookies_;
  std::unique_ptr<TIdSSLIOHandlerSocket> io_handler_;
  std::unique_ptr<TStream> request_body_;
  std::optional<TPixgetProgressView> progress_;
  std::unique_ptr<TIdHTTP> http_;
};

TPixgetSession::TState::TState(const TPixgetOptions& AOptions, TPixgetConsole AConsole)
    : options_(AOptions), console_(AConsole) {
  Configure();
}

void TPixgetSession::TState::Configure() {
  if (options_.Verbose) trace_.emplace([fd = console_.ErrFd](const std::string& ALine) { WriteAll(fd, ALine + "\n"); });
  if (DrawsProgress()) progress_.emplace(console_.ErrFd);
  OpenRequestBody();

  http_ = std::make_unique<TIdHTTP>(nullptr);
  // The secure handler passes http through unencrypted and is the one an
  // https URL needs.
  io_handler_ = std::make_unique<TIdSSLIOHandlerSocket>(nullptr);
  ConfigureSecurity();
  http_->SetIOHandler(io_handler_.get());
  if (options_.ReadTimeout > 0) http_->ReadTimeout = options_.ReadTimeout;
  http_->ConnectTimeout = options_.ConnectTimeout;
  http_->CallTimeout = options_.MaxTime;
  http_->MaxBodySize = options_.MaxFileSize;
  http_->Decompress = options_.Compressed;
  http_->HandleRedirects = options_.FollowRedirects;
  // The client's limit counts the requests of a call, the first one with
  // them; the option counts the redirects.
  http_->RedirectMaximum = options_.MaxRedirects + 1;
  http_->ProtocolVersion = options_.Http10 ? pv1_0 : pv1_1;
  // A challenge that is answered is sent again within the same call, once:
  // the same credentials again would only be refused again.
  http_->HTTPOptions.insert(hoInProcessAuth);
  http_->AuthRetries = 1;

  cookies_ = std::make_unique<TIdCookieManager>(nullptr);
  if (!options_.CookieJar.empty()) LoadCookieJar(options_.CookieJar, *cookies_->CookieStore);
  http_->SetCookieManager(cookies_.get());

  ConfigureRoute();
  ConfigureRequest();
  ConfigureMessages();
}

void TPixgetSession::TState::ConfigureSecurity() {
  TIdSSLOptions& ssl = io_handler_->SSLOptions;
  ssl.CAFile = options_.CAFile;
  ssl.CAPath = options_.CAPath;
  ssl.CertFile = options_.CertFile;
  ssl.KeyFile = options_.KeyFile;
  ssl.VerifyPeer = !options_.Insecure;
  if (options_.Insecure)
    WriteAll(console_.ErrFd, std::string("pixget: ") + IdText(TIdMsg::PixgetInsecureWarning) + "\n");
}

void TPixgetSession::TState::ConfigureRoute() {
  io_handler_->IPVersion = options_.IPVersion;
  for (const TPixgetResolve& entry : options_.Resolve)
    io_handler_->HostAddresses.Add(entry.Host, entry.Port, entry.Addresses);
  if (options_.HttpProxy) {
    TIdProxyConnectionInfo& proxy = http_->ProxyParams();
    proxy.SetProxyServer(options_.HttpProxy->Host);
    proxy.SetProxyPort(options_.HttpProxy->Port);
    if (options_.ProxyLogin) {
      proxy.ProxyUsername = options_.ProxyLogin->User;
      proxy.ProxyPassword = options_.ProxyLogin->Password;
      // Proxies are given their credentials at once, as users of proxies
      // expect; there is nothing to keep from a proxy that carries every
      // request anyway. Digest waits for the proxy's nonce.
      proxy.BasicAuthentication = options_.ProxyAuth == auBasic;
    }
  }
  if (options_.Socks != svNoSocks) {
    TIdSocksInfo& socks = *io_handler_->SocksInfo();
    socks.Version = options_.Socks;
    socks.Host = options_.SocksServer.Host;
    socks.Port = options_.SocksServer.Port;
    if (options_.SocksLogin) {
      socks.Username = options_.SocksLogin->User;
      socks.Password = options_.SocksLogin->Password;
      socks.Authentication = saUsernamePassword;
    }
  }
}

void TPixgetSession::TState::ConfigureRequest() {
  TIdHTTPRequest& request = *http_->Request();
  request.UserAgent = std::string("pixget/") + PIXFETCH_VERSION;
  request.Accept = "*/*";
  // The record's default type describes a body; a request without one
  // carries no type.
  request.ContentType = request_body_ ? kFormType : "";
  for (const TPixgetHeader& header : options_.Headers) ApplyHeader(request, header);
}

void TPixgetSession::TState::OpenRequestBody() {
  if (options_.DataText) {
    request_body_ = std::make_unique<TStringStream>(*options_.DataText);
  } else if (options_.DataFile && *options_.DataFile == "-") {
    request_body_ = std::make_unique<TStringStream>(ReadAllFrom(STDIN_FILENO, "standard input"));
  } else if (options_.DataFile) {
    // Sent straight from the file, which is read once per request.
    request_body_ = std::make_unique<TFileStream>(*options_.DataFile, fmOpenRead);
  }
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
  const bool body_on_terminal = !options_.RemoteName && (options_.OutputFile.empty() || options_.OutputFile == "-") &&
                                ::isatty(console_.OutFd) == 1;
  return !options_.Verbose && !body_on_terminal && ::isatty(console_.ErrFd) == 1;
}

void TPixgetSession::TState::ConfigureMessages() {
  // The client hands the scheme the credentials it holds for this very
  // origin, and none elsewhere: those are the ones to use, and without them
  // there is nothing to answer.
  http_->OnAuthorization = [](TObject*, TIdAuthentication* AAuthentication, bool& Handled) {
    Handled = !AAuthentication->LoginName().empty();
  };
  ConfigureSchemes();
  http_->OnRedirect = [this](TObject*, std::string& ADest, int&, bool&, TIdHTTPMethod&) {
    if (trace_) trace_->Note("Redirect to " + ADest);
  };
  if (progress_) {
    http_->OnWorkBegin = [this](TObject*, TWorkMode AMode, int64_t) {
      if (AMode == wmReceive) progress_->SectionBegins(http_->Reply()->StatusCode() / 100 == 2, AnnouncedLength());
    };
    http_->OnWork = [this](TObject*, TWorkMode AMode, int64_t ACount) {
      if (AMode == wmReceive) progress_->SectionAt(ACount);
    };
    http_->OnWorkEnd = [this](TObject*, TWorkMode AMode) {
      if (AMode == wmReceive) progress_->SectionEnds();
    };
  }
  if (!trace_) return;
  auto note = [this](TObject*, TIdStatus, const std::string& AText) { trace_->Note(AText); };
  http_->OnStatus = note;
  io_handler_->OnStatus = note;
  intercept_ = std::make_unique<TIdConnectionIntercept>(nullptr);
  intercept_->OnConnect = [this](TObject*) { trace_->Restart(); };
  intercept_->OnSend = [this](TObject*, TMemoryStream& ABytes) {
    trace_->Sent(std::string_view(static_cast<const char*>(ABytes.Memory()), static_cast<size_t>(ABytes.Size())));
  };
  intercept_->OnReceive = [this](TObject*, TMemoryStream& ABytes) {
    trace_->Received(std::string_view(static_cast<const char*>(ABytes.Memory()), static_cast<size_t>(ABytes.Size())));
  };
  http_->SetIntercept(intercept_.get());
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

void TPixgetSession::TState::ConfigureSchemes() {
  http_->OnSelectAuthorization = [accept = AcceptedSchemes(options_.ServerAuth)](
                                     TObject*, TIdAuthenticationClass& AClass, TIdHeaderList* AChallenges) {
    AClass = StrongestAuthScheme(*AChallenges, accept);
  };
  if (!options_.ProxyLogin || options_.ProxyAuth == auBasic) return;
  http_->OnSelectProxyAuthorization = [accept = AcceptedSchemes(options_.ProxyAuth)](
                                          TObject*, TIdAuthenticationClass& AClass, TIdHeaderList* AChallenges) {
    AClass = StrongestAuthScheme(*AChallenges, accept);
  };
  // The client takes the proxy password away with every challenge; it is
  // the one the user gave.
  http_->OnProxyAuthorization = [this](TObject*, TIdAuthentication* AAuthentication, bool& Handled) {
    AAuthentication->SetLoginName(options_.ProxyLogin->User);
    AAuthentication->SetLoginPassword(options_.ProxyLogin->Password);
    Handled = true;
  };
}

// The length the answer announces for its body; negative when it does not.
int64_t TPixgetSession::TState::AnnouncedLength() const {
  const TIdHTTPResponse& reply = *http_->Reply();
  if (Pos("CHUNKED", UpperCase(reply.HeaderLines.FieldValues("Transfer-Encoding"))) > 0) return -1;
  return reply.ContentLengthKnown ? reply.ContentLength() : -1;
}

// ---------------------------------------------------------------------------
// Fetching
// ---------------------------------------------------------------------------

// The client tells its limit in requests; the user gave it in redirects.
void TPixgetSession::TState::RaiseRedirectLimitInOwnWords(const EIdHTTPProtocolException& AError) const {
  const bool limit = options_.FollowRedirects && AError.ReplyCode / 100 == 3 && AError.Message() != http_->StatusLine();
  if (!limit) return;
  throw EIdHTTPProtocolException(
      AError.ReplyCode, Format(IdText(TIdMsg::PixgetRedirectLimit), {options_.MaxRedirects, http_->StatusLine()}),
      AError.ErrorBody);
}

std::string TPixgetSession::TState::AnswerHead() const {
  const TIdHTTPResponse& reply = *http_->Reply();
  std::string head = reply.StatusLine() + "\r\n";
  for (int i = 0; i < reply.HeaderLines.Count(); ++i) head += reply.HeaderLines[i] + "\r\n";
  return head + "\r\n";
}

void TPixgetSession::TState::Run() {
  std::exception_ptr failure;
  try {
    FetchAll();
  } catch (...) {
    failure = std::current_exception();
  }
  // The cookies of the URLs that did get through are kept in any case.
  if (!options_.CookieJar.empty()) {
    try {
      SaveCookieJar(options_.CookieJar, *cookies_->CookieStore);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TPixgetSession::TState::FetchAll() {
  if (options_.RemoteName) {
    // Every name is checked before the first request goes out.
    std::vector<std::string> names;
    for (const std::string& url : options_.Urls) names.push_back(RemoteFileName(url));
    for (size_t i = 0; i < names.size(); ++i) {
      TPixgetOutputFile file(names[i]);
      Fetch(options_.Urls[i], file.Stream());
      file.Commit();
    }
  } else if (!options_.OutputFile.empty() && options_.OutputFile != "-") {
    TPixgetOutputFile file(options_.OutputFile);
    for (const std::string& url : options_.Urls) Fetch(url, file.Stream());
    file.Commit();
  } else {
    // Standard output may be a file opened for appending: it is only ever
    // written to, never resized.
    TPixgetFdStream out(console_.OutFd, "standard output", fkSequential);
    for (const std::string& url : options_.Urls) Fetch(url, out);
  }
}

void TPixgetSession::TState::Fetch(const std::string& AUrl, TStream& AOutput) {
  if (trace_) trace_->Note(std::string(PixgetMethodName(options_.Method)) + " " + AUrl);

  // The credentials go with every call: the client binds them to the
  // call's first origin and takes them back at its end.
  TIdHTTPRequest& request = *http_->Request();
  if (options_.ServerLogin) {
    request.Username = options_.ServerLogin->User;
    request.Password = options_.ServerLogin->Password;
    request.BasicAuthentication = options_.BasicAtOnce;
  }

  TPixgetIncludeStream include(AOutput, [this] { return AnswerHead(); });
  TStream* target = options_.Include ? static_cast<TStream*>(&include) : &AOutput;
  try {
    http_->ExecuteRequest(options_.Method, AUrl, request_body_.get(), target);
  } catch (const EIdHTTPProtocolException& e) {
    if (progress_) progress_->Abandoned();
    // The head of an error answer is shown with -i, unless -f asks for
    // nothing at all.
    if (options_.Include && !options_.Fail) include.WriteHead();
    RaiseRedirectLimitInOwnWords(e);
    throw;
  } catch (...) {
    if (progress_) progress_->Abandoned();
    throw;
  }
  if (options_.Include) include.WriteHead();
  if (progress_) progress_->Completed();
  WarnIfLeftCoded();
}

// The body went out as sent: the user asked for it decoded.
void TPixgetSession::TState::WarnIfLeftCoded() const {
  const std::string& codings = http_->Reply()->UndecodedCodings();
  if (!options_.Compressed || codings.empty()) return;
  WriteAll(console_.ErrFd, "pixget: " + Format(IdText(TIdMsg::HTTPDecodingLeftAsSent), {codings}) + "\n");
}

// ---------------------------------------------------------------------------
// TPixgetSession
// ---------------------------------------------------------------------------

TPixgetSession::TPixgetSession(const TPixgetOptions& AOptions, TPixgetConsole AConsole)
    : state_(std::make_unique<TState>(AOptions, AConsole)) {}

TPixgetSession::~TPixgetSession() = default;

void TPixgetSession::Run() { state_->Run(); }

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
