#include "http/IdHTTP.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "connection/IdResourceStrings.h"
#include "http/IdSSLIOHandlerSocket.h"
#include "text/IdGlobal.h"

const char* const ProtocolVersionString[2] = {"1.0", "1.1"};

namespace {

// Request-line texts, indexed by TIdHTTPMethod. rmReserved has none.
const char* const kMethodText[] = {"HEAD ", "GET ", "POST ", "OPTIONS ", "TRACE ", "PUT ", "", "CONNECT "};

// Time-outs used while an unwanted body is drained or an error body is read.
constexpr int kDiscardTimeout = 4000;
constexpr int kErrorBodyTimeout = 2000;

// How often one authorization hook may ask the scheme for its next step.
constexpr int kMaxAuthSteps = 16;

bool NeedsVersion11(TIdHTTPMethod AMethod) {
  return AMethod == rmOptions || AMethod == rmTrace || AMethod == rmPut || AMethod == rmReserved;
}

bool HasBody(TIdHTTPMethod AMethod) { return AMethod == rmPost || AMethod == rmPut; }

bool HasLineBreakOrNul(std::string_view AText) {
  return AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Spaces and control characters cannot stand in a request target; they are
// sent percent-encoded. Everything else goes as the caller wrote it.
std::string EncodeTarget(std::string_view ATarget) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(ATarget.size());
  for (char c : ATarget) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// A printable excerpt of peer text for an error message.
std::string Excerpt(std::string_view AText) {
  std::string out;
  for (char c : AText.substr(0, 40)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return out;
}

bool ContainsText(std::string_view AText, std::string_view ASub) {
  return Pos(UpperCase(ASub), UpperCase(AText)) > 0;
}

// Gives a variable another value for the lifetime of the guard: the read
// time-out of a connection, the body stream of a response.
template <class T>
class TValueScope {
public:
  TValueScope(T& AVariable, T AValue) : variable_(AVariable), saved_(AVariable) { variable_ = AValue; }
  ~TValueScope() { variable_ = saved_; }
  TValueScope(const TValueScope&) = delete;
  TValueScope& operator=(const TValueScope&) = delete;

private:
  T& variable_;
  T saved_;
};

// Status code from a status line: the decimal number after the first word.
int ParseStatusCode(std::string AStatusLine) {
  TakeToken(AStatusLine, " ");
  std::string rest = Trim(AStatusLine);
  const std::string code = TakeToken(rest, " ", false);
  if (code.empty() || code.size() > 9) return -1;
  int value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records and the exchange
// ---------------------------------------------------------------------------

TIdHTTPRequest::TIdHTTPRequest(TIdCustomHTTP* AHTTP) : Client(AHTTP) { Route = rkDirect; }

TIdHTTPResponse::TIdHTTPResponse(TIdCustomHTTP* AHTTP) : Client(AHTTP) {}

int TIdHTTPResponse::StatusCode() {
  status_code_ = ParseStatusCode(StatusLine);
  return status_code_;
}

bool TIdHTTPResponse::PersistentConnection() {
  const std::string version = Copy(StatusLine, 6, 3);
  if (SameText(version, "1.0"))
    ServerVersion = pv1_0;
  else if (SameText(version, "1.1"))
    ServerVersion = pv1_1;

  Client->DetectDisconnect(false, false);
  bool result = Client->IsConnected();
  if (result) {
    // The rules of the version we spoke decide, not the server's version: a
    // server that has closed after its answer is caught by the probe above
    // and by the one before the next request.
    if (Client->ProtocolVersion == pv1_0)
      result = SameText(Trim(Connection), "KEEP-ALIVE") || SameText(Trim(ProxyConnection), "KEEP-ALIVE");
    else
      result = !SameText(Trim(Connection), "CLOSE") && !SameText(Trim(ProxyConnection), "CLOSE");
  }
  persistent_connection_ = result;
  return result;
}

TIdHTTPProtocol::TIdHTTPProtocol(TIdCustomHTTP* AHTTP)
    : client_(AHTTP),
      request_(std::make_unique<TIdHTTPRequest>(AHTTP)),
      response_(std::make_unique<TIdHTTPResponse>(AHTTP)) {}

TIdHTTPProtocol::~TIdHTTPProtocol() {
  request_.reset();
  response_.reset();
}

void TIdHTTPProtocol::SendRequest(TIdURI* AURI) {
  TIdHTTPRequest& req = *request_;
  req.BuildHeaderLines();
  // Proxy credentials are for the proxy alone: a plain proxy request or the
  // CONNECT that opens a tunnel, never a request the proxy does not read.
  if (req.Verb == rmConnect || req.Route == rkProxy) client_->ProxyParams().AddProxyHeaders(req.HeaderLines);
  if (AURI != nullptr) client_->AddRequestCookies(AURI, &req);
  client_->CheckHeaderLines(req.HeaderLines);

  client_->BeginBufferedWrite(-1);
  try {
    if (req.Verb != rmReserved)
      client_->WriteLine(std::string(kMethodText[req.Verb]) + req.RequestURI + " HTTP/" +
                         ProtocolVersionString[client_->ProtocolVersion]);
    for (int i = 0; i < req.HeaderLines.Count(); ++i)
      if (!req.HeaderLines[i].empty()) client_->WriteLine(req.HeaderLines[i]);
    client_->WriteLine(std::string());
  } catch (...) {
    client_->DiscardBufferedWrite();
    client_->EndBufferedWrite();
    throw;
  }
  client_->EndBufferedWrite();
}

void TIdHTTPProtocol::ReadHeaders() {
  TIdHTTPResponse& resp = *response_;
  resp.HeaderLines.Clear();
  client_->headers_complete_ = true;
  int64_t bytes = 0;
  std::string line = client_->ReadBoundedLine(bytes);
  while (!line.empty()) {
    if (resp.HeaderLines.Count() >= TIdCustomHTTP::MaxHeaderLines)
      throw EIdHTTPMessageError(IdText(TIdMsg::HTTPHeaderTooLarge),
                                {TIdCustomHTTP::MaxHeaderLines, TIdCustomHTTP::MaxHeaderBytes});
    resp.HeaderLines.Add(line);
    try {
      line = client_->ReadBoundedLine(bytes);
    } catch (const EIdConnClosedGracefully&) {
      // The peer ended the block early; keep what came.
      client_->headers_complete_ = false;
      client_->CloseConnection();
      break;
    }
  }
  resp.ParseHeaderLines();
}

TIdHTTPNextStep TIdHTTPProtocol::InterpretResponse() {
  const int code = response_->StatusCode();
  // Only a 3xx (other than 304) redirects; a Location on any other answer
  // is kept in the record and the answer is judged by its status.
  if (code / 100 == 3 && code != 304) return InterpretRedirect(code);
  return InterpretStatus(code);
}

TIdHTTPNextStep TIdHTTPProtocol::InterpretRedirect(int ACode) {
  TIdHTTPRequest& req = *request_;
  TIdHTTPResponse& resp = *response_;
  std::string location = resp.Location;
  // A redirect without a target cannot be followed.
  if (location.empty()) RaiseStatusError();
  TIdHTTPMethod method = req.Verb;
  if (ACode == 303 && method != rmHead) method = rmGet;

  TIdHTTPNextStep step;
  if (client_->HandleRedirects && client_->HopCount < client_->RedirectMaximum) {
    if (!client_->ConfirmRedirect(location, method, client_->HopCount)) RaiseStatusError();
    step = nsFollowRedirect;
    req.RequestURI = location;
    req.Verb = method;
  } else {
    step = nsFinished;
    if (!client_->ConfirmRedirect(location, method, client_->HopCount)) RaiseStatusError();
    if (client_->HandleRedirects)
      RaiseStatusError(Format(IdText(TIdMsg::HTTPRedirectLimit), {client_->RedirectMaximum, resp.StatusLine}));
    resp.Location = location;
  }
  if (client_->IsConnected()) DiscardBody();
  return step;
}

TIdHTTPNextStep TIdHTTPProtocol::InterpretStatus(int ACode) {
  TIdHTTPRequest& req = *request_;
  TIdHTTPResponse& resp = *response_;
  bool need_auth = false;
  const bool accepted_challenge = ACode / 100 != 2;
  if (ACode == 401) {
    if (client_->AuthAttempts >= client_->AuthRetries || !client_->AuthorizeRequest(&req, &resp)) {
      if (req.AuthHandler) req.AuthHandler->Restart();
      RaiseStatusError();
    }
    need_auth = client_->HTTPOptions.count(hoInProcessAuth) > 0;
  } else if (ACode == 407) {
    TIdProxyConnectionInfo& proxy = client_->ProxyParams();
    if (client_->ProxyAuthAttempts >= client_->AuthRetries || !client_->AuthorizeProxy(&req, &resp)) {
      if (proxy.AuthHandler) proxy.AuthHandler->Restart();
      RaiseStatusError();
    }
    need_auth = client_->HTTPOptions.count(hoInProcessAuth) > 0;
  } else if (ACode / 100 != 2) {
    RaiseStatusError();
  }

  const bool connected = client_->IsConnected();
  // A challenge that the hook answered goes out again with credentials; the
  // attempt counters keep counting, so the limit holds also when the server
  // closes after every challenge.
  if (need_auth || (accepted_challenge && !connected)) {
    if (connected) DiscardBody();
    return nsRetryAuthorized;
  }
  // An answer whose header block the peer cut off is no answer to deliver.
  if (!connected && !client_->headers_complete_) return nsUndefined;
  // The body goes to the caller. What the peer already sent is read even
  // when it has closed the connection since.
  client_->ReadBody(&resp);
  return nsFinished;
}

void TIdHTTPProtocol::RaiseStatusError() { RaiseStatusError(response_->StatusLine); }

void TIdHTTPProtocol::RaiseStatusError(const std::string& AMessage) {
  TIdHTTPResponse& resp = *response_;
  std::string body;
  {
    TValueScope<int32_t> timeout(client_->ReadTimeout, kErrorBodyTimeout);
    TStringStream sink;
    TValueScope<TStream*> swap(resp.BodyStream, &sink);
    try {
      client_->ReadBodyBounded(&resp, TIdCustomHTTP::MaxErrorBodySize);
    } catch (const EIdHTTPMessageError&) {
      // A body cut short or malformed: report the status with what arrived.
      client_->message_complete_ = false;
    }
    body = sink.DataString();
  }
  throw EIdHTTPProtocolException::CreateWithBody(resp.StatusCode(), AMessage, std::move(body));
}

void TIdHTTPProtocol::DiscardBody() {
  TValueScope<int32_t> timeout(client_->ReadTimeout, kDiscardTimeout);
  TStringStream sink;
  TValueScope<TStream*> swap(response_->BodyStream, &sink);
  try {
    client_->ReadBodyBounded(response_.get(), TIdCustomHTTP::MaxErrorBodySize);
  } catch (const Exception&) {
    // Nobody wants this body; a failure only means the connection is not
    // reused.
    client_->message_complete_ = false;
  }
}

// ---------------------------------------------------------------------------
// The component
// ---------------------------------------------------------------------------

struct TIdCustomHTTP::TCredentials {
  std::string Username;
  std::string Password;
  bool BasicAuthentication = false;
  std::unique_ptr<TIdAuthentication> AuthHandler;
};

TIdCustomHTTP::TIdCustomHTTP(TComponent* AOwner) : TIdTCPClient(AOwner) {
  target_uri_ = std::make_unique<TIdURI>();
  AssignPort(80);
  exchange_ = std::make_unique<TIdHTTPProtocol>(this);
  proxy_params_ = std::make_unique<TIdProxyConnectionInfo>();
}

TIdCustomHTTP::~TIdCustomHTTP() {
  SetCookieManager(nullptr);
  exchange_.reset();
  stashed_.reset();
  target_uri_.reset();
  proxy_params_.reset();
}

void TIdCustomHTTP::GetToStream(const std::string& AURL, TStream* AResponseContent) {
  ExecuteRequest(rmGet, AURL, nullptr, AResponseContent);
}

void TIdCustomHTTP::ExecuteRequest(TIdHTTPMethod AMethod, const std::string& AURL, TStream* ASource,
                                   TStream* AResponseContent) {
  const int64_t start_pos = AResponseContent != nullptr ? AResponseContent->Position() : 0;
  AuthAttempts = 0;
  ProxyAuthAttempts = 0;
  TIdHTTPRequest* req = Request();
  TIdHTTPResponse* resp = Reply();
  req->RequestURI = AURL;
  req->Verb = AMethod;
  req->BodySource = ASource;
  resp->BodyStream = AResponseContent;
  first_pass_ = true;

  // However the call ends, even by an error from the last close, the hop
  // count starts again and the call's own credentials come back.
  struct TCallEnd {
    TIdCustomHTTP& http;
    ~TCallEnd() {
      http.HopCount = 0;
      http.RestoreCallCredentials();
    }
  } call_end{*this};

  auto drop_earlier_passes = [&] {
    if (AResponseContent == nullptr) return;
    AResponseContent->SetPosition(start_pos);
    AResponseContent->SetSize(start_pos);
  };

  try {
    for (bool done = false; !done;) {
      ++HopCount;
      ComposeRequest(req);
      EstablishConnection(req, resp);
      message_complete_ = false;
      ReadStatusAndHeaders(exchange_.get(), false);
      switch (exchange_->InterpretResponse()) {
        case nsFollowRedirect:
          drop_earlier_passes();
          AuthAttempts = 0;
          ProxyAuthAttempts = 0;
          break;
        case nsFinished:
          done = true;
          break;
        case nsUndefined:
          throw EIdException(IdText(TIdMsg::HTTPUndefinedSituation));
        case nsReadAndRetry:
          ReadBody(resp);
          drop_earlier_passes();
          AuthAttempts = 0;
          ProxyAuthAttempts = 0;
          break;
        case nsRetryAuthorized:
          // Again to the current target, which after a redirect is not the
          // URL the call began with.
          --HopCount;
          req->RequestURI = TargetURI().FullText();
          break;
      }
    }
  } catch (...) {
    // After an error nothing is known about the state of the stream.
    try {
      CloseConnection();
    } catch (...) {
    }
    throw;
  }
  if (!resp->PersistentConnection() || !CanReuseConnection()) CloseConnection();
}

void TIdCustomHTTP::ReadStatusAndHeaders(TIdHTTPProtocol* AExchange, bool ATunnel) {
  TIdHTTPResponse* resp = AExchange->ResponseInfo();
  for (int interim = 0;; ++interim) {
    if (interim > MaxInterimResponses)
      throw EIdHTTPMessageError(IdText(TIdMsg::HTTPTooManyInterim), {MaxInterimResponses});
    resp->StatusLine = ReadLine();
    // A proxy that answers a CONNECT with an empty line has said nothing
    // more to wait for.
    if (ATunnel && resp->StatusLine.empty()) return;
    AExchange->ReadHeaders();
    // Cookies in a proxy's answer are not the origin's.
    if (!ATunnel) StoreResponseCookies(AExchange->RequestInfo(), resp);
    if (resp->StatusCode() != 100) break;
  }
}

std::string TIdCustomHTTP::ReadBoundedLine(int64_t& VBytes) {
  std::string line = ReadLine();
  VBytes += static_cast<int64_t>(line.size()) + 2;
  if (VBytes > MaxHeaderBytes)
    throw EIdHTTPMessageError(IdText(TIdMsg::HTTPHeaderTooLarge), {MaxHeaderLines, MaxHeaderBytes});
  return line;
}

// ---------------------------------------------------------------------------
// Composition
// ---------------------------------------------------------------------------

std::string TIdCustomHTTP::OriginOf(const TIdURI& AURI) const {
  return LowerCase(AURI.Scheme) + "://" + LowerCase(AURI.HostName) + ":" + AURI.PortText;
}

void TIdCustomHTTP::ComposeRequest(TIdHTTPRequest* ARequest) {
  const TIdURI next(ARequest->RequestURI);
  MergeIntoTarget(next);
  TakeCredentials(ARequest, next);
  TIdURI& target = TargetURI();
  target.UserId = ARequest->Username;
  target.UserPassword = ARequest->Password;

  std::string request_target = target.Directory + target.Resource + target.Query;
  if (ARequest->Verb == rmOptions && next.Resource == "*") request_target = "*";
  if (HasLineBreakOrNul(target.HostName))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {"host"});
  if (HasLineBreakOrNul(request_target))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {"target"});
  ARequest->RequestURI = EncodeTarget(request_target);

  if (NeedsVersion11(ARequest->Verb) && ProtocolVersion != pv1_1)
    throw EIdException(IdText(TIdMsg::HTTPMethodRequiresVersion));
  if (ARequest->Verb == rmReserved) throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPMethodWithoutRequestLine));

