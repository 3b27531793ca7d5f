// HTTP authentication schemes: the process-wide registry that maps a scheme
// name ("Basic", "Digest") to its class, the scheme base class and the Basic
// scheme.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Classes.h"
#include "text/IdHeaderList.h"

// What the HTTP client does after a scheme has looked at a challenge.
enum TAuthNextAction {
  naAskApplication = 0,  // credentials are missing; ask the application
  naSendRequest = 1,     // send the request again with AuthorizationValue
  naGiveUp = 2,          // authentication failed
};

class TIdAuthentication;
class TStream;

// A class reference for schemes: it builds instances of one scheme class, so
// the registry and the application's select events can pass classes around
// and the client can create the chosen one. It also rates a challenge line
// of its scheme, so the client can take the strongest of several.
class TIdAuthenticationMeta {
public:
  using TFactory = std::unique_ptr<TIdAuthentication> (*)();
  // How well the scheme can answer one challenge line: 0 not at all, more
  // for a stronger answer.
  using TStrength = int (*)(std::string_view AChallenge);
  explicit constexpr TIdAuthenticationMeta(TFactory AFactory, TStrength AStrength = nullptr)
      : factory_(AFactory), strength_(AStrength) {}

  std::unique_ptr<TIdAuthentication> Create() const { return factory_(); }
  std::string ClassName() const;
  // A scheme that does not rate its challenges answers each with 1, as Basic.
  int Strength(std::string_view AChallenge) const { return strength_ ? strength_(AChallenge) : 1; }

private:
  TFactory factory_;
  TStrength strength_;
};

// Null means "no class".
using TIdAuthenticationClass = const TIdAuthenticationMeta*;

// The one class reference of scheme class T; a static T::ChallengeStrength
// rates its challenge lines.
template <class T>
TIdAuthenticationClass AuthenticationClassOf() {
  constexpr TIdAuthenticationMeta::TStrength strength = [] {
    if constexpr (requires { T::ChallengeStrength(std::string_view()); })
      return &T::ChallengeStrength;
    else
      return static_cast<TIdAuthenticationMeta::TStrength>(nullptr);
  }();
  static const TIdAuthenticationMeta meta(
      []() -> std::unique_ptr<TIdAuthentication> { return std::make_unique<T>(); }, strength);
  return &meta;
}

// The request a scheme's value is made for: its method ("GET"), its target
// as the request line carries it, and its body (none: null; sent from its
// start).
struct TIdAuthRequest {
  std::string_view Method;
  std::string_view Target;
  TStream* Body = nullptr;
};

// The base of every scheme. Settings holds "Username", "Password", the
// parameters a scheme read from its challenge, and whatever the client keeps
// there; Challenge holds a copy of the server's authenticate lines.
class TIdAuthentication : public TPersistent {
public:
  TIdAuthentication();
  ~TIdAuthentication() override;

  TAuthNextAction Proceed() { return ProceedStep(); }
  virtual int StepCount() const { return 0; }
  int StepIndex() const { return step_index_; }

  // An empty value removes the line.
  virtual void SetLoginPassword(const std::string& AValue);
  virtual void SetLoginName(const std::string& AValue);
  // The stored values as they were given, blanks included.
  std::string LoginName() const;
  std::string LoginPassword() const;

  virtual void Restart() {}
  // Called for every request that is to carry the scheme's value, just
  // before AuthorizationValue is read for it: a scheme whose value depends on
  // the request (Digest) makes it here.
  virtual void PrepareRequest(const TIdAuthRequest& /*ARequest*/) {}
  // The text of the Authorization (or Proxy-Authorization) field.
  virtual std::string AuthorizationValue() const = 0;
  // Whether AChallenges refuse only what the scheme made of the credentials
  // (a stale Digest nonce), not the credentials themselves.
  virtual bool OnlyNonceRefused(const TIdHeaderList& /*AChallenges*/) const { return false; }
  virtual bool KeepsConnection() const = 0;

  // The first challenge line that starts with ASchemeName (case counts), or
  // an empty text.
  std::string ChallengeFor(const std::string& ASchemeName) const;
  void SetChallenge(const TIdHeaderList& ALines);
  const TIdHeaderList* Challenge() const { return challenge_.get(); }

  TIdHeaderList Settings;

protected:
  virtual TAuthNextAction ProceedStep() = 0;
  void SetStepIndex(int AValue) { step_index_ = AValue; }

private:
  int step_index_ = 0;
  std::unique_ptr<TIdHeaderList> challenge_;
};

// HTTP Basic: "Basic " and the base64 of user name, colon and password.
class TIdBasicAuthentication : public TIdAuthentication {
public:
  TIdBasicAuthentication();

  int StepCount() const override { return 1; }
  void Restart() override;
  // Built from the credentials held at the moment of the call.
  std::string AuthorizationValue() const override;
  bool KeepsConnection() const override { return false; }

  // The realm of the last challenge, without its quotes.
  std::string RealmName;

protected:
  TAuthNextAction ProceedStep() override;
};

// Adds a scheme. Raises EIdAlreadyRegisteredAuthenticationMethod when the name
// (in any letter case) is taken. "Basic" and "Digest" are always registered.
// The registry has no lock: register schemes before requests run on other
// threads.
void RegisterAuthScheme(const std::string& AName, TIdAuthenticationClass AClass);
// The class registered under AName (any letter case), or null.
TIdAuthenticationClass FindAuthScheme(const std::string& AName);
// The class of the strongest challenge among AChallenges (authenticate
// lines, each starting with its scheme's name) that a registered scheme can
// answer, the first of equals; null when none can. AAccept, when given,
// narrows the choice to the scheme names it accepts.
TIdAuthenticationClass StrongestAuthScheme(const TIdHeaderList& AChallenges,
                                           const std::function<bool(std::string_view AScheme)>& AAccept = {});
