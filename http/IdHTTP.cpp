#include "http/IdHTTP.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "core/IdResourceStrings.h"
#include "http/IdHTTPSupport.h"
#include "http/IdHTTPSyntax.h"
#include "http/IdSSLIOHandlerSocket.h"
#include "text/IdGlobal.h"
#include "text/IdIPAddress.h"

using IdHTTPSupport::Excerpt;
using IdHTTPSupport::HasBody;
using IdHTTPSupport::HasLineBreakOrNul;
using IdHTTPSupport::TransportOpen;
using IdHTTPSyntax::EncodeTarget;

namespace {

// How often one authorization hook may ask the scheme for its next step.
constexpr int kMaxAuthSteps = 16;

bool NeedsVersion11(TIdHTTPMethod AMethod) {
  return AMethod == rmOptions || AMethod == rmTrace || AMethod == rmPut || AMethod == rmReserved;
}

// While a tunnel is made, the reads of the proxy's answer wait no longer
// than the connect deadline allows (within any whole-call deadline); a read
// that this cuts short is the connect's time-out.
class TConnectReadLimit {
public:
  TConnectReadLimit(TIdTCPConnection& AConnection, const TIdConnectDeadline& ADeadline)
      : connection_(AConnection), deadline_(ADeadline), saved_(AConnection.ReadDeadline) {
    if (ADeadline.Limited() && (saved_ == 0 || ADeadline.At() < saved_)) connection_.ReadDeadline = ADeadline.At();
  }
  ~TConnectReadLimit() { connection_.ReadDeadline = saved_; }
  TConnectReadLimit(const TConnectReadLimit&) = delete;
  TConnectReadLimit& operator=(const TConnectReadLimit&) = delete;

  template <class Step>
  auto Run(Step AStep) const {
    try {
      return AStep();
    } catch (const EIdReadTimeout&) {
      if (deadline_.Limited() && deadline_.Left() == 0) throw EIdConnectTimeout(IdText(TIdMsg::ConnectTimeout));
      throw;
    }
  }

private:
  TIdTCPConnection& connection_;
  const TIdConnectDeadline& deadline_;
  const uint64_t saved_;
};

void CheckHeaderLines(const TIdHeaderList& ALines) {
  for (int i = 0; i < ALines.Count(); ++i)
    if (HasLineBreakOrNul(ALines[i])) IdHTTPSupport::RaiseInvalidHeaderLine(ALines[i]);
}

}  // namespace

// ---------------------------------------------------------------------------
// The component and the request cycle
// ---------------------------------------------------------------------------

TIdCustomHTTP::TIdCustomHTTP(TComponent* AOwner) : TIdTCPClient(AOwner) {
  target_uri_ = std::make_unique<TIdURI>();
  AssignPort(80);
  exchange_ = std::make_unique<TIdHTTPProtocol>(this);
  proxy_params_ = std::make_unique<TIdProxyConnectionInfo>();
}

TIdCustomHTTP::~TIdCustomHTTP() {
  SetCookieManager(nullptr);
  exchange_.reset();
  target_uri_.reset();
  proxy_params_.reset();
}

void TIdCustomHTTP::GetToStream(const std::string& AURL, TStream* AResponseContent) {
  ExecuteRequest(rmGet, AURL, nullptr, AResponseContent);
}

void TIdCustomHTTP::ExecuteRequest(TIdHTTPMethod AMethod, const std::string& AURL, TStream* ASource,
                                   TStream* AResponseContent) {
  TIdHTTPCall call(*this, AResponseContent);
  TIdHTTPRequest* req = Request();
  req->RequestURI = AURL;
  req->Verb = AMethod;
  req->BodySource = ASource;
  Reply()->BodyStream = AResponseContent;
  try {
    while (RunPass(call) != nsFinished) {
    }
  } catch (...) {
    CloseAfterFailure();
    throw;
  }
  CloseUnlessReusable();
}