  ARequest->SetContentLength(HasBody(ARequest->Verb) ? BodyLength(ARequest->BodySource) : -1);

  if (target.PortText != "80")
    ARequest->Host = target.HostName + ":" + target.PortText;
  else
    ARequest->Host = target.HostName;
}

int32_t TIdCustomHTTP::BodyLength(TStream* ASource) {
  if (ASource == nullptr) return 0;
  const int64_t size = ASource->Size();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (size > kMax) throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPBodyTooLarge), {size, kMax});
  return static_cast<int32_t>(size);
}

// A relative URL resolves against the current target and continues in its
// scheme, host and port.
void TIdCustomHTTP::MergeIntoTarget(const TIdURI& ANext) {
  TIdURI& target = TargetURI();
  target.Directory = MergePath(target.Directory, ANext.Directory, "/");
  target.Resource = ANext.Resource;
  target.Query = ANext.Query;
  if (!ANext.HostName.empty()) target.HostName = ANext.HostName;
  if (!ANext.Scheme.empty())
    target.Scheme = ANext.Scheme;
  else if (target.Scheme.empty())
    target.Scheme = "http";
  if (!ANext.PortText.empty())
    target.PortText = ANext.PortText;
  else if (SameText(ANext.Scheme, "http"))
    target.PortText = "80";
  else if (SameText(ANext.Scheme, "https"))
    target.PortText = "443";
  else if (target.PortText.empty())
    throw EIdUnknownProtocol(std::string());
}

