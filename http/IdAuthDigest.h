// HTTP Digest access authentication: MD5, SHA-256 and SHA-512/256, each
// also in its "-sess" form, with qop "auth" and "auth-int", user name
// hashing and UTF-8 user names, and servers that offer no qop at all (the
// first Digest design, whose response has neither nonce count nor client
// nonce).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/IdAuthentication.h"

// Weakest first: a higher value is a stronger hash.
enum TIdDigestAlgorithm { daMD5, daSHA256, daSHA512_256 };

// One Digest challenge as its line gives it, the quotes and escapes of its
// values undone.
struct TIdDigestChallenge {
  std::string Realm;
  std::string Nonce;
  std::optional<std::string> Opaque;  // echoed as it came, also when empty
  TIdDigestAlgorithm Algorithm = daMD5;
  bool Session = false;         // "-sess": the secret is bound to nonce and client nonce
  std::string AlgorithmName;    // as the server wrote it; empty when it named none
  bool OffersQop = false;       // false: a server of the first design
  bool QopAuth = false;
  bool QopAuthInt = false;
  bool Stale = false;           // the nonce expired, the credentials did not fail
  bool UserHash = false;        // the server takes the user name hashed
  bool Utf8 = false;            // charset=UTF-8
};

// Reads the challenge of ALine ("Digest realm=..., nonce=..."). None when it
// is no Digest challenge or one this client cannot answer: no nonce, an
// algorithm it does not know, or only qop values it does not know.
std::optional<TIdDigestChallenge> ParseDigestChallenge(std::string_view ALine);

// What one response is computed from. Qop empty: the first design's
// response, without nonce count and client nonce. BodyHash is the hash of
// the body for qop "auth-int".
struct TIdDigestInput {
  TIdDigestAlgorithm Algorithm = daMD5;
  bool Session = false;
  std::string_view Username;
  std::string_view Realm;
  std::string_view Password;
  std::string_view Nonce;
  std::string_view NonceCount;
  std::string_view ClientNonce;
  std::string_view Qop;
  std::string_view Method;
  std::string_view Uri;
  std::string_view BodyHash;
};

// The hash of AText in lower-case hex. Raises EIdException when OpenSSL
// cannot compute it.
std::string DigestHash(TIdDigestAlgorithm AAlgorithm, std::string_view AText);
// The "response" value.
std::string DigestResponse(const TIdDigestInput& AInput);

class TIdDigestAuthentication : public TIdAuthentication {
public:
  TIdDigestAuthentication();
  ~TIdDigestAuthentication() override;

  int StepCount() const override { return 1; }
  void Restart() override;
  // Counts the request against the server nonce in use and makes its value;
  // without a challenge there is none.
  void PrepareRequest(const TIdAuthRequest& ARequest) override;
  // The value made by the last PrepareRequest.
  std::string AuthorizationValue() const override { return value_; }
  bool KeepsConnection() const override { return false; }
  // True when the strongest Digest challenge among AChallenges is stale.
  bool OnlyNonceRefused(const TIdHeaderList& AChallenges) const override;

  // 0 for a line that is no Digest challenge this scheme can answer; else
  // more than Basic's 1, and more for a stronger hash.
  static int ChallengeStrength(std::string_view AChallenge);

  // The challenge in use: the strongest of the last challenge lines.
  const std::optional<TIdDigestChallenge>& Current() const { return current_; }
  // How many requests the server nonce in use has counted so far.
  uint32_t NonceCount() const { return nonce_count_; }

protected:
  TAuthNextAction ProceedStep() override;
  // A fresh client nonce for every new server nonce.
  virtual std::string NewClientNonce();

private:
  static std::optional<TIdDigestChallenge> StrongestChallenge(const TIdHeaderList* AChallenges);
  void Adopt(TIdDigestChallenge AChallenge);
  std::string ChooseQop(TStream* ABody, std::string& VBodyHash) const;
  std::string ComposeValue(const TIdAuthRequest& ARequest, std::string_view AQop, std::string_view ANonceCount,
                           std::string_view AResponse) const;

  std::optional<TIdDigestChallenge> current_;
  std::string client_nonce_;
  uint32_t nonce_count_ = 0;
  std::string value_;
  // A response went out and no challenge has answered it since: the next
  // challenge is the server's verdict on it.
  bool awaiting_verdict_ = false;
  // The server refused the last response with a nonce that is not stale:
  // the application is asked once before the credentials go again.
  bool refused_ = false;
  bool asked_ = false;
};
