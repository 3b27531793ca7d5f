// Owns: the current target, the exchange, the proxy settings, the open connection's route, its own cookie manager.
// May call: the exchange for each message, the call record, the TCP client below it, the schemes and cookie manager.
//
// The HTTP client component: one HTTP/1.0 or HTTP/1.1 request per pass over
// a TCP connection that is kept open between calls when the server allows it,
// with redirects, Basic and Digest authorization, cookies, plain proxy
// requests and CONNECT tunnels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "connection/IdTCPClient.h"
#include "core/IdException.h"
#include "http/IdAuthentication.h"
#include "http/IdCookieManager.h"
#include "http/IdHTTPCall.h"
#include "http/IdHTTPHeaderInfo.h"
#include "http/IdHTTPProtocol.h"
#include "http/IdHTTPRecords.h"
#include "platform/Streams.h"
#include "text/IdHeaderList.h"
#include "text/IdURI.h"

class TIdSSLIOHandlerSocket;

using TIdHTTPOnRedirectEvent =
    std::function<void(TObject* Sender, std::string& dest, int& NumRedirect, bool& Handled, TIdHTTPMethod& VMethod)>;
using TIdOnSelectAuthorization =
    std::function<void(TObject* Sender, TIdAuthenticationClass& AuthenticationClass, TIdHeaderList* AuthInfo)>;
using TIdOnAuthorization = std::function<void(TObject* Sender, TIdAuthentication* Authentication, bool& Handled)>;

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
  // The same with any method token. GET, HEAD, POST, PUT, OPTIONS and TRACE
  // are those verbs; another token (DELETE, PATCH, ...) goes out as the
  // request record's CustomMethod, with ASource as its body as POST sends
  // one, and without a body as GET when ASource is null. Raises
  // EIdHTTPInvalidRequest for a text that is no method token.
  void ExecuteRequest(std::string_view AMethod, const std::string& AURL, TStream* ASource,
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
  // The longest making a connection may take, in milliseconds: the TCP
  // connect (every attempt of a host with several addresses), a SOCKS
  // exchange, a proxy tunnel's answer and the TLS handshake together, within
  // what is left of CallTimeout. Running out raises EIdConnectTimeout. 0:
  // ReadTimeout serves as the connect time-out, and 0 there too leaves the
  // socket handler's default connect.
  int32_t ConnectTimeout = 0;
  // Resuming a download: a GET with ResumeFrom > 0 asks for the body from
  // that byte on ("Range: bytes=N-") and writes only an answer that
  // continues there, a 206 whose "Content-Range" starts at ResumeFrom. A 416,
  // or a 200 whose length is ResumeFrom, says the body is complete already:
  // the call ends with nothing written. Any other 2xx raises
  // EIdHTTPRangeError, also with nothing written. 0 = a plain GET.
  int64_t ResumeFrom = 0;

  // Compressed answers. With Decompress on, a request whose head names no
  // "Accept-Encoding" (neither the record's field nor a custom line) offers
  // every coding this build decodes (DecodedCodingsOffer), and a body whose
  // "Content-Encoding" lists only such codings (stacked ones too) reaches
  // the caller's stream decoded, as it arrives: memory stays that of the
  // decoders, whatever the size of the body. A body with a coding the
  // client cannot undo is left exactly as sent, and Reply()->
  // UndecodedCodings() names its codings (with Decompress off it always
  // does). Decoded, MaxBodySize bounds the decoded size; ContentLength
  // stays the length of the coded body as sent, and the progress events
  // count the coded bytes as they come off the connection. Corrupt or cut
  // off coded data raises EIdHTTPDecodingError (a message error), the
  // stream holding what was decoded before it. Off by default: the caller's
  // "Accept-Encoding" and the body as sent.
  bool Decompress = false;
  // The decompression bomb bound: a decoded body (and each layer of
  // stacked codings) may grow to DecodedBytesBeforeRatio bytes, and beyond
  // that to no more than MaxDecodingRatio times the coded bytes received;
  // past it the call ends with EIdHTTPDecodingError. 0 = no bound.
  int64_t MaxDecodingRatio = 1000;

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
  // Refuses a host that cannot go into a request as it is: a line break or
  // NUL, an "@" (the authority had more than one), an 8-bit byte (no
  // IDNA conversion is made), or any other byte that no host name or IP
  // literal holds.
  static void CheckHostText(const std::string& AHost);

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