void TIdCustomHTTP::TakeCredentials(TIdHTTPRequest* ARequest, const TIdURI& ANext) {
  const bool from_url = !ANext.UserId.empty();
  const bool redirected = !first_pass_;
  // Credentials in the caller's URL become the call's own, bound to that
  // URL's origin.
  if (from_url && !redirected) UseUrlCredentials(ARequest, ANext, true);
  BindCredentialsToTarget();
  // Credentials in a redirect target are for that target only; at the
  // call's own origin they replace the call's credentials.
  if (from_url && redirected) UseUrlCredentials(ARequest, ANext, stashed_ == nullptr);
}

void TIdCustomHTTP::UseUrlCredentials(TIdHTTPRequest* ARequest, const TIdURI& AURL, bool ABindToOrigin) {
  const std::string origin = OriginOf(TargetURI());
  // A scheme object made for other credentials goes.
  if (ARequest->Username != AURL.UserId || ARequest->Password != AURL.UserPassword ||
      (ABindToOrigin && url_credential_origin_ != origin))
    ARequest->AuthHandler.reset();
  ARequest->Username = AURL.UserId;
  ARequest->Password = AURL.UserPassword;
  if (!ABindToOrigin) return;
  url_credential_origin_ = origin;
  url_username_ = AURL.UserId;
  url_password_ = AURL.UserPassword;
}

