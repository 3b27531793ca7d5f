#include "http/IdHTTPCall.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/IdResourceStrings.h"
#include "http/IdHTTP.h"

struct TIdHTTPCall::TCredentials {
  std::string Username;
  std::string Password;
  bool BasicAuthentication = false;
  std::unique_ptr<TIdAuthentication> AuthHandler;
};

TIdHTTPCall::TIdHTTPCall(TIdCustomHTTP& AClient, TStream* AContent)
    : client_(AClient),
      content_(AContent),
      start_pos_(AContent != nullptr ? AContent->Position() : 0),
      saved_deadline_(AClient.ReadDeadline),
      saved_deadline_span_(AClient.ReadDeadlineSpan) {
  if (client_.CallTimeout > 0) {
    client_.ReadDeadline = GetTickCount64() + static_cast<uint64_t>(client_.CallTimeout);
    client_.ReadDeadlineSpan = client_.CallTimeout;
  }
  Mirror();
}

TIdHTTPCall::~TIdHTTPCall() {
  client_.ReadDeadline = saved_deadline_;
  client_.ReadDeadlineSpan = saved_deadline_span_;
  client_.HopCount = 0;
  RestoreCredentials(*client_.Request());
}

int32_t TIdHTTPCall::ConnectTimeout() const {
  const int32_t timeout = client_.ConnectTimeout > 0 ? client_.ConnectTimeout : client_.ReadTimeout;
  const uint64_t deadline = client_.ReadDeadline;
  if (deadline == 0) return timeout;
  const uint64_t now = GetTickCount64();
  if (now >= deadline) client_.RaiseDeadlinePassed();
  const uint64_t left = std::min<uint64_t>(deadline - now, std::numeric_limits<int32_t>::max());
  return timeout > 0 && static_cast<uint64_t>(timeout) < left ? timeout : static_cast<int32_t>(left);
}

void TIdHTTPCall::Mirror() {
  client_.HopCount = hops_;
  client_.AuthAttempts = auth_attempts_;
  client_.ProxyAuthAttempts = proxy_auth_attempts_;
}

void TIdHTTPCall::CountHop(int ADelta) {
  hops_ += ADelta;
  Mirror();
}

void TIdHTTPCall::CountAuthAttempt(bool AProxy) {
  ++(AProxy ? proxy_auth_attempts_ : auth_attempts_);
  Mirror();
}

void TIdHTTPCall::StartRedirect() {
  // Only what a pass wrote is cut back: a stream that cannot change its
  // size (a pipe, a device) is fine as long as nothing was written to it.
  if (content_ != nullptr && content_->Position() != start_pos_) {
    content_->SetPosition(start_pos_);
    content_->SetSize(start_pos_);
  }
  auth_attempts_ = 0;
  proxy_auth_attempts_ = 0;
  Mirror();
}

void TIdHTTPCall::BindCredentials(TIdHTTPRequest& ARequest, const TIdUrlCredentials& AInUrl,
                                  TIdUrlCredentials& VUrl) {
  const std::string& origin = AInUrl.Origin;
  const bool from_url = !AInUrl.Username.empty();
  const bool redirected = !first_pass_;
  // Credentials in the caller's URL become the call's own, bound to that
  // URL's origin.
  if (from_url && !redirected) UseUrlCredentials(ARequest, AInUrl, &VUrl);
  if (first_pass_) {
    first_pass_ = false;
    const bool url_credentials = !VUrl.Origin.empty() && !ARequest.Username.empty() &&
                                 ARequest.Username == VUrl.Username && ARequest.Password == VUrl.Password;
    credential_origin_ = url_credentials ? VUrl.Origin : origin;
  }
  if (origin == credential_origin_)
    RestoreCredentials(ARequest);
  else
    PutAsideCredentials(ARequest, origin);
  // Credentials in a redirect target are for that target only; at the
  // call's own origin they replace the call's credentials.
  if (from_url && redirected) UseUrlCredentials(ARequest, AInUrl, stashed_ == nullptr ? &VUrl : nullptr);
}

// VBind, when given, binds the credentials to their origin for later calls.
void TIdHTTPCall::UseUrlCredentials(TIdHTTPRequest& ARequest, const TIdUrlCredentials& AInUrl,
                                    TIdUrlCredentials* VBind) {
  // A scheme object made for other credentials goes.
  if (ARequest.Username != AInUrl.Username || ARequest.Password != AInUrl.Password ||
      (VBind != nullptr && VBind->Origin != AInUrl.Origin))
    ARequest.AuthHandler.reset();
  ARequest.Username = AInUrl.Username;
  ARequest.Password = AInUrl.Password;
  if (VBind != nullptr) *VBind = AInUrl;
}

// While a redirect leads to another origin the call's credentials are put
// aside, so that no other origin sees them; whatever the application gives
// for a foreign origin lives only while the call stays there.
void TIdHTTPCall::PutAsideCredentials(TIdHTTPRequest& ARequest, const std::string& AOrigin) {
  if (stashed_ == nullptr) {
    stashed_ = std::make_unique<TCredentials>();
    stashed_->Username = std::exchange(ARequest.Username, std::string());
    stashed_->Password = std::exchange(ARequest.Password, std::string());
    stashed_->BasicAuthentication = std::exchange(ARequest.BasicAuthentication, false);
    stashed_->AuthHandler = std::move(ARequest.AuthHandler);
  } else if (AOrigin != foreign_origin_) {
    ARequest.Username.clear();
    ARequest.Password.clear();
    ARequest.BasicAuthentication = false;
    ARequest.AuthHandler.reset();
  }
  foreign_origin_ = AOrigin;
}

void TIdHTTPCall::RestoreCredentials(TIdHTTPRequest& ARequest) {
  if (stashed_ == nullptr) return;
  ARequest.Username = std::move(stashed_->Username);
  ARequest.Password = std::move(stashed_->Password);
  ARequest.BasicAuthentication = stashed_->BasicAuthentication;
  ARequest.AuthHandler = std::move(stashed_->AuthHandler);
  stashed_.reset();
  foreign_origin_.clear();
}
