// The HTTP client component: one HTTP/1.0 or HTTP/1.1 request per pass over
// a TCP connection that is kept open between calls when the server allows it,
// with redirects, Basic authorization, cookies, plain proxy requests and
// CONNECT tunnels. The request and response records of one exchange live in
// TIdHTTPProtocol.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "connection/IdException.h"
#include "connection/IdTCPClient.h"
#include "http/IdAuthentication.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTPHeaderInfo.h"
#include "platform/Streams.h"
#include "text/IdHeaderList.h"
#include "text/IdURI.h"

class TIdCustomHTTP;
class TIdSSLIOHandlerSocket;

enum TIdHTTPProtocolVersion { pv1_0, pv1_1 };

// The version texts written after "HTTP/", indexed by TIdHTTPProtocolVersion.
extern const char* const ProtocolVersionString[2];

enum TIdHTTPOption { hoInProcessAuth, hoKeepOrigProtocol, hoForceEncodeParams };
using TIdHTTPOptions = std::set<TIdHTTPOption>;

enum TIdHTTPMethod { rmHead, rmGet, rmPost, rmOptions, rmTrace, rmPut, rmReserved, rmConnect };

enum TIdHTTPRouteKind { rkDirect, rkDirectSecure, rkProxy, rkSecureTunnel };

enum TIdHTTPNextStep { nsFollowRedirect, nsFinished, nsUndefined, nsReadAndRetry, nsRetryAuthorized };

using TIdHTTPOnRedirectEvent =
    std::function<void(TObject* Sender, std::string& dest, int& NumRedirect, bool& Handled, TIdHTTPMethod& VMethod)>;
using TIdOnSelectAuthorization =
    std::function<void(TObject* Sender, TIdAuthenticationClass& AuthenticationClass, TIdHeaderList* AuthInfo)>;
using TIdOnAuthorization = std::function<void(TObject* Sender, TIdAuthentication* Authentication, bool& Handled)>;

// A status the client does not accept. The message is the status line;
// ReplyCode the status code (-1 for an unreadable status line); ErrorBody the
// body that came with it (at most MaxErrorBodySize bytes of it).
class EIdHTTPProtocolException : public EIdProtocolReplyError {
public:
  EIdHTTPProtocolException(int32_t ACode, std::string AStatusText, std::string ABody)
      : EIdProtocolReplyError(ACode, std::move(AStatusText)), ErrorBody(std::move(ABody)) {}
  static EIdHTTPProtocolException CreateWithBody(int32_t Code, std::string StatusText, std::string Body) {
    return EIdHTTPProtocolException(Code, std::move(StatusText), std::move(Body));
  }
  std::string ErrorBody;
};

// A request that must not go out as it is: a line break or NUL in its
// target, host, credentials or a header value. Raised before anything is sent.
class EIdHTTPInvalidRequest : public EIdException {
public:
  using EIdException::EIdException;
};

// An answer that breaks the message framing or one of the client's bounds: a
// bad chunk size, a body cut short, a header block or interim series that is
// too long, too many redirects or tunnel attempts. The connection is closed.
class EIdHTTPMessageError : public EIdException {
public:
  using EIdException::EIdException;
};

class TIdHTTPRequest : public TIdRequestHeaderInfo {
public:
  explicit TIdHTTPRequest(TIdCustomHTTP* AHTTP);

  TIdCustomHTTP* Client;
  // First the URL the caller gave; ComposeRequest turns it into the
  // request-target text of the request line.
  std::string RequestURI;
  TIdHTTPMethod Verb = rmHead;
  // The body of POST and PUT; not owned.
  TStream* BodySource = nullptr;
  TIdHTTPRouteKind Route = rkDirect;
};

class TIdHTTPResponse : public TIdResponseHeaderInfo {
public:
  explicit TIdHTTPResponse(TIdCustomHTTP* AHTTP);

  // The first line of the response as read.
  const std::string& StatusLine() const { return status_line_; }
  // Stores a new status line and reads its status code and version once.
  void SetStatusLine(std::string ALine);
  // The number after the first word of the status line, or -1.
  int StatusCode() const { return status_code_; }
  // Whether the header block lets the connection carry another message,
  // by the rules of the version the client speaks. Decided when the block
  // is parsed; whether the connection really is still open is the client's
  // reuse decision.
  bool PersistentConnection() const { return persistent_connection_; }