// Credentials belong to one origin (scheme, host, port): the origin of the
// URL they came in, or else the first target of the call. While a redirect
// leads elsewhere they are put aside, so that no other origin sees them;
// whatever the application gives for a foreign origin lives only while the
// call stays there.
void TIdCustomHTTP::BindCredentialsToTarget() {
  TIdHTTPRequest* req = Request();
  const std::string origin = OriginOf(TargetURI());
  if (first_pass_) {
    first_pass_ = false;
    const bool from_url = !url_credential_origin_.empty() && !req->Username.empty() &&
                          req->Username == url_username_ && req->Password == url_password_;
    credential_origin_ = from_url ? url_credential_origin_ : origin;
  }
  if (origin == credential_origin_) {
    RestoreCallCredentials();
    return;
  }
  if (stashed_ == nullptr) {
    stashed_ = std::make_unique<TCredentials>();
    stashed_->Username = std::exchange(req->Username, std::string());
    stashed_->Password = std::exchange(req->Password, std::string());
    stashed_->BasicAuthentication = std::exchange(req->BasicAuthentication, false);
    stashed_->AuthHandler = std::move(req->AuthHandler);
  } else if (origin != foreign_origin_) {
    req->Username.clear();
    req->Password.clear();
    req->BasicAuthentication = false;
    req->AuthHandler.reset();
  }
  foreign_origin_ = origin;
}

void TIdCustomHTTP::RestoreCallCredentials() {
  if (stashed_ == nullptr) return;
  TIdHTTPRequest* req = Request();
  req->Username = std::move(stashed_->Username);
  req->Password = std::move(stashed_->Password);
  req->BasicAuthentication = stashed_->BasicAuthentication;
  req->AuthHandler = std::move(stashed_->AuthHandler);
  stashed_.reset();
  foreign_origin_.clear();
}

