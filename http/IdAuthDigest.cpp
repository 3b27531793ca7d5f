/*
 * Turns a server's Digest challenge lines into the value that answers them. ProceedStep parses the
 * lines, takes the usable challenge with the strongest hash, adopts it together with a client
 * nonce and a request count, and decides whether to send, ask the application or give up.
 * PrepareRequest then counts the request, chooses the qop, computes the response and stores the
 * finished text for AuthorizationValue. It needs an adopted challenge, so ProceedStep must have
 * accepted one first; otherwise the value is empty. The flag awaiting_verdict_ links the two:
 * PrepareRequest sets it and the next usable challenge clears it, being read as the verdict on
 * that response.
 */
#include "http/IdAuthDigest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <utility>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "http/IdHTTPSyntax.h"
#include "platform/Streams.h"
#include "text/IdGlobal.h"

namespace {

// A request body is hashed for qop "auth-int" in blocks of this size.
constexpr int64_t kBodyHashBlock = 64 * 1024;

// ---------------------------------------------------------------------------
// Hashes
// ---------------------------------------------------------------------------

struct TAlgorithmName {
  std::string_view Name;
  TIdDigestAlgorithm Algorithm;
  bool Session;
};

// ReadAlgorithm compares whole names against this table, so each "-sess" form needs its own entry.
// An algorithm without an entry makes ParseDigestChallenge reject the challenge.
constexpr std::array<TAlgorithmName, 6> kAlgorithms{{
    {"MD5", daMD5, false},
    {"MD5-sess", daMD5, true},
    {"SHA-256", daSHA256, false},
    {"SHA-256-sess", daSHA256, true},
    {"SHA-512-256", daSHA512_256, false},
    {"SHA-512-256-sess", daSHA512_256, true},
}};

// Each byte gives two digits, high half first: 0xAF becomes "af". The case matters, because
// DigestResponse feeds these digits as text into further hashes, where "AF" would give another
// result.
std::string LowerHex(const unsigned char* ABytes, size_t ACount) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(ACount * 2, '\0');
  for (size_t i = 0; i < ACount; ++i) {
    out[2 * i] = kHex[ABytes[i] >> 4];
    out[2 * i + 1] = kHex[ABytes[i] & 0x0F];
  }
  return out;
}

// Serves the error text in THasher::Fail only; the algorithm name sent to the server is the
// server's own spelling, kept in AlgorithmName.
const char* HashName(TIdDigestAlgorithm AAlgorithm) {
  switch (AAlgorithm) {
    case daSHA256:
      return "SHA-256";
    case daSHA512_256:
      return "SHA-512/256";
    case daMD5:
      break;
  }
  return "MD5";
}

// A new enumerator needs a case here and in HashName, or it would be computed and reported as MD5.
const EVP_MD* HashOf(TIdDigestAlgorithm AAlgorithm) {
  switch (AAlgorithm) {
    case daSHA256:
      return EVP_sha256();
    case daSHA512_256:
      return EVP_sha512_256();
    case daMD5:
      break;
  }
  return EVP_md5();
}

// One hash computed piece by piece, so the joined texts of a response need
// not be built first.
class THasher {
public:
  // The unique_ptr already owns the context when the body runs, so it is freed even if Fail throws
  // from here.
  explicit THasher(TIdDigestAlgorithm AAlgorithm) : algorithm_(AAlgorithm), ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), HashOf(AAlgorithm), nullptr) != 1) Fail();
  }

  THasher& Add(std::string_view AText) {
    // An empty view may carry a null pointer and adds nothing to the hash, so OpenSSL is not
    // called for it.
    if (!AText.empty() && EVP_DigestUpdate(ctx_.get(), AText.data(), AText.size()) != 1) Fail();
    return *this;
  }

  // The parts joined by colons, as the Digest formulas join them.
  THasher& Join(std::initializer_list<std::string_view> AParts) {
    // An empty part still keeps its colons: "a", "" and "b" are hashed as "a::b". The separator
    // stands only between the parts of one call; a second Join would follow on without one.
    bool first = true;
    for (std::string_view part : AParts) {
      if (!first) Add(":");
      Add(part);
      first = false;
    }
    return *this;
  }

  // Ends the computation: after EVP_DigestFinal_ex the context takes no more data, so call this
  // once and last.
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1) Fail();
    return LowerHex(digest, size);
  }

private:
  [[noreturn]] void Fail() const {
    throw EIdException(IdText(TIdMsg::DigestHashUnavailable), {std::string(HashName(algorithm_))});
  }

  TIdDigestAlgorithm algorithm_;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