void TIdCustomHTTP::ExecuteRequest(std::string_view AMethod, const std::string& AURL, TStream* ASource,
                                   TStream* AResponseContent) {
  static constexpr TIdHTTPMethod kVerbs[] = {rmGet, rmHead, rmPost, rmPut, rmOptions, rmTrace};
  for (const TIdHTTPMethod verb : kVerbs)
    if (AMethod == MethodName(verb)) return ExecuteRequest(verb, AURL, ASource, AResponseContent);
  if (!IdHTTPSyntax::IsToken(AMethod))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidMethod), {IdHTTPSupport::Excerpt(AMethod)});
  // The token is the call's own: the record goes back to its verbs after it.
  struct TRestore {
    std::string& Method;
    ~TRestore() { Method.clear(); }
  } restore{Request()->CustomMethod};
  Request()->CustomMethod.assign(AMethod);
  ExecuteRequest(ASource != nullptr ? rmPost : rmGet, AURL, ASource, AResponseContent);
}

TIdHTTPNextStep TIdCustomHTTP::RunPass(TIdHTTPCall& ACall) {
  ACall.CountHop(+1);
  ComposeRequest(Request(), ACall);
  SendAndReadHead(ACall);
  const TIdHTTPNextStep step = exchange_->InterpretResponse(ACall);
  switch (step) {
    case nsFinished:
      break;
    case nsFollowRedirect:
      ACall.StartRedirect();
      break;
    case nsRetryAuthorized:
      // Again to the current target, which after a redirect is not the URL
      // the call began with; a repeat for credentials is no hop.
      ACall.CountHop(-1);
      Request()->RequestURI = TargetURI().FullText();
      break;
    default:
      // The interpretation reads or discards every body itself, so it
      // never asks for a read before the retry.
      throw EIdException(IdText(TIdMsg::HTTPUndefinedSituation));
  }
  return step;
}

// A close probe cannot see a close that is still on its way, so a server
// that ends an idle connection may do so while the request travels. Until
// the first byte of an answer nothing says the server saw the request: one
// that may be repeated goes once more, on a new connection.
void TIdCustomHTTP::SendAndReadHead(TIdHTTPCall& ACall) {
  const bool reused = EstablishConnection(Request(), ACall);
  try {
    exchange_->SendRequest(&TargetURI());
    exchange_->ReadResponseHead();
    return;
  } catch (const EIdException& e) {
    const bool connection_lost = dynamic_cast<const EIdConnClosedGracefully*>(&e) != nullptr ||
                                 dynamic_cast<const EIdSocketError*>(&e) != nullptr ||
                                 dynamic_cast<const EIdClosedSocket*>(&e) != nullptr ||
                                 dynamic_cast<const EIdNotConnected*>(&e) != nullptr;
    if (!reused || !connection_lost || !exchange_->Unanswered() || !MayRepeat(*Request())) throw;
  }
  CloseConnection();
  EstablishConnection(Request(), ACall);
  exchange_->SendRequest(&TargetURI());
  exchange_->ReadResponseHead();
}