void TIdCustomHTTP::CheckRequestText(TIdHTTPRequest* ARequest) {
  if (HasLineBreakOrNul(ARequest->Username) || HasLineBreakOrNul(ARequest->Password))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {"credentials"});
  const TIdProxyConnectionInfo& proxy = ProxyParams();
  if ((ARequest->Route == rkProxy || ARequest->Route == rkSecureTunnel) &&
      (HasLineBreakOrNul(proxy.ProxyUsername) || HasLineBreakOrNul(proxy.ProxyPassword)))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {"proxy credentials"});
  // The header list splits a stored value at its line breaks, so the values
  // are checked before they become lines.
  const std::pair<const char*, const std::string*> fields[] = {
      {"Connection", &ARequest->Connection},         {"Content-Version", &ARequest->ContentVersion},
      {"Content-Encoding", &ARequest->ContentEncoding}, {"Content-Language", &ARequest->ContentLanguage},
      {"Content-Type", &ARequest->ContentType},     {"Cache-control", &ARequest->CacheControl},
      {"Pragma", &ARequest->Pragma},                {"Proxy-Connection", &ARequest->ProxyConnection},
      {"Host", &ARequest->Host},                    {"Accept", &ARequest->Accept},
      {"Accept-Charset", &ARequest->AcceptCharSet}, {"Accept-Encoding", &ARequest->AcceptEncoding},
      {"Accept-Language", &ARequest->AcceptLanguage}, {"From", &ARequest->From},
      {"Referer", &ARequest->Referer},              {"User-Agent", &ARequest->UserAgent},
  };
  for (const auto& [name, value] : fields)
    if (HasLineBreakOrNul(*value))
      throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {std::string("header field \"") + name + "\""});
  CheckHeaderLines(ARequest->CustomHeaders());
}

void TIdCustomHTTP::CheckHeaderLines(const TIdHeaderList& ALines) {
  for (int i = 0; i < ALines.Count(); ++i) {
    const std::string& line = ALines[i];
    if (!HasLineBreakOrNul(line)) continue;
    const size_t colon = line.find(':');
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText),
                                {"header field \"" + Excerpt(line.substr(0, colon)) + "\""});
  }
}

// ---------------------------------------------------------------------------
// Routes and the connection
// ---------------------------------------------------------------------------

TIdSSLIOHandlerSocket* TIdCustomHTTP::SecureHandler() const {
  return dynamic_cast<TIdSSLIOHandlerSocket*>(IOHandler());
}

bool TIdCustomHTTP::RouteEncrypts(TIdHTTPRouteKind ARoute) const {
  const TIdSSLIOHandlerSocket* ssl = SecureHandler();
  return (ARoute == rkDirectSecure || ARoute == rkSecureTunnel) && ssl != nullptr && !ssl->PassThrough();
}

TIdHTTPRouteKind TIdCustomHTTP::SelectRoute() {
  TIdURI& target = TargetURI();
  TIdSSLIOHandlerSocket* ssl = SecureHandler();
  const bool secure_target = SameText(target.Scheme, "HTTPS");
  TIdProxyConnectionInfo& proxy = ProxyParams();
  if (!proxy.ProxyServer().empty()) {
    if ((!SameText(Host(), proxy.ProxyServer()) || Port() != proxy.ProxyPort()) && IsConnected()) CloseConnection();
    // The origin's host and port stay in the target.
    TIdTCPClient::AssignHost(proxy.ProxyServer());
    TIdTCPClient::AssignPort(proxy.ProxyPort());
    if (secure_target) {
      // A handler of another kind could never encrypt the tunnel. With none
      // assigned the default one is made at connect, and the switch to
      // encryption after the CONNECT finds it is not a secure one.
      if (IOHandler() != nullptr && ssl == nullptr) throw EIdIOHandlerPropInvalid(IdText(TIdMsg::IOHandlerPropInvalid));
      if (ssl != nullptr) ssl->SetPassThrough(true);
      return rkSecureTunnel;
    }
    if (ssl != nullptr) ssl->SetPassThrough(true);
    return rkProxy;
  }

  const int port = StrToInt(target.PortText);
  if (!SameText(Host(), target.HostName) || Port() != port) {
    if (IsConnected()) CloseConnection();
    AssignHost(target.HostName);
    AssignPort(port);
  }
  if (secure_target) {
    if (ssl == nullptr) throw EIdIOHandlerPropInvalid(IdText(TIdMsg::IOHandlerPropInvalid));
    ssl->SetPassThrough(false);
    return rkDirectSecure;
  }
  if (ssl != nullptr) ssl->SetPassThrough(true);
  return rkDirect;
}

std::string TIdCustomHTTP::RouteKey(TIdHTTPRouteKind ARoute) {
  static const char* const kRouteName[] = {"direct", "secure", "proxy", "tunnel"};
  std::string key = std::string(kRouteName[ARoute]) + " " + LowerCase(Host()) + ":" + IntToStr(Port());
  if (ARoute == rkSecureTunnel) key += " " + LowerCase(TargetURI().HostName) + ":" + TargetURI().PortText;
  return key;
}

bool TIdCustomHTTP::CanReuseConnection() { return message_complete_ && !force_close_; }

void TIdCustomHTTP::EstablishConnection(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse) {
  const TIdHTTPRouteKind route = SelectRoute();
  ARequest->Route = route;
  if (route == rkProxy) ARequest->RequestURI = EncodeTarget(TargetURI().FullText());
  switch (route) {
    case rkDirect:
      if (ProtocolVersion == pv1_0 && ARequest->Connection.empty()) ARequest->Connection = "keep-alive";
      break;
    case rkDirectSecure:
    case rkSecureTunnel:
      ARequest->Connection.clear();
      break;
    case rkProxy:
      if (ProtocolVersion == pv1_0 && ARequest->Connection.empty()) ARequest->ProxyConnection = "keep-alive";
      break;
  }
  CheckRequestText(ARequest);

  // An open connection serves only the route and endpoint it was made for.
  const std::string key = RouteKey(route);
  if (key != connection_key_ && IsConnected()) CloseConnection();
  if (route != rkSecureTunnel) {
    EnsureConnected(AResponse);
  } else if (key != connection_key_ || !KeepReusableConnection(AResponse)) {
    CloseConnection();
    OpenTunnel(ARequest);
  }
  connection_key_ = key;

  exchange_->SendRequest(&TargetURI());
  last_sent_verb_ = ARequest->Verb;
  if (HasBody(ARequest->Verb) && ARequest->BodySource != nullptr) SendStream(*ARequest->BodySource, true, false, 0);
}

