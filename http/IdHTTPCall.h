// Owns: one call's counters, its deadline and the credentials a redirect to another origin puts aside.
// May call: the client's settings and its request record; nothing on the wire.
//
// What one call of the request cycle keeps while it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/IdHTTPRecords.h"

// Credentials that came in a caller's URL, and the origin they belong to.
// They stay in the request record for later calls, and are sent only there.
struct TIdUrlCredentials {
  std::string Origin;
  std::string Username;
  std::string Password;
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
  // The longest the next connect may take: the component's ConnectTimeout,
  // or else its ReadTimeout (0 for the handler's default), within what is
  // left of CallTimeout.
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
  const int64_t saved_deadline_span_;
  int hops_ = 0;
  int auth_attempts_ = 0;
  int proxy_auth_attempts_ = 0;
  bool first_pass_ = true;
  std::unique_ptr<TCredentials> stashed_;
  std::string credential_origin_;
  std::string foreign_origin_;
};