std::string HashJoined(TIdDigestAlgorithm AAlgorithm, std::initializer_list<std::string_view> AParts) {
  return THasher(AAlgorithm).Join(AParts).Hex();
}

// The hash of the whole body, which then stands at its start again; none
// when the stream cannot be read again from its start.
std::optional<std::string> BodyHash(TIdDigestAlgorithm AAlgorithm, TStream* ABody) {
  // A request without a body is hashed as an empty text, which lets "auth-int" be used for it too.
  if (ABody == nullptr) return DigestHash(AAlgorithm, std::string_view());
  try {
    if (ABody->Seek(0, TSeekOrigin::soBeginning) != 0) return std::nullopt;
    THasher hasher(AAlgorithm);
    std::string block(static_cast<size_t>(kBodyHashBlock), '\0');
    // Only the bytes actually read are hashed, since the last block is usually shorter than the
    // buffer: 70000 bytes could come as 65536 and then 4464.
    for (int64_t got; (got = ABody->Read(block.data(), kBodyHashBlock)) > 0;)
      hasher.Add(std::string_view(block.data(), static_cast<size_t>(got)));
    // The body has been read to its end here; without this step back, whoever sends it next would
    // start at the end.
    if (ABody->Seek(0, TSeekOrigin::soBeginning) != 0) return std::nullopt;
    return hasher.Hex();
  } catch (const EStreamError&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// Challenge lines
// ---------------------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Walks the parameters of one challenge: name=token or name="quoted", apart
// by commas. It stops at the end of the line or where a word without "="
// begins the next challenge of the same line.
class TParamReader {
public:
  // The reader keeps a view of the line, and the names it hands out point into it, so the text
  // must outlive both. Values are copies, because undoing escapes changes them.
  TParamReader(std::string_view ALine, size_t AStart) : line_(ALine), at_(AStart) {}

  // Returns false at the end or at a word that no "=" follows, leaving VValue as it was. In
  // 'Digest nonce=x, Basic realm="r"' the first call gives nonce and x; the second reads "Basic",
  // finds "r" where "=" should be and stops, so the Basic realm is not taken for this challenge's.
  bool Next(std::string_view& VName, std::string& VValue) {
    while (at_ < line_.size() && (IsBlank(line_[at_]) || line_[at_] == ',')) ++at_;
    const size_t name_start = at_;
    while (at_ < line_.size() && IdHTTPSyntax::IsTokenChar(line_[at_])) ++at_;
    VName = line_.substr(name_start, at_ - name_start);
    SkipBlanks();
    if (VName.empty() || at_ >= line_.size() || line_[at_] != '=') return false;
    ++at_;
    SkipBlanks();
    VValue.clear();
    // An unquoted value ends at a comma or blank and may be empty. A quoted one can hold both, as
    // in qop="auth, auth-int".
    if (at_ < line_.size() && line_[at_] == '"')
      ReadQuoted(VValue);
    else
      while (at_ < line_.size() && line_[at_] != ',' && !IsBlank(line_[at_])) VValue += line_[at_++];
    return true;
  }

private:
  void SkipBlanks() {
    while (at_ < line_.size() && IsBlank(line_[at_])) ++at_;
  }

  // A quoted string with its backslash escapes undone; an unclosed one runs
  // to the end of the line.
  void ReadQuoted(std::string& VValue) {
    for (++at_; at_ < line_.size(); ++at_) {
      const char c = line_[at_];
      if (c == '"') {
        ++at_;
        return;
      }
      // The character after a backslash is taken literally, so \" does not close the string. A
      // backslash that is the line's last character has nothing to escape and is kept.
      if (c == '\\' && at_ + 1 < line_.size()) ++at_;
      VValue += line_[at_];
    }
  }

  std::string_view line_;
  size_t at_;
};

// Reads a qop list ("auth,auth-int"); false when it names neither value.
bool ReadQopList(std::string_view AList, TIdDigestChallenge& VChallenge) {
  // Unknown items are passed over, so a list with one known value among others is still usable.
  // Blanks around an item are dropped before it is compared.
  while (!AList.empty()) {
    const size_t comma = AList.find(',');
    std::string_view item = AList.substr(0, comma);
    AList = comma == std::string_view::npos ? std::string_view() : AList.substr(comma + 1);
    while (!item.empty() && IsBlank(item.front())) item.remove_prefix(1);
    while (!item.empty() && IsBlank(item.back())) item.remove_suffix(1);
    if (SameText(item, "auth")) VChallenge.QopAuth = true;
    if (SameText(item, "auth-int")) VChallenge.QopAuthInt = true;
  }
  return VChallenge.QopAuth || VChallenge.QopAuthInt;
}

// On a match the server's spelling is kept, for ComposeValue to echo. Without a match VChallenge
// stays unchanged.
bool ReadAlgorithm(std::string_view AName, TIdDigestChallenge& VChallenge) {
  for (const TAlgorithmName& a : kAlgorithms) {
    if (!SameText(a.Name, AName)) continue;
    VChallenge.Algorithm = a.Algorithm;
    VChallenge.Session = a.Session;
    VChallenge.AlgorithmName.assign(AName);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The value
// ---------------------------------------------------------------------------

void AppendQuoted(std::string& VOut, std::string_view AText) {
  // The reverse of ReadQuoted: a realm read as a"b goes back as "a\"b".
  VOut += '"';
  for (char c : AText) {
    if (c == '"' || c == '\\') VOut += '\\';
    VOut += c;
  }
  VOut += '"';
}

// A user name that a quoted string cannot carry as it is: bytes beyond
// ASCII and control characters.
bool NeedsExtendedName(std::string_view AName) {
  for (char c : AName) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) return true;
  }
  return false;
}

// "UTF-8''" and the name percent-encoded, all but the attribute characters.
void AppendExtendedName(std::string& VOut, std::string_view AName) {
  // The bytes are taken to be UTF-8 already and are not converted: "é x" becomes
  // UTF-8''%C3%A9%20x. The percent sign is not among the plain characters, so it is encoded as %25
  // and cannot be mistaken for an escape.
  static const char kHex[] = "0123456789ABCDEF";
  VOut += "UTF-8''";
  for (char c : AName) {
    // Unsigned, because a negative char shifted right would index before the start of kHex.
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                       std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
    if (plain) {
      VOut += c;
    } else {
      VOut += '%';
      VOut += kHex[b >> 4];
      VOut += kHex[b & 0x0F];
    }
  }
}

// Filled from the right with leading zeros: 26 gives "0000001a".
std::string EightHexDigits(uint32_t AValue) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, AValue >>= 4) out[static_cast<size_t>(i)] = kHex[AValue & 0x0F];
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Challenges and responses
// ---------------------------------------------------------------------------

std::optional<TIdDigestChallenge> ParseDigestChallenge(std::string_view ALine) {
  constexpr std::string_view kScheme = "Digest";
  if (ALine.size() < kScheme.size() || !SameText(ALine.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  // The scheme word must end here, so "DigestX" is refused. "Digest" alone passes, but fails below
  // for want of a nonce.
  if (ALine.size() > kScheme.size() && !IsBlank(ALine[kScheme.size()])) return std::nullopt;

  TIdDigestChallenge c;
  // Kept apart from the text, so that an empty nonce still counts as given.
  bool has_nonce = false;
  // Once false it stays false, so a later valid parameter cannot rescue a challenge with an
  // unknown algorithm or qop. A missing algorithm leaves it true, with MD5 as the default.
  bool known = true;
  TParamReader params(ALine, kScheme.size());
  std::string_view name;
  std::string value;
  while (params.Next(name, value)) {
    if (SameText(name, "realm")) {
      c.Realm = value;
    } else if (SameText(name, "nonce")) {
      c.Nonce = value;
      has_nonce = true;
    } else if (SameText(name, "opaque")) {
      c.Opaque = value;
    } else if (SameText(name, "algorithm")) {
      known = known && ReadAlgorithm(value, c);
    } else if (SameText(name, "qop")) {
      c.OffersQop = true;
      known = known && ReadQopList(value, c);
    } else if (SameText(name, "stale")) {
      c.Stale = SameText(value, "true");
    } else if (SameText(name, "userhash")) {
      c.UserHash = SameText(value, "true");
    } else if (SameText(name, "charset")) {
      c.Utf8 = SameText(value, "UTF-8");
    }
  }
  if (!has_nonce || !known) return std::nullopt;
  return c;
}

std::string DigestHash(TIdDigestAlgorithm AAlgorithm, std::string_view AText) {
  return THasher(AAlgorithm).Add(AText).Hex();
}

// Up to three hashes, each result entering the next as hex text. For GET on /a the request part is
// the hash of "GET:/a", or of "GET:/a:" and the body hash with "auth-int". The input holds only
// views, whose texts must live until this returns.
std::string DigestResponse(const TIdDigestInput& AInput) {
  const TIdDigestAlgorithm alg = AInput.Algorithm;
  std::string secret = HashJoined(alg, {AInput.Username, AInput.Realm, AInput.Password});
  if (AInput.Session) secret = HashJoined(alg, {secret, AInput.Nonce, AInput.ClientNonce});
  const std::string request = AInput.Qop == "auth-int" ? HashJoined(alg, {AInput.Method, AInput.Uri, AInput.BodyHash})
                                                       : HashJoined(alg, {AInput.Method, AInput.Uri});
  if (AInput.Qop.empty()) return HashJoined(alg, {secret, AInput.Nonce, request});
  return HashJoined(alg, {secret, AInput.Nonce, AInput.NonceCount, AInput.ClientNonce, AInput.Qop, request});
}

// ---------------------------------------------------------------------------
// TIdDigestAuthentication
// ---------------------------------------------------------------------------

TIdDigestAuthentication::TIdDigestAuthentication() = default;

TIdDigestAuthentication::~TIdDigestAuthentication() = default;

int TIdDigestAuthentication::ChallengeStrength(std::string_view AChallenge) {
  const std::optional<TIdDigestChallenge> c = ParseDigestChallenge(AChallenge);
  // Relies on the order of the enumeration: MD5 gives 2, SHA-256 gives 3 and SHA-512/256 gives 4.
  return c ? 2 + static_cast<int>(c->Algorithm) : 0;
}

// The adopted challenge, client nonce and count are kept, so if the server repeats its nonce the
// count continues instead of using a number twice.
void TIdDigestAuthentication::Restart() {
  TIdAuthentication::Restart();
  SetStepIndex(0);
  asked_ = false;
}

std::optional<TIdDigestChallenge> TIdDigestAuthentication::StrongestChallenge(const TIdHeaderList* AChallenges) {
  std::optional<TIdDigestChallenge> best;
  const TIdHeaderList* lines = AChallenges;
  if (lines == nullptr) return best;
  for (int i = 0; i < lines->Count(); ++i) {
    std::optional<TIdDigestChallenge> c = ParseDigestChallenge((*lines)[i]);
    // Strictly greater, so among challenges of equal strength the first line wins.
    if (c && (!best || c->Algorithm > best->Algorithm)) best = std::move(c);
  }
  return best;
}

// Judges the same challenge that ProceedStep would pick: a stale MD5 line beside a SHA-256 line
// that is not stale gives false. No state changes.
bool TIdDigestAuthentication::OnlyNonceRefused(const TIdHeaderList& AChallenges) const {
  const std::optional<TIdDigestChallenge> offer = StrongestChallenge(&AChallenges);
  return offer && offer->Stale;
}

// A new server nonce (or another realm or hash) starts a new count with a
// new client nonce; the same one goes on counting.
void TIdDigestAuthentication::Adopt(TIdDigestChallenge AChallenge) {
  // Only what the count and client nonce depend on is compared. Other fields, such as qop or
  // opaque, may differ and are still replaced below. After two requests on one nonce, the same
  // nonce again leads to 00000003, a new one to 00000001.
  const bool same = current_ && current_->Nonce == AChallenge.Nonce && current_->Realm == AChallenge.Realm &&
                    current_->Algorithm == AChallenge.Algorithm && current_->Session == AChallenge.Session;
  if (!same) {
    // Made first because it can throw; the old challenge and count are then still intact.
    client_nonce_ = NewClientNonce();
    nonce_count_ = 0;
  }
  current_ = std::move(AChallenge);
}

TAuthNextAction TIdDigestAuthentication::ProceedStep() {
  std::optional<TIdDigestChallenge> offer = StrongestChallenge(Challenge());
  if (!offer) return naGiveUp;
  // A stale nonce refuses the nonce, not the credentials: they go again
  // with the new one without asking anybody.
  if (std::exchange(awaiting_verdict_, false)) {
    // The exchange above makes one response be judged once. Clearing asked_ allows one new
    // question for this verdict: after a real refusal the first call asks the application and the
    // next one sends.
    refused_ = !offer->Stale;
    asked_ = false;
  }
  Adopt(std::move(*offer));
  // Not limited by asked_: without a user name every call asks again, as there is nothing to send.
  if (LoginName().empty()) return naAskApplication;
  // Refused credentials, or a password that was taken away (the proxy's
  // after every 407), are asked for once before they go again.
  if ((refused_ || LoginPassword().empty()) && !asked_) {
    // Set before asking, so the next call goes on to send even if the password is still empty.
    asked_ = true;
    return naAskApplication;
  }
  return naSendRequest;
}

std::string TIdDigestAuthentication::NewClientNonce() {
  unsigned char bytes[16];
  // Without random bytes the buffer would be uninitialised, so the request fails instead. On
  // success the 16 bytes give 32 hex digits.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw EIdException(IdText(TIdMsg::DigestNoClientNonce));
  return LowerHex(bytes, sizeof bytes);
}

// "auth-int" for a body that can be read again when the server takes it,
// else "auth"; none for a server of the first design.
std::string TIdDigestAuthentication::ChooseQop(TStream* ABody, std::string& VBodyHash) const {
  // Needs an adopted challenge; PrepareRequest checks for one before calling.
  const TIdDigestChallenge& c = *current_;
  if (!c.OffersQop) return std::string();
  // Without a body, "auth" is preferred where offered; if the server offers only "auth-int", the
  // hash of the empty body is used. VBodyHash is filled only when "auth-int" is returned.
  if (c.QopAuthInt && (ABody != nullptr || !c.QopAuth)) {
    if (std::optional<std::string> hash = BodyHash(c.Algorithm, ABody)) {
      VBodyHash = std::move(*hash);
      return "auth-int";
    }
  }
  return "auth";
}

void TIdDigestAuthentication::PrepareRequest(const TIdAuthRequest& ARequest) {
  if (!current_) {
    // Keeps AuthorizationValue from returning the value of an earlier request.
    value_.clear();
    return;
  }
  const TIdDigestChallenge& c = *current_;
  std::string body_hash;
  const std::string qop = ChooseQop(ARequest.Body, body_hash);
  // Raised before it is formatted, so the first request on a nonce carries 00000001. It also rises
  // without a qop, though no count is sent then.
  ++nonce_count_;
  const std::string nc = qop.empty() ? std::string() : EightHexDigits(nonce_count_);
  // Named copies are needed: input stores views, and LoginName and LoginPassword return
  // temporaries that would be gone before DigestResponse reads them.
  const std::string user = LoginName();
  const std::string password = LoginPassword();
  TIdDigestInput input;
  input.Algorithm = c.Algorithm;
  input.Session = c.Session;
  input.Username = user;
  input.Realm = c.Realm;
  input.Password = password;
  input.Nonce = c.Nonce;
  input.NonceCount = nc;
  input.ClientNonce = client_nonce_;
  input.Qop = qop;
  input.Method = ARequest.Method;
  input.Uri = ARequest.Target;
  input.BodyHash = body_hash;
  // The qop and count that were hashed are also the ones written out; if they differed, the server
  // would compute another response.
  value_ = ComposeValue(ARequest, qop, nc, DigestResponse(input));
  // Set last, so an exception on the way does not make the next challenge look like a verdict on a
  // response that was never made.
  awaiting_verdict_ = true;
}

std::string TIdDigestAuthentication::ComposeValue(const TIdAuthRequest& ARequest, std::string_view AQop,
                                                  std::string_view ANonceCount, std::string_view AResponse) const {
  const TIdDigestChallenge& c = *current_;
  const std::string user = LoginName();
  std::string v = "Digest ";
  // Hashing the name takes precedence over the extended form. It changes only what is shown here:
  // DigestResponse still computes with the plain name.
  if (c.UserHash) {
    v += "username=";
    AppendQuoted(v, HashJoined(c.Algorithm, {user, c.Realm}));
  } else if (c.Utf8 && NeedsExtendedName(user)) {
    v += "username*=";
    AppendExtendedName(v, user);
  } else {
    v += "username=";
    AppendQuoted(v, user);
  }
  v += ", realm=";
  AppendQuoted(v, c.Realm);
  v += ", uri=";
  AppendQuoted(v, ARequest.Target);
  // Left out when the server named no algorithm. It needs no quoting or escaping, since only names
  // matched against kAlgorithms are stored.
  if (!c.AlgorithmName.empty()) v.append(", algorithm=").append(c.AlgorithmName);
  v += ", nonce=";
  AppendQuoted(v, c.Nonce);
  if (!AQop.empty()) {
    v.append(", nc=").append(ANonceCount).append(", cnonce=");
    AppendQuoted(v, client_nonce_);
    v.append(", qop=").append(AQop);
  }
  v.append(", response=\"").append(AResponse).append("\"");
  if (c.Opaque) {
    v += ", opaque=";
    AppendQuoted(v, *c.Opaque);
  }
  if (c.UserHash) v += ", userhash=true";
  return v;
}