bool TIdCustomHTTP::KeepReusableConnection(TIdHTTPResponse* AResponse) {
  if (!AResponse->PersistentConnection() || !CanReuseConnection()) CloseConnection();
  PollForClose(false);
  // Bytes that nobody asked for mean the stream is out of step.
  if (IsConnected() && InBuffer().Size() > 0) CloseConnection();
  return IsConnected();
}

void TIdCustomHTTP::EnsureConnected(TIdHTTPResponse* AResponse) {
  if (KeepReusableConnection(AResponse)) return;
  connection_key_.clear();
  force_close_ = false;
  try {
    OpenConnection(ReadTimeout);
  } catch (const EIdSSLProtocolReplyError&) {
    CloseConnection();
    throw;
  }
}

void TIdCustomHTTP::OpenTunnel(TIdHTTPRequest* ARequest) {
  TIdURI& target = TargetURI();
  TIdHTTPProtocol tunnel(this);
  TIdHTTPRequest* treq = tunnel.RequestInfo();
  TIdHTTPResponse* tresp = tunnel.ResponseInfo();
  treq->UserAgent = ARequest->UserAgent;
  treq->Host = ARequest->Host;
  // A CONNECT carries no body, so nothing of the real request's body.
  treq->ContentType.clear();
  treq->SetContentLength(-1);
  treq->Pragma = "no-cache";
  treq->RequestURI = target.HostName + ":" + target.PortText;
  treq->Verb = rmConnect;
  treq->ProxyConnection = "keep-alive";
  treq->Route = rkSecureTunnel;
  TMemoryStream body;
  tresp->BodyStream = &body;

  for (int attempt = 1;; ++attempt) {
    connection_key_.clear();
    EnsureConnected(tresp);
    tunnel.SendRequest(nullptr);
    message_complete_ = false;
    ReadStatusAndHeaders(&tunnel, true);
    // No status is no tunnel; there is no header block or body to read.
    if (tresp->StatusLine.empty()) throw EIdHTTPProtocolException::CreateWithBody(-1, std::string(), std::string());
    const int code = tresp->StatusCode();
    if (code / 100 == 2) {
      // A proxy that closed the connection with its answer left no tunnel.
      if (!IsConnected()) throw EIdConnClosedGracefully(IdText(TIdMsg::ConnectionClosedGracefully));
      message_complete_ = true;
      CheckedCast<TIdSSLIOHandlerSocket>(IOHandler())->SetPassThrough(false);
      return;
    }
    if (code != 407) tunnel.RaiseStatusError();
    TIdProxyConnectionInfo& proxy = ProxyParams();
    if (ProxyAuthAttempts >= AuthRetries || !AuthorizeProxy(treq, tresp)) {
      if (proxy.AuthHandler) proxy.AuthHandler->Restart();
      tunnel.RaiseStatusError();
    }
    if (attempt >= MaxTunnelAttempts)
      tunnel.RaiseStatusError(Format(IdText(TIdMsg::HTTPTunnelAttempts), {MaxTunnelAttempts, tresp->StatusLine}));
    if (IsConnected()) tunnel.DiscardBody();
  }
}

// ---------------------------------------------------------------------------
// Bodies
// ---------------------------------------------------------------------------

void TIdCustomHTTP::ReadBody(TIdHTTPResponse* AResponse) { ReadBodyBounded(AResponse, -1); }

bool TIdCustomHTTP::IsBodiless(TIdHTTPResponse* AResponse) const {
  const int code = AResponse->LastStatusCode();
  if (code / 100 == 1 || code == 204 || code == 304) return true;
  return AResponse == Reply() && last_sent_verb_ == rmHead;
}

bool TIdCustomHTTP::ReadBodyBounded(TIdHTTPResponse* AResponse, int64_t ALimit) {
  message_complete_ = false;
  AResponse->StatusCode();
  const bool chunked = ContainsText(AResponse->HeaderLines.FieldValues("Transfer-Encoding"), "chunked");
  const bool empty = IsBodiless(AResponse) ||
                     (!chunked && AResponse->ContentLengthKnown && AResponse->ContentLength() <= 0);
  if (empty) {
    message_complete_ = true;
    return true;
  }
  TStream* stream = AResponse->BodyStream;
  // Without a stream the body stays on the connection, which then cannot
  // carry another message.
  if (stream == nullptr) return false;

  int64_t limit = ALimit;
  bool complete;
  if (chunked) {
    // A length beside chunked coding is ignored; such an answer is not
    // trusted for another message.
    if (AResponse->ContentLengthKnown) force_close_ = true;
    complete = ReceiveChunked(stream, limit);
  } else if (AResponse->ContentLength() > 0) {
    complete = ReceiveCounted(stream, AResponse->ContentLength(), limit);
  } else {
    force_close_ = true;
    complete = ReceiveUntilClose(stream, limit);
  }
  message_complete_ = complete;
  return complete;
}

// Reads up to AWant bytes into AStream and returns how many came; fewer only
// when the peer closed first.
int64_t TIdCustomHTTP::ReceiveSlice(TStream* AStream, int64_t AWant) {
  const int64_t before = AStream->Position();
  try {
    ReceiveStream(*AStream, AWant, false);
  } catch (const EIdConnClosedGracefully&) {
    // The close cut the read short; the bytes that arrived before it wait in
    // the input buffer and are the caller's too.
    const int64_t rest = std::min(InBuffer().Size(), AWant - (AStream->Position() - before));
    if (rest > 0) ReceiveStream(*AStream, rest, false);
  }
  return AStream->Position() - before;
}