bool TIdCustomHTTP::MayRepeat(TIdHTTPRequest& ARequest) {
  // A token of the caller's repeats only when its meaning allows it: the
  // idempotent methods do, the body still has to be read again.
  static constexpr std::string_view kIdempotent[] = {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"};
  if (!ARequest.CustomMethod.empty() &&
      std::find(std::begin(kIdempotent), std::end(kIdempotent), ARequest.CustomMethod) == std::end(kIdempotent))
    return false;
  switch (ARequest.Verb) {
    case rmGet:
    case rmHead:
    case rmOptions:
    case rmTrace:
      return true;
    case rmPost:
    case rmPut:
      return ARequest.BodySource == nullptr || ARequest.BodySource->Seek(0, TSeekOrigin::soBeginning) == 0;
    default:
      return false;
  }
}

void TIdCustomHTTP::CloseUnlessReusable() {
  DetectDisconnect(false, false);
  if (!exchange_->Reusable() || !TransportOpen(*this)) CloseConnection();
}

void TIdCustomHTTP::CloseAfterFailure() noexcept {
  try {
    CloseConnection();
  } catch (...) {
    // The call's own error is the one to report.
  }
}

void TIdCustomHTTP::ReadBody(TIdHTTPResponse* AResponse) { exchange_->ReadBody(AResponse->BodyStream, -1, TimeoutUseDefault); }

// ---------------------------------------------------------------------------
// Composition
// ---------------------------------------------------------------------------

std::string TIdCustomHTTP::OriginOf(const TIdURI& AURI) {
  return LowerCase(AURI.Scheme) + "://" + LowerCase(AURI.HostName) + ":" + AURI.PortText;
}

void TIdCustomHTTP::ComposeRequest(TIdHTTPRequest* ARequest) {
  TIdHTTPCall call(*this, nullptr);
  ComposeRequest(ARequest, call);
}

void TIdCustomHTTP::ComposeRequest(TIdHTTPRequest* ARequest, TIdHTTPCall& ACall) {
  // Only a URL with an authority can carry credentials; the resolution
  // takes them into the target with its host.
  const TIdURIReference reference = SplitURIReference(ARequest->RequestURI);
  const bool has_authority = reference.Authority.has_value();
  const bool whole_server = reference.Path.ends_with("*") &&
                            (reference.Path.size() == 1 || reference.Path.ends_with("/*"));
  MergeIntoTarget(ARequest->RequestURI);
  TIdURI& target = TargetURI();
  const TIdUrlCredentials in_url{OriginOf(target), has_authority ? target.UserId : std::string(),
                                 has_authority ? target.UserPassword : std::string()};
  ACall.BindCredentials(*ARequest, in_url, url_credentials_);
  target.UserId = ARequest->Username;
  target.UserPassword = ARequest->Password;

  std::string request_target = target.Directory + target.Resource + target.Query;
  if (ARequest->Verb == rmOptions && whole_server) request_target = "*";
  CheckHostText(target.HostName);
  if (HasLineBreakOrNul(request_target))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {"target"});
  ARequest->RequestURI = EncodeTarget(request_target);

  if (NeedsVersion11(ARequest->Verb) && ProtocolVersion != pv1_1)
    throw EIdException(IdText(TIdMsg::HTTPMethodRequiresVersion));
  if (ARequest->Verb == rmReserved) throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPMethodWithoutRequestLine));

  ARequest->SetContentLength(HasBody(ARequest->Verb) ? BodyLength(ARequest->BodySource) : -1);

  if (target.PortText != "80")
    ARequest->Host = HostAndPort(target.HostName, target.PortText);
  else
    ARequest->Host = HostInAuthority(target.HostName);
}

void TIdCustomHTTP::CheckHostText(const std::string& AHost) {
  if (HasLineBreakOrNul(AHost)) throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {"host"});
  // The authority is split at its first "@": any later one is left in the
  // host, where a proxy or another parser would split again elsewhere.
  if (AHost.find('@') != std::string::npos) throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPAuthorityWithSeveralAt));
  // No name is looked up or sent in any other form than the one given.
  if (std::any_of(AHost.begin(), AHost.end(), [](char C) { return static_cast<unsigned char>(C) >= 0x80; }))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPHostNotAscii), {Excerpt(AHost)});
  if (!IdHTTPSyntax::IsHostText(AHost)) throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidHostText), {Excerpt(AHost)});
}

int64_t TIdCustomHTTP::BodyLength(TStream* ASource) {
  if (ASource == nullptr) return 0;
  const int64_t size = ASource->Size();
  // A stream that cannot tell its size (a pipe) cannot be announced, and a
  // body without its length would end only where the server guesses.
  if (size < 0) throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPBodySizeUnknown));
  return size;
}

// The URL, the caller's or a redirect target, is resolved against the
// current target as a reference against its base: a relative one continues
// from the current target in its scheme, host and port, "//host" keeps only
// the scheme, an absolute one replaces it all. The path never keeps a
// fragment or dot segments. Only http and https are fetched; a scheme that
// is neither is refused before the target changes, so a later relative URL
// does not continue from it. Without a port the scheme's own is used.
void TIdCustomHTTP::MergeIntoTarget(std::string_view AURL) {
  const std::optional<std::string_view> scheme = SplitURIReference(AURL).Scheme;
  if (scheme && !SameText(*scheme, "http") && !SameText(*scheme, "https"))
    throw EIdUnknownProtocol(IdText(TIdMsg::HTTPUnsupportedScheme), {Excerpt(*scheme)});
  TIdURI& target = TargetURI();
  if (target.Scheme.empty()) target.Scheme = "http";
  target.ResolveReference(AURL);
  if (target.HostName.empty()) throw EIdURIException(IdText(TIdMsg::URIHostFieldEmpty));
  CheckBracketedHost(target.HostName);
  if (target.PortText.empty()) target.PortText = SameText(target.Scheme, "https") ? "443" : "80";
}

