#include "http/IdAuthentication.h"

#include <vector>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "http/IdAuthDigest.h"
#include "text/IdCoderMIME.h"
#include "text/IdGlobal.h"

std::string TIdAuthenticationMeta::ClassName() const { return Create()->ClassName(); }

// ---------------------------------------------------------------------------
// TIdAuthentication
// ---------------------------------------------------------------------------

TIdAuthentication::TIdAuthentication() {
  // Credentials are stored on one line whatever their length: folding and
  // reading back would join the pieces with blanks of its own.
  Settings.FoldOnStore = false;
}

TIdAuthentication::~TIdAuthentication() = default;

void TIdAuthentication::SetLoginPassword(const std::string& AValue) { Settings.SetFieldValues("Password", AValue); }

void TIdAuthentication::SetLoginName(const std::string& AValue) { Settings.SetFieldValues("Username", AValue); }

namespace {

// The value of field AName in ASettings exactly as it was stored: a password
// may begin or end with blanks, which a header-field read would trim.
std::string StoredValue(const TIdHeaderList& ASettings, std::string_view AName) {
  const int index = ASettings.FieldIndex(AName);
  if (index < 0) return std::string();
  const std::string& line = ASettings[index];
  const std::size_t prefix = AName.size() + ASettings.PairSeparator.size();
  if (line.size() >= prefix && line.compare(AName.size(), ASettings.PairSeparator.size(), ASettings.PairSeparator) == 0)
    return line.substr(prefix);
  return ASettings.FieldValueAt(index);
}

}  // namespace

std::string TIdAuthentication::LoginName() const { return StoredValue(Settings, "Username"); }

std::string TIdAuthentication::LoginPassword() const { return StoredValue(Settings, "Password"); }

std::string TIdAuthentication::ChallengeFor(const std::string& ASchemeName) const {
  if (!challenge_) return std::string();
  for (int i = 0; i < challenge_->Count(); ++i)
    if (TextPos(ASchemeName, (*challenge_)[i]) == 1) return (*challenge_)[i];
  return std::string();
}

void TIdAuthentication::SetChallenge(const TIdHeaderList& ALines) {
  if (!challenge_) challenge_ = std::make_unique<TIdHeaderList>();
  challenge_->Assign(&ALines);
}

// ---------------------------------------------------------------------------
// TIdBasicAuthentication
// ---------------------------------------------------------------------------

TIdBasicAuthentication::TIdBasicAuthentication() { SetStepIndex(0); }

void TIdBasicAuthentication::Restart() {
  TIdAuthentication::Restart();
  SetStepIndex(0);
}

std::string TIdBasicAuthentication::AuthorizationValue() const {
  return "Basic " + TIdEncoder::EncodeWithClass<TIdEncoderMIME>(LoginName() + ":" + LoginPassword());
}

TAuthNextAction TIdBasicAuthentication::ProceedStep() {
  std::string params = ChallengeFor("Basic");
  TakeToken(params, " ");
  // Each parameter becomes a Settings line 'name: value'; the quotes stay.
  // Blanks around a parameter are dropped: a line that starts with one would
  // continue the line above it, such as the stored password.
  while (!params.empty()) {
    std::string param = Trim(TakeToken(params, ", "));
    if (param.empty()) continue;
    const std::size_t eq = param.find('=');
    if (eq != std::string::npos) param.replace(eq, 1, Settings.PairSeparator);
    Settings.Add(param);
  }
  const std::string realm = Settings.FieldValues("realm");
  RealmName = realm.size() >= 2 ? realm.substr(1, realm.size() - 2) : std::string();

  switch (StepIndex()) {
    case 0:
      return LoginName().empty() ? naAskApplication : naSendRequest;
    case 1:
      return naGiveUp;
    default:
      return naSendRequest;
  }
}

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------

// One registry line's object: the class registered under the line's name.
class TAuthListObject : public TObject {
public:
  explicit TAuthListObject(TIdAuthenticationClass AClass) : AuthClass(AClass) {}
  const TIdAuthenticationClass AuthClass;
};

namespace {

// The registry lives from first use to program end; "Basic" and "Digest"
// are in it from the start, whatever the order in which the program's parts
// start up.
class TAuthSchemeRegistry {
public:
  TAuthSchemeRegistry() {
    Add("Basic", AuthenticationClassOf<TIdBasicAuthentication>());
    Add("Digest", AuthenticationClassOf<TIdDigestAuthentication>());
  }

  void Add(const std::string& AName, TIdAuthenticationClass AClass) {
    if (AClass == nullptr) throw EInvalidOperation("No authentication class given for scheme %s", {AName});
    const int index = names_.IndexOf(AName);
    if (index >= 0) {
      const auto* held = static_cast<const TAuthListObject*>(names_.Objects(index));
      throw EIdAlreadyRegisteredAuthenticationMethod(IdText(TIdMsg::AuthenticationMethodAlreadyRegistered),
                                                     {held->AuthClass->ClassName()});
    }
    objects_.push_back(std::make_unique<TAuthListObject>(AClass));
    names_.AddObject(AName, objects_.back().get());
  }

  TIdAuthenticationClass Find(const std::string& AName) const {
    const int index = names_.IndexOf(AName);
    if (index < 0) return nullptr;
    return static_cast<const TAuthListObject*>(names_.Objects(index))->AuthClass;
  }

private:
  TStringList names_;
  std::vector<std::unique_ptr<TAuthListObject>> objects_;
};

TAuthSchemeRegistry& AuthSchemes() {
  static TAuthSchemeRegistry registry;
  return registry;
}

}  // namespace

void RegisterAuthScheme(const std::string& AName, TIdAuthenticationClass AClass) { AuthSchemes().Add(AName, AClass); }

TIdAuthenticationClass FindAuthScheme(const std::string& AName) { return AuthSchemes().Find(AName); }

TIdAuthenticationClass StrongestAuthScheme(const TIdHeaderList& AChallenges,
                                           const std::function<bool(std::string_view AScheme)>& AAccept) {
  TIdAuthenticationClass best = nullptr;
  int best_strength = 0;
  for (int i = 0; i < AChallenges.Count(); ++i) {
    std::string line = AChallenges[i];
    const std::string scheme = TakeToken(line, " ");
    if (AAccept && !AAccept(scheme)) continue;
    TIdAuthenticationClass cls = FindAuthScheme(scheme);
    if (cls == nullptr) continue;
    const int strength = cls->Strength(AChallenges[i]);
    if (strength > best_strength) {
      best = cls;
      best_strength = strength;
    }
  }
  return best;
}