// Reads ACount bytes into AStream, at most VLimit of them when VLimit >= 0.
// False when the limit stopped it; a peer that closes early is an error.
bool TIdCustomHTTP::ReceiveCounted(TStream* AStream, int64_t ACount, int64_t& VLimit) {
  const int64_t want = VLimit >= 0 ? std::min(ACount, VLimit) : ACount;
  if (want <= 0) return false;
  // One section with the whole length, also when a close splits the read.
  TIdWorkSection work(*this, wmReceive, ACount);
  const int64_t got = ReceiveSlice(AStream, want);
  if (VLimit >= 0) VLimit -= got;
  if (got < want) throw EIdHTTPMessageError(IdText(TIdMsg::HTTPBodyTruncated), {got, ACount});
  return want == ACount;
}

bool TIdCustomHTTP::ReceiveUntilClose(TStream* AStream, int64_t& VLimit) {
  if (VLimit < 0) {
    ReceiveStream(*AStream, -1, true);
    return true;
  }
  const int64_t want = VLimit;
  if (want <= 0) return false;
  TIdWorkSection work(*this, wmReceive, 0);
  const int64_t got = ReceiveSlice(AStream, want);
  VLimit -= got;
  // Reaching the limit before the close leaves the rest unread.
  return got < want;
}

bool TIdCustomHTTP::ReceiveChunked(TStream* AStream, int64_t& VLimit) {
  ReportStatus(stText, {IdText(TIdMsg::HTTPChunkStarted)});
  for (int64_t size = ReadChunkSize(); size > 0; size = ReadChunkSize()) {
    if (!ReceiveCounted(AStream, size, VLimit)) return false;
    if (!ReadLine().empty()) throw EIdHTTPMessageError(IdText(TIdMsg::HTTPChunkLineEnd));
  }
  ReadTrailer();
  return true;
}

// The size is the hex number before ";", a blank or the line end.
int64_t TIdCustomHTTP::ReadChunkSize() {
  const std::string line = ReadLine();
  const size_t end = line.find_first_of("; \t");
  const std::string_view digits = std::string_view(line).substr(0, end);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 16;
  int64_t size = 0;
  bool valid = !digits.empty();
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else {
      valid = false;
      break;
    }
    if (size > kMax) {
      valid = false;
      break;
    }
    size = size * 16 + d;
  }
  if (!valid) throw EIdHTTPMessageError(IdText(TIdMsg::HTTPInvalidChunkSize), {Excerpt(line)});
  return size;
}

// Trailer fields after the last chunk are read and dropped.
void TIdCustomHTTP::ReadTrailer() {
  int64_t bytes = 0;
  for (int lines = 0; !ReadBoundedLine(bytes).empty(); ++lines)
    if (lines >= MaxHeaderLines)
      throw EIdHTTPMessageError(IdText(TIdMsg::HTTPHeaderTooLarge), {MaxHeaderLines, MaxHeaderBytes});
}

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

namespace {

// The class of the first challenge whose scheme is registered, or null.
TIdAuthenticationClass FirstKnownScheme(const TIdHeaderList& AChallenges) {
  for (int i = 0; i < AChallenges.Count(); ++i) {
    std::string line = AChallenges[i];
    if (TIdAuthenticationClass cls = FindAuthScheme(TakeToken(line, " "))) return cls;
  }
  return nullptr;
}

// The scheme that answers AChallenges: the first registered one, as the
// application's selection handler leaves it. A handler that takes the class
// away declines to authenticate.
TIdAuthenticationClass ChooseScheme(TObject* ASender, TIdHeaderList& AChallenges,
                                    const TIdOnSelectAuthorization& AOnSelect) {
  TIdAuthenticationClass cls = FirstKnownScheme(AChallenges);
  if (cls != nullptr && AOnSelect) AOnSelect(ASender, cls, &AChallenges);
  return cls;
}

// Runs the scheme's steps until it has a request to send (true) or gives
// up. AAskApplication asks the application for credentials; false when it
// declines.
template <class AskFn>
bool RunSchemeSteps(TIdAuthentication& AHandler, AskFn&& AAskApplication) {
  for (int step = 0; step < kMaxAuthSteps; ++step) {
    switch (AHandler.Proceed()) {
      case naAskApplication:
        if (!AAskApplication()) return false;
        break;
      case naSendRequest:
        return true;
      case naGiveUp:
        return false;
    }
  }
  return false;
}

}  // namespace

bool TIdCustomHTTP::AuthorizeRequest(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse) {
  ++AuthAttempts;
  const bool created = !ARequest->AuthHandler;
  if (created) {
    TIdAuthenticationClass cls = ChooseScheme(this, AResponse->WWWAuthenticate(), OnSelectAuthorization);
    if (cls == nullptr) return false;
    ARequest->AuthHandler = cls->Create();
  }
  const bool granted = OnAuthorization && AskForCredentials(ARequest, AResponse);
  // A handler that never got credentials would send empty ones with every
  // later request; it goes again.
  if (!granted && created) ARequest->AuthHandler.reset();
  return granted;
}

bool TIdCustomHTTP::AskForCredentials(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse) {
  TIdAuthentication* handler = ARequest->AuthHandler.get();
  handler->SetLoginName(ARequest->Username);
  handler->SetLoginPassword(ARequest->Password);
  handler->Settings.SetFieldValues("Authorization", handler->AuthorizationValue());
  handler->SetChallenge(AResponse->WWWAuthenticate());
  // The answer carries over from one step to the next.
  bool handled = false;
  return RunSchemeSteps(*handler, [&] {
    handler->SetLoginName(ARequest->Username);
    handler->SetLoginPassword(ARequest->Password);
    OnAuthorization(this, handler, handled);
    if (!handled) return false;
    ARequest->BasicAuthentication = true;
    ARequest->Username = handler->LoginName();
    ARequest->Password = handler->LoginPassword();
    return true;
  });
}