  // The values of every "Set-Cookie", "Set-Cookie2" and "Transfer-Encoding"
  // field of the last header block, in order, gathered in the same pass that
  // parses the block.
  const TStringList& SetCookies() const { return set_cookies_; }
  const TStringList& SetCookies2() const { return set_cookies2_; }
  const TStringList& TransferEncodings() const { return transfer_encodings_; }

  TIdCustomHTTP* Client;
  // Where the body of the current call goes; not owned. None means no body
  // is read for the caller.
  TStream* BodyStream = nullptr;
  // The version of the last status line, when it was "1.0" or "1.1".
  TIdHTTPProtocolVersion ServerVersion = pv1_1;

protected:
  void StartParse(TIdHeaderParse& AParse) override;
  bool TakeField(TIdHeaderParse& AParse, std::string_view AName, std::string_view AValue) override;
  // Also decides PersistentConnection.
  void FinishParse(TIdHeaderParse& AParse) override;

private:
  std::string status_line_;
  int status_code_ = -1;
  bool persistent_connection_ = false;
  TStringList set_cookies_;
  TStringList set_cookies2_;
  TStringList transfer_encodings_;
};

// Where one message stands on the connection. The exchange moves it along:
// sending the request starts msUnanswered, the first byte of the answer
// msReadingHead; reading the head ends it in msBody, or in msHeadCut when
// the peer closed inside the header block; reading the body ends it in
// msComplete when the whole message was read and its framing and head let
// the connection carry another one, and in msMustClose otherwise.
enum TIdMessageState { msIdle, msUnanswered, msReadingHead, msHeadCut, msBody, msComplete, msMustClose };

// How the body of a response is delimited, decided once from its head.
enum TIdBodyFraming { bfNone, bfLength, bfChunked, bfUntilClose };

class TIdHTTPCall;
class TIdBodySink;

// Credentials that came in a caller's URL, and the origin they belong to.
// They stay in the request record for later calls, and are sent only there.
struct TIdUrlCredentials {
  std::string Origin;
  std::string Username;
  std::string Password;
};

// One request/response pair and everything about its message: writing the
// request head, reading the status line and header block, the framing of
// the body and reading it, and the verdict whether the connection may carry
// the next message.
class TIdHTTPProtocol : public TObject {
public:
  explicit TIdHTTPProtocol(TIdCustomHTTP* AHTTP);
  ~TIdHTTPProtocol() override;

  TIdCustomHTTP* Client() const { return client_; }
  TIdHTTPRequest* RequestInfo() const { return request_.get(); }
  TIdHTTPResponse* ResponseInfo() const { return response_.get(); }

  TIdMessageState State() const { return state_; }
  // Whether the last message was read completely and the connection may
  // carry another one.
  bool Reusable() const { return state_ == msComplete; }
  // Whether the request went (or was going) out and no byte of an answer
  // has come: a failure now says nothing about what the server did with it.
  bool Unanswered() const { return state_ == msUnanswered; }

  // Writes the request head in one send, then the body of POST and PUT.
  // AURI is the target for normal requests (cookies are added for it) and
  // null for a tunnel's CONNECT.
  void SendRequest(TIdURI* AURI);
  // Reads the status line and the header block, skipping interim 100
  // answers, and hands the cookies of every block to the client. The answer
  // to a CONNECT stores no cookies, and an empty status line ends it.
  void ReadResponseHead();
  // Reads the header block that follows the status line and parses it.
  void ReadHeaders();
  // Decides what the request cycle does next, reading the body into the
  // call's stream or discarding it; raises the status error for answers it
  // does not accept.
  TIdHTTPNextStep InterpretResponse(TIdHTTPCall& ACall);
  // Reads the body into AStream (none leaves it on the connection), each
  // wait bounded by ATimeout. ALimit >= 0 stops quietly after that many
  // bytes (false then); AMaxSize > 0 makes a longer body a framing error,
  // with nothing written beyond it.
  bool ReadBody(TStream* AStream, int64_t ALimit, int32_t ATimeout, int64_t AMaxSize = 0);

private:
  [[noreturn]] void RaiseStatusError();
  [[noreturn]] void RaiseStatusError(const std::string& AMessage);
  void DiscardBody();
  TIdHTTPNextStep InterpretRedirect(int ACode);
  TIdHTTPNextStep InterpretStatus(TIdHTTPCall& ACall, int ACode);
  TIdHTTPNextStep InterpretTunnelAnswer(TIdHTTPCall& ACall, int ACode);
  // The one path of a 401 or 407: counts the attempt and asks the hook,
  // within AuthRetries; raises the status error when refused.
  void AnswerChallenge(TIdHTTPCall& ACall, bool AProxy);
  // Notices a close the peer has already made; true while the connection
  // is open.
  bool ConnectionOpen();
  std::string ReadStatusLine();
  // The request line, every header line that is not empty and the empty
  // line, as the one text that goes out; raises for a line that a line
  // break or NUL would split.
  void ComposeHead(std::string& VHead) const;

