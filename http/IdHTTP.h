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

  // The number after the first word of StatusLine, or -1. Recomputed and
  // stored on every call.
  int StatusCode();
  // Whether the connection may stay open after this response. Recomputed and
  // stored on every call; a connection the peer has closed is closed here.
  bool PersistentConnection();
  // The values stored by the last StatusCode() / PersistentConnection().
  int LastStatusCode() const { return status_code_; }
  bool LastPersistentConnection() const { return persistent_connection_; }

  TIdCustomHTTP* Client;
  // The first line of the response as read.
  std::string StatusLine;
  // Where the body goes; not owned. None means no body is read.
  TStream* BodyStream = nullptr;
  TIdHTTPProtocolVersion ServerVersion = pv1_1;

private:
  int status_code_ = -1;
  bool persistent_connection_ = false;
};

// One request/response pair and the operations that write the request head
// and read and judge the answer.
class TIdHTTPProtocol : public TObject {
public:
  explicit TIdHTTPProtocol(TIdCustomHTTP* AHTTP);
  ~TIdHTTPProtocol() override;

  TIdCustomHTTP* Client() const { return client_; }
  TIdHTTPRequest* RequestInfo() const { return request_.get(); }
  TIdHTTPResponse* ResponseInfo() const { return response_.get(); }

  // Writes the request head in one send. AURI is the target for normal
  // requests (cookies are added for it) and null for a tunnel's CONNECT.
  void SendRequest(TIdURI* AURI);
  // Reads the header block that follows the status line and parses it.
  void ReadHeaders();
  // Decides what the request cycle does next; raises the status error for
  // answers it does not accept.
  TIdHTTPNextStep InterpretResponse();

private:
  friend class TIdCustomHTTP;
  [[noreturn]] void RaiseStatusError();
  [[noreturn]] void RaiseStatusError(const std::string& AMessage);
  void DiscardBody();
  TIdHTTPNextStep InterpretRedirect(int ACode);
  TIdHTTPNextStep InterpretStatus(int ACode);

  TIdCustomHTTP* client_;
  std::unique_ptr<TIdHTTPRequest> request_;
  std::unique_ptr<TIdHTTPResponse> response_;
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

  // Reads one body into AResponse->BodyStream.
  void ReadBody(TIdHTTPResponse* AResponse);

  // Hooks; true means the request is to be sent again (authorization) or the
  // redirect is accepted.
  virtual bool AuthorizeRequest(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse);
  virtual bool AuthorizeProxy(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse);
  virtual bool ConfirmRedirect(std::string& VLocation, TIdHTTPMethod& VMethod, int AHopCount);

  void AssignHost(const std::string& AValue) override;
  void AssignPort(int32_t AValue) override;

  TIdCookieManager* CookieManager() const { return cookie_manager_; }
  void SetCookieManager(TIdCookieManager* AValue);
  bool OwnsCookieManager() const { return owns_cookie_manager_; }

  TIdHTTPRequest* Request() const { return exchange_->RequestInfo(); }
  // Copies the fields that a request record assignment copies.
  void SetRequest(const TIdHTTPRequest* AValue);
  TIdHTTPResponse* Reply() const { return exchange_->ResponseInfo(); }
  const std::string& StatusLine() const { return Reply()->StatusLine; }
  TIdURI& TargetURI() { return *target_uri_; }
  TIdHTTPProtocol* Exchange() const { return exchange_.get(); }
  TIdProxyConnectionInfo& ProxyParams() { return *proxy_params_; }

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

  // The steps of one pass.
  void ComposeRequest(TIdHTTPRequest* ARequest);
  void EstablishConnection(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse);
  TIdHTTPRouteKind SelectRoute();
  void EnsureConnected(TIdHTTPResponse* AResponse);

  // Cookie hand-off.
  void StoreResponseCookies(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse);
  void AddRequestCookies(TIdURI* AURI, TIdHTTPRequest* ARequest);

private:
  friend class TIdHTTPProtocol;
  struct TCredentials;

  // Reading.
  int64_t ReadChunkSize();
  bool ReadBodyBounded(TIdHTTPResponse* AResponse, int64_t ALimit);
  int64_t ReceiveSlice(TStream* AStream, int64_t AWant);
  bool ReceiveCounted(TStream* AStream, int64_t ACount, int64_t& VLimit);
  bool ReceiveUntilClose(TStream* AStream, int64_t& VLimit);
  bool ReceiveChunked(TStream* AStream, int64_t& VLimit);
  // Status line and header block, skipping interim 100 answers. For the
  // answer to a CONNECT (ATunnel) no cookies are stored, and an empty status
  // line ends the reading.
  void ReadStatusAndHeaders(TIdHTTPProtocol* AExchange, bool ATunnel);
  void ReadTrailer();
  std::string ReadBoundedLine(int64_t& VBytes);
  bool IsBodiless(TIdHTTPResponse* AResponse) const;

  // The tunnel.
  void OpenTunnel(TIdHTTPRequest* ARequest);

  // The scheme's step loop of the authorization hooks.
  bool AskForCredentials(TIdHTTPRequest* ARequest, TIdHTTPResponse* AResponse);
  bool AskForProxyCredentials(TIdHTTPResponse* AResponse);

  // Routes and reuse.
  std::string RouteKey(TIdHTTPRouteKind ARoute);
  bool CanReuseConnection();
  // Closes an open connection that may not carry the next request (the last
  // answer forbids it, its message was not read completely, the peer has
  // closed, or unasked bytes wait); true when it stays open.
  bool KeepReusableConnection(TIdHTTPResponse* AResponse);
  TIdSSLIOHandlerSocket* SecureHandler() const;
  bool RouteEncrypts(TIdHTTPRouteKind ARoute) const;

  // Composition.
  void MergeIntoTarget(const TIdURI& ANext);
  // The announced length of a request body; the record carries 32 bits.
  static int32_t BodyLength(TStream* ASource);

  // Credentials and their origin.
  std::string OriginOf(const TIdURI& AURI) const;
  void TakeCredentials(TIdHTTPRequest* ARequest, const TIdURI& ANext);
  void UseUrlCredentials(TIdHTTPRequest* ARequest, const TIdURI& AURL, bool ABindToOrigin);
  void BindCredentialsToTarget();
  void RestoreCallCredentials();
  void CheckRequestText(TIdHTTPRequest* ARequest);
  void CheckHeaderLines(const TIdHeaderList& ALines);

  std::unique_ptr<TIdURI> target_uri_;
  std::unique_ptr<TIdHTTPProtocol> exchange_;
  std::unique_ptr<TIdProxyConnectionInfo> proxy_params_;
  TIdCookieManager* cookie_manager_ = nullptr;
  bool owns_cookie_manager_ = false;

  // Connection reuse: the route the open connection was made for, and
  // whether the last message on it was read completely.
  std::string connection_key_;
  bool message_complete_ = false;
  bool force_close_ = false;
  // False when the peer closed before the header block ended.
  bool headers_complete_ = true;

  // Credential origin bookkeeping (see BindCredentialsToTarget).
  std::unique_ptr<TCredentials> stashed_;
  std::string credential_origin_;
  std::string foreign_origin_;
  std::string url_credential_origin_;
  std::string url_username_;
  std::string url_password_;
  bool first_pass_ = false;
  // The method of the last request sent; a HEAD answer has no body.
  TIdHTTPMethod last_sent_verb_ = rmGet;
};

// The published form of the component.
class TIdHTTP : public TIdCustomHTTP {
public:
  explicit TIdHTTP(TComponent* AOwner) : TIdCustomHTTP(AOwner) {}
};