void TIdCustomHTTP::CheckRequestText(TIdHTTPRequest* ARequest) {
  if (!ARequest->CustomMethod.empty() && !IdHTTPSyntax::IsToken(ARequest->CustomMethod))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidMethod), {IdHTTPSupport::Excerpt(ARequest->CustomMethod)});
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

bool TIdCustomHTTP::ConnectionServes(TIdHTTPRouteKind ARoute) const {
  const TConnectionRoute& r = connection_route_;
  if (!r.Known || r.Kind != ARoute || r.Port != Port() || !SameText(r.Host, Host())) return false;
  return ARoute != rkSecureTunnel ||
         (SameText(r.TunnelHost, target_uri_->HostName) && r.TunnelPort == target_uri_->PortText);
}

void TIdCustomHTTP::RememberRoute(TIdHTTPRouteKind ARoute) {
  TConnectionRoute& r = connection_route_;
  r.Known = true;
  r.Kind = ARoute;
  r.Host = Host();
  r.Port = Port();
  r.TunnelHost = ARoute == rkSecureTunnel ? target_uri_->HostName : std::string();
  r.TunnelPort = ARoute == rkSecureTunnel ? target_uri_->PortText : std::string();
}

void TIdCustomHTTP::SetConnectionFields(TIdHTTPRequest* ARequest, TIdHTTPRouteKind ARoute) const {
  switch (ARoute) {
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
}

bool TIdCustomHTTP::EstablishConnection(TIdHTTPRequest* ARequest, TIdHTTPCall& ACall) {
  const TIdHTTPRouteKind route = SelectRoute();
  ARequest->Route = route;
  if (route == rkProxy) ARequest->RequestURI = EncodeTarget(TargetURI().FullText());
  SetConnectionFields(ARequest, route);
  CheckRequestText(ARequest);

  // An open connection serves only the route and endpoint it was made for.
  const bool same_route = ConnectionServes(route);
  if (!same_route && IsConnected()) CloseConnection();
  bool kept;
  if (route != rkSecureTunnel) {
    kept = EnsureConnected(*exchange_, ACall.ConnectTimeout());
  } else {
    kept = same_route && KeepReusableConnection(*exchange_);
    if (!kept) {
      CloseConnection();
      OpenTunnel(ARequest, ACall);
    }
  }
  // A new connection (or tunnel) forgot the old route: this is its route.
  if (!ConnectionServes(route)) RememberRoute(route);
  return kept;
}

bool TIdCustomHTTP::KeepReusableConnection(const TIdHTTPProtocol& AExchange) {
  if (!AExchange.Reusable()) CloseConnection();
  // The close probe: a close the server made since the last message, or
  // bytes nobody asked for (the stream is then out of step), end the
  // connection here.
  PollForClose(false);
  if (TransportOpen(*this) && InBuffer().Size() > 0) CloseConnection();
  return TransportOpen(*this);
}

bool TIdCustomHTTP::EnsureConnected(const TIdHTTPProtocol& AExchange, int32_t AConnectTimeout) {
  if (KeepReusableConnection(AExchange)) return true;
  connection_route_.Known = false;
  try {
    OpenConnection(AConnectTimeout);
  } catch (const EIdSSLProtocolReplyError&) {
    CloseConnection();
    throw;
  }
  return false;
}

void TIdCustomHTTP::PrepareTunnelRequest(TIdHTTPRequest& ATunnel, const TIdHTTPRequest& ARequest,
                                         const TIdURI& ATarget) {
  ATunnel.UserAgent = ARequest.UserAgent;
  ATunnel.Host = ARequest.Host;
  // A CONNECT carries no body, so nothing of the real request's body.
  ATunnel.ContentType.clear();
  ATunnel.SetContentLength(-1);
  ATunnel.Pragma = "no-cache";
  ATunnel.RequestURI = HostAndPort(ATarget.HostName, ATarget.PortText);
  ATunnel.Verb = rmConnect;
  ATunnel.ProxyConnection = "keep-alive";
  ATunnel.Route = rkSecureTunnel;
}

void TIdCustomHTTP::OpenTunnel(TIdHTTPRequest* ARequest, TIdHTTPCall& ACall) {
  TIdHTTPProtocol tunnel(this);
  PrepareTunnelRequest(*tunnel.RequestInfo(), *ARequest, TargetURI());
  // One connect time-out for the connect to the proxy, its answer (and any
  // attempt after a 407) and the handshake through the tunnel.
  const int32_t connect_timeout = ACall.ConnectTimeout();
  const TIdConnectDeadline deadline = TIdConnectDeadline::After(connect_timeout);
  for (int attempt = 1;; ++attempt) {
    connection_route_.Known = false;
    EnsureConnected(tunnel, deadline.TimeoutLeft(connect_timeout));
    TIdHTTPNextStep step;
    {
      const TConnectReadLimit limit(*this, deadline);
      step = limit.Run([&] {
        tunnel.SendRequest(nullptr);
        tunnel.ReadResponseHead();
        return tunnel.InterpretResponse(ACall);
      });
    }
    if (step == nsFinished) break;
    if (attempt >= MaxTunnelAttempts)
      throw EIdHTTPProtocolException::CreateWithBody(
          tunnel.ResponseInfo()->StatusCode(),
          Format(IdText(TIdMsg::HTTPTunnelAttempts), {MaxTunnelAttempts, tunnel.ResponseInfo()->StatusLine()}),
          std::string());
  }
  // A proxy that closed the connection with its answer left no tunnel.
  DetectDisconnect(false, false);
  if (!TransportOpen(*this)) throw EIdConnClosedGracefully(IdText(TIdMsg::ConnectionClosedGracefully));
  CheckedCast<TIdSSLIOHandlerSocket>(IOHandler())
      ->StartTLS(TargetURI().HostName, StrToIntDef(TargetURI().PortText, 0), deadline.TimeoutLeft(connect_timeout));
}

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

namespace {

// The scheme that answers AChallenges: the strongest registered one that
// can (Digest before Basic), as the application's selection handler leaves
// it. A handler that takes the class away declines to authenticate.
TIdAuthenticationClass ChooseScheme(TObject* ASender, TIdHeaderList& AChallenges,
                                    const TIdOnSelectAuthorization& AOnSelect) {
  TIdAuthenticationClass cls = StrongestAuthScheme(AChallenges);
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
  TIdProxyConnectionInfo& proxy = ProxyParams();
  const bool created = !proxy.AuthHandler;
  if (created) {
    TIdAuthenticationClass cls = ChooseScheme(this, AResponse->ProxyAuthenticate(), OnSelectProxyAuthorization);
    if (cls == nullptr) return false;
    proxy.AuthHandler = cls->Create();
  }
  // The credentials that drew this 407 are not to be sent again, unless
  // only the scheme's nonce was refused.
  if (created || !proxy.AuthHandler->OnlyNonceRefused(AResponse->ProxyAuthenticate())) proxy.ProxyPassword.clear();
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
  const TStringList& cookies = AResponse->SetCookies();
  for (int i = 0; i < cookies.Count(); ++i) cookie_manager_->AddSetCookie(cookies[i], TargetURI());
  const TStringList& cookies2 = AResponse->SetCookies2();
  for (int i = 0; i < cookies2.Count(); ++i) cookie_manager_->AddSetCookie2(cookies2[i], TargetURI());
}

void TIdCustomHTTP::AddRequestCookies(TIdURI* AURI, TIdHTTPRequest* ARequest) {
  if (cookie_manager_ == nullptr) return;
  // Secure cookies only where the bytes really are encrypted.
  const std::string value = cookie_manager_->CookieHeaderFor(*AURI, RouteEncrypts(ARequest->Route));
  if (value.empty()) return;
  if (HasLineBreakOrNul(value))
    throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText), {"header field \"Cookie\""});
  // Cookies of the caller's own (a "Cookie" custom header) follow the
  // store's in the one field.
  const std::string own = ARequest->HeaderLines.FieldValues("Cookie");
  ARequest->HeaderLines.SetFieldValues("Cookie", own.empty() ? value : value + "; " + own);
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