  // The framing of the answer just read and whether its body may be empty.
  TIdBodyFraming DecideFraming() const;
  bool IsBodiless() const;
  int64_t ReceiveSlice(TIdBodySink& ASink, int64_t AWant, int32_t ATimeout);
  bool ReceiveCounted(TIdBodySink& ASink, int64_t ACount, int64_t& VLimit, int32_t ATimeout);
  bool ReceiveUntilClose(TIdBodySink& ASink, int64_t& VLimit, int32_t ATimeout);
  bool ReceiveChunked(TIdBodySink& ASink, int64_t& VLimit, int32_t ATimeout);
  int64_t ReadChunkSize(int32_t ATimeout);
  void ReadTrailer(int32_t ATimeout);
  // Read into VLine; a time-out raises the read time-out error.
  void ReadLineWithin(int32_t ATimeout, std::string& VLine);
  void ReadBoundedLine(int64_t& VBytes, int32_t ATimeout, std::string& VLine);

  TIdCustomHTTP* client_;
  std::unique_ptr<TIdHTTPRequest> request_;
  std::unique_ptr<TIdHTTPResponse> response_;
  TIdMessageState state_ = msIdle;
  TIdBodyFraming framing_ = bfNone;
  // The method of the request on the wire; a redirect may change the
  // record's Verb before the answer's body is read.
  TIdHTTPMethod sent_verb_ = rmGet;
  // Storage reused for every line read and every head composed, so a kept
  // connection's requests need no new strings for them.
  std::string line_;
  std::string head_;
};

// What one call of the request cycle keeps while it runs: where the body
// goes, the hop and authorization counters, and the credentials that a
// redirect to another origin puts aside. ExecuteRequest keeps it on its
// stack, so nothing of it outlives the call; the component's HopCount,
// AuthAttempts and ProxyAuthAttempts show its counters. When it ends, by
// any path, the hop count is back at 0 and the call's own credentials are
// back in the request record.
class TIdHTTPCall {
public:
  TIdHTTPCall(TIdCustomHTTP& AClient, TStream* AContent);
  ~TIdHTTPCall();
  TIdHTTPCall(const TIdHTTPCall&) = delete;
  TIdHTTPCall& operator=(const TIdHTTPCall&) = delete;

  // The caller's stream; none means no body is read for the caller.
  TStream* Content() const { return content_; }
  // The longest the next connect may take: the component's ReadTimeout (0
  // for the handler's default), within what is left of CallTimeout.
  int32_t ConnectTimeout() const;

  void CountHop(int ADelta);
  int AuthAttempts(bool AProxy) const { return AProxy ? proxy_auth_attempts_ : auth_attempts_; }
  void CountAuthAttempt(bool AProxy);
  // A followed redirect: what earlier passes wrote to the caller's stream
  // goes, and the authorization attempts start again.
  void StartRedirect();

  // Credentials belong to one origin (scheme, host, port): the origin of the
  // caller's URL when they came in it, or else the first target of the call.
  // AInUrl is the origin of this pass's target and the credentials its URL
  // carries (none: empty); VUrl is where credentials of a caller's URL are
  // bound for later calls.
  void BindCredentials(TIdHTTPRequest& ARequest, const TIdUrlCredentials& AInUrl, TIdUrlCredentials& VUrl);

private:
  struct TCredentials;
  static void UseUrlCredentials(TIdHTTPRequest& ARequest, const TIdUrlCredentials& AInUrl,
                                TIdUrlCredentials* VBind);
  void PutAsideCredentials(TIdHTTPRequest& ARequest, const std::string& AOrigin);
  void RestoreCredentials(TIdHTTPRequest& ARequest);
  void Mirror();