bool TIdCustomHTTP::AuthorizeProxy(TIdHTTPRequest* /*ARequest*/, TIdHTTPResponse* AResponse) {
  ++ProxyAuthAttempts;
  TIdProxyConnectionInfo& proxy = ProxyParams();
  const bool created = !proxy.AuthHandler;
  if (created) {
    TIdAuthenticationClass cls = ChooseScheme(this, AResponse->ProxyAuthenticate(), OnSelectProxyAuthorization);
    if (cls == nullptr) return false;
    proxy.AuthHandler = cls->Create();
  }
  // The credentials that drew this 407 are not to be sent again.
  proxy.ProxyPassword.clear();
  proxy.AuthHandler->Restart();
  const bool granted = OnProxyAuthorization && AskForProxyCredentials(AResponse);
  if (!granted && created) proxy.AuthHandler.reset();
  return granted;
}

bool TIdCustomHTTP::AskForProxyCredentials(TIdHTTPResponse* AResponse) {
  TIdProxyConnectionInfo& proxy = ProxyParams();
  TIdAuthentication* handler = proxy.AuthHandler.get();
  handler->SetLoginName(proxy.ProxyUsername);
  handler->SetLoginPassword(proxy.ProxyPassword);
  handler->SetChallenge(AResponse->ProxyAuthenticate());
  // The answer carries over from one step to the next.
  bool handled = false;
  return RunSchemeSteps(*handler, [&] {
    handler->SetLoginName(proxy.ProxyUsername);
    handler->SetLoginPassword(proxy.ProxyPassword);
    OnProxyAuthorization(this, handler, handled);
    if (!handled) return false;
    proxy.ProxyUsername = handler->LoginName();
    proxy.ProxyPassword = handler->LoginPassword();
    return true;
  });
}

bool TIdCustomHTTP::ConfirmRedirect(std::string& VLocation, TIdHTTPMethod& VMethod, int AHopCount) {
  bool handled = HandleRedirects;
  if (OnRedirect) {
    int num_redirect = AHopCount;
    OnRedirect(this, VLocation, num_redirect, handled, VMethod);
  }
  return handled;
}

// ---------------------------------------------------------------------------
// Cookies
// ---------------------------------------------------------------------------

void TIdCustomHTTP::StoreResponseCookies(TIdHTTPRequest* /*ARequest*/, TIdHTTPResponse* AResponse) {
  if (cookie_manager_ == nullptr && AllowCookies) {
    SetCookieManager(new TIdCookieManager(this));
    owns_cookie_manager_ = true;
  }
  if (cookie_manager_ == nullptr) return;
  TStringList cookies;
  AResponse->HeaderLines.CollectValues("Set-cookie", &cookies);
  for (int i = 0; i < cookies.Count(); ++i) cookie_manager_->AddSetCookie(cookies[i], TargetURI().HostName);
  cookies.Clear();
  AResponse->HeaderLines.CollectValues("Set-cookie2", &cookies);
  for (int i = 0; i < cookies.Count(); ++i) cookie_manager_->AddSetCookie2(cookies[i], TargetURI().HostName);
}

void TIdCustomHTTP::AddRequestCookies(TIdURI* AURI, TIdHTTPRequest* ARequest) {
  if (cookie_manager_ == nullptr) return;
  // Secure cookies only where the bytes really are encrypted.
  const std::string value = cookie_manager_->CookieHeaderFor(*AURI, RouteEncrypts(ARequest->Route));
  if (value.empty()) return;
  if (HasLineBreakOrNul(value))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {"header field \"Cookie\""});
  ARequest->HeaderLines.SetFieldValues("Cookie", value);
}

void TIdCustomHTTP::SetCookieManager(TIdCookieManager* AValue) {
  if (AValue == cookie_manager_) return;
  if (cookie_manager_ != nullptr) {
    TIdCookieManager* old = std::exchange(cookie_manager_, nullptr);
    if (owns_cookie_manager_)
      delete old;
    else
      old->RemoveFreeNotification(this);
  }
  cookie_manager_ = AValue;
  owns_cookie_manager_ = false;
  if (AValue != nullptr) AValue->FreeNotification(this);
}

void TIdCustomHTTP::Notification(TComponent* AComponent, TOperation Operation) {
  TIdTCPClient::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent != nullptr && AComponent == cookie_manager_) {
    cookie_manager_ = nullptr;
    owns_cookie_manager_ = false;
  }
}

void TIdCustomHTTP::NotifyDisconnected() {
  TIdTCPClient::NotifyDisconnected();
  if (exchange_ == nullptr) return;
  std::unique_ptr<TIdAuthentication>& handler = Request()->AuthHandler;
  // A scheme that has run through all its steps is done with.
  if (handler && handler->StepCount() == handler->StepIndex()) handler.reset();
  if (proxy_params_ && proxy_params_->AuthHandler) proxy_params_->AuthHandler->Restart();
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

void TIdCustomHTTP::AssignHost(const std::string& AValue) {
  TIdTCPClient::AssignHost(AValue);
  target_uri_->HostName = AValue;
}

void TIdCustomHTTP::AssignPort(int32_t AValue) {
  TIdTCPClient::AssignPort(AValue);
  target_uri_->PortText = IntToStr(AValue);
}

void TIdCustomHTTP::SetRequest(const TIdHTTPRequest* AValue) { Request()->Assign(AValue); }