  TIdCustomHTTP& client_;
  TStream* const content_;
  const int64_t start_pos_;
  const uint64_t saved_deadline_;
  int hops_ = 0;
  int auth_attempts_ = 0;
  int proxy_auth_attempts_ = 0;
  bool first_pass_ = true;
  std::unique_ptr<TCredentials> stashed_;
  std::string credential_origin_;
  std::string foreign_origin_;
};

class TIdCustomHTTP : public TIdTCPClient {
public:
  // Bounds on what a peer may send.
  static constexpr int MaxHeaderLines = 1000;
  static constexpr int64_t MaxHeaderBytes = 64 * 1024;
  static constexpr int MaxInterimResponses = 32;
  static constexpr int64_t MaxErrorBodySize = 1024 * 1024;
  static constexpr int MaxTunnelAttempts = 8;

  explicit TIdCustomHTTP(TComponent* AOwner);
  ~TIdCustomHTTP() override;

  // GET of URL; the body is written into AResponseContent from its position.
  void GetToStream(const std::string& AURL, TStream* AResponseContent);
  // One call of the request cycle. ASource is the body of rmPost and rmPut.
  // AResponseContent may be null: then no body is read for the caller.
  virtual void ExecuteRequest(TIdHTTPMethod AMethod, const std::string& AURL, TStream* ASource,
                              TStream* AResponseContent);

  // Reads the body of the component's current answer into
  // AResponse->BodyStream.
  void ReadBody(TIdHTTPResponse* AResponse);

  // Hooks; true means the request is to be sent again (authorization) or the
  // redirect is accepted.
  virtual bool AuthorizeRequest(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse);
  virtual bool AuthorizeProxy(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse);
  virtual bool ConfirmRedirect(std::string& VLocation, TIdHTTPMethod& VMethod, int AHopCount);

  // Cookie hand-off between the exchanges and the cookie manager.
  void StoreResponseCookies(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse);
  void AddRequestCookies(TIdURI* AURI, TIdHTTPRequest* ARequest);

  void AssignHost(const std::string& AValue) override;
  void AssignPort(int32_t AValue) override;

  TIdCookieManager* CookieManager() const { return cookie_manager_; }
  void SetCookieManager(TIdCookieManager* AValue);
  bool OwnsCookieManager() const { return owns_cookie_manager_; }

  TIdHTTPRequest* Request() const { return exchange_->RequestInfo(); }
  // Copies the fields that a request record assignment copies.
  void SetRequest(const TIdHTTPRequest* AValue);
  TIdHTTPResponse* Reply() const { return exchange_->ResponseInfo(); }
  const std::string& StatusLine() const { return Reply()->StatusLine(); }
  TIdURI& TargetURI() { return *target_uri_; }
  TIdHTTPProtocol* Exchange() const { return exchange_.get(); }
  TIdProxyConnectionInfo& ProxyParams() { return *proxy_params_; }

  // Limits of a whole call, beyond the single wait of ReadTimeout: the
  // longest a call may take, in milliseconds (a wait it cuts short raises
  // EIdReadTimeout), and the largest response body it takes, in bytes (a
  // larger one is a framing error, EIdHTTPMessageError, and nothing more of
  // it is written). 0 = no limit, the default.
  int32_t CallTimeout = 0;
  int64_t MaxBodySize = 0;

  int AuthAttempts = 0;
  int ProxyAuthAttempts = 0;
  int AuthRetries = 3;
  bool AllowCookies = true;
  TIdHTTPProtocolVersion ProtocolVersion = pv1_1;
  int HopCount = 0;
  int RedirectMaximum = 15;
  bool HandleRedirects = false;
  TIdHTTPOptions HTTPOptions{hoForceEncodeParams};

  TIdHTTPOnRedirectEvent OnRedirect;
  TIdOnSelectAuthorization OnSelectAuthorization;
  TIdOnSelectAuthorization OnSelectProxyAuthorization;
  TIdOnAuthorization OnAuthorization;
  TIdOnAuthorization OnProxyAuthorization;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void NotifyDisconnected() override;

  // The steps of one pass. Composing outside a call runs it as a call of
  // its own: the URL's credentials are taken as they are.
  void ComposeRequest(TIdHTTPRequest* ARequest);
  void ComposeRequest(TIdHTTPRequest* ARequest, TIdHTTPCall& ACall);
  // Chooses the route and readies its connection (a tunnel included); true
  // when an open connection is kept for the request.
  bool EstablishConnection(TIdHTTPRequest* ARequest, TIdHTTPCall& ACall);
  TIdHTTPRouteKind SelectRoute();
  // Drops a connection that may not carry AExchange's next message and
  // connects when not connected, within AConnectTimeout (0: the handler's
  // default connect).
  // True when an open connection was kept.
  bool EnsureConnected(const TIdHTTPProtocol& AExchange, int32_t AConnectTimeout);

private:
  // One pass: compose, connect and send, read the head, interpret.
  TIdHTTPNextStep RunPass(TIdHTTPCall& ACall);
  // Sends the request and reads the head of its answer, once more on a new
  // connection when a kept one was closed under a request that may be
  // repeated.
  void SendAndReadHead(TIdHTTPCall& ACall);
  // Whether the request may go out a second time: safe methods always,
  // POST and PUT when their body can be read again from its start.
  static bool MayRepeat(TIdHTTPRequest& ARequest);
  // The end of a call that went well: the connection stays open only when
  // the last message allows it and the peer has not closed.
  void CloseUnlessReusable();
  // After an error nothing is known about the state of the stream.
  void CloseAfterFailure() noexcept;

  // The tunnel.
  void OpenTunnel(TIdHTTPRequest* ARequest, TIdHTTPCall& ACall);
  static void PrepareTunnelRequest(TIdHTTPRequest& ATunnel, const TIdHTTPRequest& ARequest, const TIdURI& ATarget);

  // The scheme's step loop of the authorization hooks.
  bool AskForCredentials(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse);
  bool AskForProxyCredentials(TIdHTTPResponse* AResponse);

  // Routes and reuse.
  // Whether the open connection was made for ARoute to the current endpoint
  // (and, for a tunnel, to the current target); RememberRoute records it.
  bool ConnectionServes(TIdHTTPRouteKind ARoute) const;
  void RememberRoute(TIdHTTPRouteKind ARoute);
  void SetConnectionFields(TIdHTTPRequest* ARequest, TIdHTTPRouteKind ARoute) const;
  // Closes an open connection that may not carry AExchange's next message
  // (its last message forbids it or was not read completely, the peer has
  // closed, or unasked bytes wait); true when it stays open.
  bool KeepReusableConnection(const TIdHTTPProtocol& AExchange);
  TIdSSLIOHandlerSocket* SecureHandler() const;
  bool RouteEncrypts(TIdHTTPRouteKind ARoute) const;

  // Composition.
  void MergeIntoTarget(std::string_view AURL);
  static std::string OriginOf(const TIdURI& AURI);
  // The announced length of a request body.
  static int64_t BodyLength(TStream* ASource);
  void CheckRequestText(TIdHTTPRequest* ARequest);

  std::unique_ptr<TIdURI> target_uri_;
  std::unique_ptr<TIdHTTPProtocol> exchange_;
  std::unique_ptr<TIdProxyConnectionInfo> proxy_params_;
  TIdCookieManager* cookie_manager_ = nullptr;
  bool owns_cookie_manager_ = false;
  // The route the open connection was made for: kind, endpoint and, for a
  // tunnel, the target it leads to.
  struct TConnectionRoute {
    bool Known = false;
    TIdHTTPRouteKind Kind = rkDirect;
    std::string Host;
    int32_t Port = 0;
    std::string TunnelHost;
    std::string TunnelPort;
  };
  TConnectionRoute connection_route_;
  TIdUrlCredentials url_credentials_;
};

// The published form of the component.
class TIdHTTP : public TIdCustomHTTP {
public:
  explicit TIdHTTP(TComponent* AOwner) : TIdCustomHTTP(AOwner) {}
};
