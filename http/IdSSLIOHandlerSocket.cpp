#include "http/IdSSLIOHandlerSocket.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <list>
#include <mutex>
#include <optional>

#include "core/IdAntiFreezeBase.h"
#include "core/IdResourceStrings.h"
#include "stack/IdStack.h"

namespace {

using Clock = std::chrono::steady_clock;

// What one receive of a session may take into OpenSSL.
constexpr size_t kReadAheadBytes = 64 * 1024;

struct OpenSSLFree {
  void operator()(SSL_CTX* AContext) const { SSL_CTX_free(AContext); }
  void operator()(SSL* ASession) const { SSL_free(ASession); }
  void operator()(SSL_SESSION* ASession) const { SSL_SESSION_free(ASession); }
  void operator()(BIO_METHOD* AMethod) const { BIO_meth_free(AMethod); }
};

using TSessionPtr = std::unique_ptr<SSL_SESSION, OpenSSLFree>;

// When the reads of a handshake must give up; none: they wait without limit.
std::optional<Clock::time_point> DeadlineAfter(int32_t ATimeout) {
  if (ATimeout <= 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(ATimeout);
}

// The wait left until ADeadline in whole milliseconds, rounded up so that a
// wait never ends before it; TimeoutForever without a deadline.
int32_t MillisecondsLeft(const std::optional<Clock::time_point>& ADeadline) {
  if (!ADeadline) return TimeoutForever;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*ADeadline - Clock::now()).count();
  return static_cast<int32_t>(std::clamp<int64_t>(left, 0, std::numeric_limits<int32_t>::max()));
}

int32_t ClampLength(size_t ALength) {
  return static_cast<int32_t>(std::min<size_t>(ALength, std::numeric_limits<int32_t>::max()));
}

// The reason of the earliest error in this thread's OpenSSL queue, or "".
// The queue is emptied.
std::string TakeOpenSSLReason(unsigned long& VCode) {
  VCode = ERR_get_error();
  std::string reason;
  if (VCode != 0) {
    const char* text = ERR_reason_error_string(VCode);
    if (text != nullptr) {
      reason = text;
    } else {
      char buffer[256];
      ERR_error_string_n(VCode, buffer, sizeof buffer);
      reason = buffer;
    }
  }
  ERR_clear_error();
  return reason;
}

// A name that goes into the server name indication: DNS names only, never
// an address literal.
bool IsDnsName(const std::string& AHost) {
  return !AHost.empty() && !ActiveStack->IsNumericAddress(AHost) && AHost.find(':') == std::string::npos;
}

// Raises EIdSSLProtocolReplyError: ATemplate filled with AArgs, then
// OpenSSL's reason for the failure when it gives one.
[[noreturn]] void RaiseWithOpenSSLReason(const char* ATemplate, TFormatArgs AArgs) {
  unsigned long code = 0;
  const std::string reason = TakeOpenSSLReason(code);
  std::string message = Format(ATemplate, AArgs);
  if (!reason.empty()) message += ": " + reason;
  throw EIdSSLProtocolReplyError(static_cast<int32_t>(ERR_GET_REASON(code)), message);
}

// Refuses the pass phrase of an encrypted key instead of letting OpenSSL
// prompt on the terminal.
int NoPassPhrase(char*, int, int, void*) { return 0; }

// Where an OpenSSL connection keeps a pointer to the session object it
// belongs to, for the callback that hands over new sessions.
int SessionIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The name a handshake for AHost sends as its server name; none for an
// address.
std::string ServerNameFor(const std::string& AHost) { return IsDnsName(AHost) ? AHost : std::string(); }

}  // namespace

// ---------------------------------------------------------------------------
// The channel of one session: OpenSSL's reads and writes, through the stack
// ---------------------------------------------------------------------------

namespace {

// What the BIO of a session reads from and writes to, and how long a read
// may wait. Reads wait through the socket handle's readiness wait, so a
// deadline holds and the responsiveness hook gets its turns.
struct TIdTLSChannel {
  TIdSocketHandle* Socket = nullptr;
  // A read waits at most until then; none: a read blocks until bytes come.
  std::optional<Clock::time_point> Deadline;
  // Reads take only bytes that have arrived: none are waited for.
  bool NoWait = false;
  // Set by the reads and writes: the deadline passed, the peer closed, the
  // socket failed (its code is the stack's last error).
  bool TimedOut = false;
  bool PeerClosed = false;
  bool SocketFailed = false;
};

TIdTLSChannel& ChannelOf(BIO* ABio) { return *static_cast<TIdTLSChannel*>(BIO_get_data(ABio)); }

int ChannelRead(BIO* ABio, char* ABuffer, size_t ALength, size_t* VRead) {
  TIdTLSChannel& channel = ChannelOf(ABio);
  BIO_clear_retry_flags(ABio);
  if (channel.NoWait || channel.Deadline) {
    const int32_t wait = channel.NoWait ? 0 : MillisecondsLeft(channel.Deadline);
    if (!channel.Socket->IsReadable(wait)) {
      channel.TimedOut = !channel.NoWait;
      BIO_set_retry_read(ABio);
      return 0;
    }
  }
  const int32_t n = channel.Socket->ReceiveBytes(ABuffer, ClampLength(ALength), 0);
  if (n > 0) {
    *VRead = static_cast<size_t>(n);
    return 1;
  }
  if (n == 0)
    channel.PeerClosed = true;
  else
    channel.SocketFailed = true;
  return 0;
}

int ChannelWrite(BIO* ABio, const char* ABuffer, size_t ALength, size_t* VWritten) {
  TIdTLSChannel& channel = ChannelOf(ABio);
  BIO_clear_retry_flags(ABio);
  const int32_t n = channel.Socket->SendBytes(ABuffer, ClampLength(ALength), 0);
  if (n > 0) {
    *VWritten = static_cast<size_t>(n);
    return 1;
  }
  channel.SocketFailed = true;
  return 0;
}

long ChannelControl(BIO* ABio, int ACommand, long, void*) {
  switch (ACommand) {
    case BIO_CTRL_FLUSH:
      return 1;  // every write has gone to the socket already
    case BIO_CTRL_EOF:
      // Tells a close without close_notify from a failed socket.
      return ChannelOf(ABio).PeerClosed ? 1 : 0;
    default:
      return 0;
  }
}

int ChannelCreate(BIO* ABio) {
  BIO_set_init(ABio, 1);
  return 1;
}

// The BIO kind of every session; made once, freed at program end.
BIO_METHOD* ChannelMethod() {
  static const std::unique_ptr<BIO_METHOD, OpenSSLFree> method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pixfetch socket handle");
    if (m != nullptr) {
      BIO_meth_set_read_ex(m, ChannelRead);
      BIO_meth_set_write_ex(m, ChannelWrite);
      BIO_meth_set_ctrl(m, ChannelControl);
      BIO_meth_set_create(m, ChannelCreate);
    }
    return std::unique_ptr<BIO_METHOD, OpenSSLFree>(m);
  }();
  return method.get();
}

}  // namespace

// ---------------------------------------------------------------------------
// TIdSSLSessionCache: sessions kept under the server and settings they were
// made with
// ---------------------------------------------------------------------------

namespace {

// What a session is kept under: the server as the handshake named it and
// every setting of the handler that made it.
struct TIdTLSPeer {
  std::string Host;
  int32_t Port = 0;
  std::string ServerName;
  TIdSSLOptions Options;

  bool operator==(const TIdTLSPeer&) const = default;
};

// A session a new handshake can offer: resumable and within its lifetime.
bool Resumable(const SSL_SESSION* ASession) {
  if (SSL_SESSION_is_resumable(ASession) != 1) return false;
  const long end = SSL_SESSION_get_time(ASession) + SSL_SESSION_get_timeout(ASession);
  return end > static_cast<long>(std::time(nullptr));
}

}  // namespace

class TIdSSLSessionCache::TStore {
public:
  // Takes out the newest session kept for APeer that can still be resumed;
  // null when there is none. Expired ones are dropped on the way.
  TSessionPtr Take(const TIdTLSPeer& APeer) {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto entry = Find(APeer);
    if (entry == servers_.end()) return nullptr;
    TSessionPtr found;
    while (!found && !entry->Sessions.empty()) {
      TSessionPtr newest = std::move(entry->Sessions.front());
      entry->Sessions.pop_front();
      if (Resumable(newest.get())) found = std::move(newest);
    }
    if (entry->Sessions.empty()) servers_.erase(entry);
    return found;
  }

  // Keeps ASession as the newest for APeer.
  void Put(const TIdTLSPeer& APeer, TSessionPtr ASession) {
    const std::lock_guard<std::mutex> guard(lock_);
    auto entry = Find(APeer);
    if (entry == servers_.end()) {
      servers_.push_front({APeer, {}});
      entry = servers_.begin();
      if (servers_.size() > static_cast<size_t>(MaxServers)) servers_.pop_back();
    }
    entry->Sessions.push_front(std::move(ASession));
    if (entry->Sessions.size() > static_cast<size_t>(MaxSessionsPerServer)) entry->Sessions.pop_back();
  }

  int Count() const {
    const std::lock_guard<std::mutex> guard(lock_);
    size_t count = 0;
    for (const TServer& server : servers_) count += server.Sessions.size();
    return static_cast<int>(count);
  }

  void Clear() {
    const std::lock_guard<std::mutex> guard(lock_);
    servers_.clear();
  }

private:
  struct TServer {
    TIdTLSPeer Peer;
    std::list<TSessionPtr> Sessions;  // the newest first
  };

  // The entry of APeer, moved to the front as the most recently used.
  std::list<TServer>::iterator Find(const TIdTLSPeer& APeer) {
    for (auto it = servers_.begin(); it != servers_.end(); ++it) {
      if (!(it->Peer == APeer)) continue;
      servers_.splice(servers_.begin(), servers_, it);
      return servers_.begin();
    }
    return servers_.end();
  }

  mutable std::mutex lock_;
  std::list<TServer> servers_;  // the most recently used first
};

TIdSSLSessionCache::TIdSSLSessionCache(TComponent* AOwner)
    : TComponent(AOwner), store_(std::make_unique<TStore>()) {}

TIdSSLSessionCache::~TIdSSLSessionCache() = default;

int TIdSSLSessionCache::Count() const { return store_->Count(); }

void TIdSSLSessionCache::Clear() { store_->Clear(); }

// ---------------------------------------------------------------------------
// TIdTLSContext: the OpenSSL context built from one set of options
// ---------------------------------------------------------------------------

class TIdSSLIOHandlerSocket::TIdTLSContext {
public:
  explicit TIdTLSContext(const TIdSSLOptions& AOptions) : options_(AOptions) {
    ERR_clear_error();
    context_.reset(SSL_CTX_new(TLS_client_method()));
    if (!context_) RaiseWithOpenSSLReason(IdText(TIdMsg::SSLContextFailed), {});
    SSL_CTX* ctx = context_.get();
    SSL_CTX_set_default_passwd_cb(ctx, NoPassPhrase);
    if (SSL_CTX_set_min_proto_version(ctx, AOptions.MinVersion == tlsv1_3 ? TLS1_3_VERSION : TLS1_2_VERSION) != 1)
      RaiseWithOpenSSLReason(IdText(TIdMsg::SSLContextFailed), {});
    SSL_CTX_set_verify(ctx, AOptions.VerifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    // One receive takes whatever has arrived, several records at a time,
    // instead of a record header and then its body.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, kReadAheadBytes);
    if (AOptions.ResumeSessions) {
      // New sessions go to the handler's cache, never to OpenSSL's own.
      SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
      SSL_CTX_sess_set_new_cb(ctx, KeepNewSession);
    } else {
      SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
      SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    }
    if (AOptions.VerifyPeer) LoadTrust();
    if (!AOptions.CertFile.empty()) LoadClientCertificate();
  }

  const TIdSSLOptions& Options() const { return options_; }
  SSL_CTX* Get() const { return context_.get(); }

private:
  // OpenSSL hands over a session a connection may resume later (a TLS 1.3
  // ticket, a TLS 1.2 session); 1: the reference was taken.
  static int KeepNewSession(SSL* AConnection, SSL_SESSION* ASession);

  void LoadTrust() {
    SSL_CTX* ctx = context_.get();
    if (options_.CAFile.empty() && options_.CAPath.empty()) {
      if (SSL_CTX_set_default_verify_paths(ctx) != 1) RaiseWithOpenSSLReason(IdText(TIdMsg::SSLTrustStoreFailed), {});
      return;
    }
    const char* file = options_.CAFile.empty() ? nullptr : options_.CAFile.c_str();
    const char* path = options_.CAPath.empty() ? nullptr : options_.CAPath.c_str();
    if (SSL_CTX_load_verify_locations(ctx, file, path) != 1)
      RaiseWithOpenSSLReason(IdText(TIdMsg::SSLCAFailed), {file ? options_.CAFile : options_.CAPath});
  }

  void LoadClientCertificate() {
    SSL_CTX* ctx = context_.get();
    const std::string& keyFile = options_.KeyFile.empty() ? options_.CertFile : options_.KeyFile;
    if (SSL_CTX_use_certificate_chain_file(ctx, options_.CertFile.c_str()) != 1)
      RaiseWithOpenSSLReason(IdText(TIdMsg::SSLCertificateFailed), {options_.CertFile});
    // Also refuses a key that does not belong to the certificate.
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      RaiseWithOpenSSLReason(IdText(TIdMsg::SSLKeyFailed), {keyFile});
  }

  TIdSSLOptions options_;
  std::unique_ptr<SSL_CTX, OpenSSLFree> context_;
};

// ---------------------------------------------------------------------------
// TIdTLSSession: one TLS session on the open connection
// ---------------------------------------------------------------------------

class TIdSSLIOHandlerSocket::TIdTLSSession {
public:
  // Where the session stands: open (Bytes), or ended by the peer's close,
  // a socket failure or a TLS failure. NotYet is what a read that may not
  // wait reports when a record has only partly arrived.
  enum class TEnd { Bytes, NotYet, Closed, SocketFailed, Failed };

  TIdTLSSession(SSL_CTX* AContext, TIdSocketHandle* ASocket, std::string AHostName)
      : host_(std::move(AHostName)) {
    channel_.Socket = ASocket;
    ERR_clear_error();
    ssl_.reset(SSL_new(AContext));
    BIO* bio = ssl_ ? BIO_new(ChannelMethod()) : nullptr;
    if (bio == nullptr) RaiseWithOpenSSLReason(IdText(TIdMsg::SSLContextFailed), {});
    SSL_set_ex_data(ssl_.get(), SessionIndex(), this);
    BIO_set_data(bio, &channel_);
    // One BIO for both directions; the session owns it from here on.
    SSL_set_bio(ssl_.get(), bio, bio);
    SSL_set_connect_state(ssl_.get());
  }

  // The handshake offers the newest session AStore keeps for APeer, and the
  // sessions the server hands over go to AStore under APeer.
  void ResumeFrom(TIdSSLSessionCache::TStore* AStore, TIdTLSPeer APeer) {
    store_ = AStore;
    peer_ = std::move(APeer);
  }
  // Keeps no more sessions (the store is going away).
  void ForgetStore() { store_ = nullptr; }
  // The handshake resumed a session.
  bool Resumed() const { return resumed_; }

  // Takes a session the server handed over into the store, when one is set
  // and the connection passed its checks; true: the reference was taken.
  bool Keep(SSL_SESSION* ASession) {
    if (store_ == nullptr) return false;
    if (verify_ && SSL_get_verify_result(ssl_.get()) != X509_V_OK) return false;
    try {
      store_->Put(peer_, TSessionPtr(ASession));
    } catch (...) {
      // Not kept; the reference is gone either way.
    }
    return true;
  }

  // Runs the client handshake; the reads give up at ADeadline. Raises
  // EIdSSLCertificateError or EIdSSLProtocolReplyError on failure.
  void Handshake(bool AVerify, const std::optional<Clock::time_point>& ADeadline) {
    SSL* ssl = ssl_.get();
    verify_ = AVerify;
    // SSL_set_session takes a reference of its own.
    const TSessionPtr offered = store_ != nullptr ? store_->Take(peer_) : nullptr;
    if (offered && SSL_set_session(ssl, offered.get()) != 1) ERR_clear_error();
    if (IsDnsName(host_) && SSL_set_tlsext_host_name(ssl, host_.c_str()) != 1)
      RaiseWithOpenSSLReason(IdText(TIdMsg::SSLHandshakeFailed), {host_});
    if (AVerify) {
      if (host_.empty()) RaiseWithOpenSSLReason(IdText(TIdMsg::SSLNoHostName), {});
      // Names count only in subjectAltName: a certificate naming the host
      // only in its subject's common name is refused, as browsers and the
      // CA/Browser rules refuse it.
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
      // An address literal is checked against the certificate's addresses.
      if (SSL_set1_host(ssl, host_.c_str()) != 1) RaiseWithOpenSSLReason(IdText(TIdMsg::SSLHandshakeFailed), {host_});
    }
    channel_.Deadline = ADeadline;
    ERR_clear_error();
    const int result = SSL_connect(ssl);
    channel_.Deadline.reset();
    if (result != 1) RaiseHandshakeFailure(result, AVerify);
    resumed_ = SSL_session_reused(ssl) == 1;
    // A TLS 1.2 session serves again as long as the server resumes it (with
    // a renewed ticket, if it sent one); TLS 1.3 servers send new tickets
    // after every handshake instead.
    if (resumed_ && store_ != nullptr && SSL_version(ssl) != TLS1_3_VERSION) {
      if (SSL_SESSION* again = SSL_get1_session(ssl)) store_->Put(peer_, TSessionPtr(again));
    }
    // From here on a close without close_notify is a close, as a TCP close
    // is for plain connections: the HTTP framing says whether a body is
    // complete, and a counted or chunked body does not rest on it.
    SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
  }

  // Decrypted bytes wait in OpenSSL.
  bool HasDecrypted() const { return SSL_pending(ssl_.get()) > 0; }
  // Received bytes wait in OpenSSL, decrypted or not.
  bool HasReceived() const { return SSL_has_pending(ssl_.get()) == 1; }
  // A read would end at once: the session is closed or has failed.
  bool HasEnded() const { return end_ != TEnd::Bytes; }

  // Takes what has arrived into OpenSSL without waiting for more; true when
  // a read would now give bytes, the close or a failure.
  bool PullArrived() {
    if (HasEnded()) return true;
    unsigned char byte;
    size_t n = 0;
    channel_.NoWait = true;
    ERR_clear_error();
    const int result = SSL_peek_ex(ssl_.get(), &byte, 1, &n);
    channel_.NoWait = false;
    return Classify(result) != TEnd::NotYet;
  }

  // One read of at most ALength decrypted bytes, waiting as long as it
  // takes. (Only reads that may not wait see NotYet, so a blocking read or
  // write ends in bytes or the end of the session.)
  int32_t Read(void* ABuffer, int32_t ALength) {
    return Transfer([&](size_t* VDone) {
      return SSL_read_ex(ssl_.get(), ABuffer, static_cast<size_t>(ALength), VDone);
    });
  }

  // Encrypts and sends all ALength bytes.
  int32_t Write(const void* ABuffer, int32_t ALength) {
    return Transfer([&](size_t* VDone) {
      return SSL_write_ex(ssl_.get(), ABuffer, static_cast<size_t>(ALength), VDone);
    });
  }

  // Sends close_notify when the session is still sound; a close that the
  // peer may not read any more is not waited for.
  void SendCloseNotify() {
    if (end_ == TEnd::SocketFailed || end_ == TEnd::Failed) return;
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }

  bool Failed() const { return end_ == TEnd::Failed; }
  // The failure of a session that has Failed, as the error to raise.
  EIdSSLProtocolReplyError Failure() const { return EIdSSLProtocolReplyError(failure_code_, failure_); }

private:
  // Records how an OpenSSL call ended: bytes (or none yet) or the end of the
  // session, with OpenSSL's reason for a failure.
  TEnd Classify(int AResult) {
    if (AResult == 1) return TEnd::Bytes;
    switch (SSL_get_error(ssl_.get(), AResult)) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        ERR_clear_error();
        return TEnd::NotYet;
      case SSL_ERROR_ZERO_RETURN:
        end_ = TEnd::Closed;
        break;
      case SSL_ERROR_SYSCALL:
        if (channel_.SocketFailed) {
          end_ = TEnd::SocketFailed;
          break;
        }
        [[fallthrough]];
      default: {
        unsigned long code = 0;
        std::string reason = TakeOpenSSLReason(code);
        if (reason.empty()) reason = IdText(TIdMsg::SSLPeerClosed);
        failure_ = Format(IdText(TIdMsg::SSLConnectionFailed), {host_, reason});
        failure_code_ = static_cast<int32_t>(ERR_GET_REASON(code));
        end_ = TEnd::Failed;
        break;
      }
    }
    ERR_clear_error();
    return end_;
  }

  // What a read or write returns once the session has ended: 0 for the
  // close, -1 for a failure (the handler raises a TLS one).
  int32_t EndResult() const { return end_ == TEnd::Closed ? 0 : -1; }

  // Runs one OpenSSL read or write (ACall, given where to put the count of
  // bytes it moved) while the session is open: that count, or what a read
  // or write returns once the session has ended.
  template <class TCall>
  int32_t Transfer(TCall&& ACall) {
    if (end_ == TEnd::Bytes) {
      size_t n = 0;
      ERR_clear_error();
      if (Classify(ACall(&n)) == TEnd::Bytes) return static_cast<int32_t>(n);
    }
    return EndResult();
  }

  [[noreturn]] void RaiseHandshakeFailure(int AResult, bool AVerified) {
    const int kind = SSL_get_error(ssl_.get(), AResult);
    if (channel_.TimedOut) {
      ERR_clear_error();
      throw EIdSSLProtocolReplyError(0, Format(IdText(TIdMsg::SSLHandshakeTimeout), {host_}));
    }
    const long verify = AVerified ? SSL_get_verify_result(ssl_.get()) : X509_V_OK;
    if (verify != X509_V_OK) {
      ERR_clear_error();
      throw EIdSSLCertificateError(static_cast<int32_t>(verify),
                                   Format(IdText(TIdMsg::SSLCertificateRefused), {host_, X509_verify_cert_error_string(verify)}));
    }
    unsigned long code = 0;
    std::string reason = TakeOpenSSLReason(code);
    if (reason.empty()) {
      if (kind == SSL_ERROR_SYSCALL && channel_.SocketFailed)
        reason = ActiveStack->ErrorCodeText(ActiveStack->LastStackError());
      else
        reason = IdText(TIdMsg::SSLPeerClosed);
    }
    throw EIdSSLProtocolReplyError(static_cast<int32_t>(ERR_GET_REASON(code)),
                                   Format(IdText(TIdMsg::SSLHandshakeFailed), {host_}) + ": " + reason);
  }

  std::string host_;
  // The BIO points at the channel: it lives as long as the session.
  TIdTLSChannel channel_;
  std::unique_ptr<SSL, OpenSSLFree> ssl_;
  TEnd end_ = TEnd::Bytes;
  TIdSSLSessionCache::TStore* store_ = nullptr;
  TIdTLSPeer peer_;
  bool verify_ = true;
  bool resumed_ = false;
  std::string failure_;
  int32_t failure_code_ = 0;
};

int TIdSSLIOHandlerSocket::TIdTLSContext::KeepNewSession(SSL* AConnection, SSL_SESSION* ASession) {
  auto* session = static_cast<TIdTLSSession*>(SSL_get_ex_data(AConnection, SessionIndex()));
  return session != nullptr && session->Keep(ASession) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// TIdSSLIOHandlerSocket
// ---------------------------------------------------------------------------

TIdSSLIOHandlerSocket::TIdSSLIOHandlerSocket(TComponent* AOwner)
    : TIdIOHandlerSocket(AOwner), own_session_cache_(std::make_unique<TIdSSLSessionCache>()) {
  session_cache_ = own_session_cache_.get();
}

TIdSSLIOHandlerSocket::~TIdSSLIOHandlerSocket() {
  // The base destructor cannot reach this class's CloseChannel.
  CloseChannel();
  SetSessionCache(nullptr);
}

void TIdSSLIOHandlerSocket::SetSessionCache(TIdSSLSessionCache* ACache) {
  TIdSSLSessionCache* next = ACache != nullptr ? ACache : own_session_cache_.get();
  if (next == session_cache_) return;
  if (session_cache_ != own_session_cache_.get()) session_cache_->RemoveFreeNotification(this);
  session_cache_ = next;
  if (next != own_session_cache_.get()) next->FreeNotification(this);
  // The open connection keeps no later sessions: the cache it kept its
  // first ones in is no longer watched here and may be freed.
  if (session_) session_->ForgetStore();
}

void TIdSSLIOHandlerSocket::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove && AComponent != nullptr && AComponent == session_cache_) {
    if (session_) session_->ForgetStore();
    session_cache_ = own_session_cache_.get();
  }
  TIdIOHandlerSocket::Notification(AComponent, Operation);
}

bool TIdSSLIOHandlerSocket::PassThrough() const { return pass_through_ && session_ == nullptr; }

void TIdSSLIOHandlerSocket::SetPassThrough(bool AValue) {
  pass_through_ = AValue;
  if (!AValue && session_ == nullptr && IsOpen()) Handshake(connected_host_, connected_port_, connected_timeout_);
}

void TIdSSLIOHandlerSocket::StartTLS(const std::string& AHostName, int32_t APort, int32_t ATimeout) {
  if (!IsOpen()) throw EIdClosedSocket(IdText(TIdMsg::ClosedSocket));
  pass_through_ = false;
  if (session_ == nullptr) Handshake(AHostName, APort, ATimeout);
}

void TIdSSLIOHandlerSocket::OpenClient(const std::string& AHost, int32_t APort, const std::string& ABoundIP,
                                       int32_t ABoundPort, int32_t ABoundPortLow, int32_t ABoundPortHigh,
                                       int32_t ATimeout, int32_t AReadTimeout) {
  EndSession();
  // The connect time-out covers the handshake too.
  const TIdConnectDeadline deadline = TIdConnectDeadline::After(ATimeout);
  TIdIOHandlerSocket::OpenClient(AHost, APort, ABoundIP, ABoundPort, ABoundPortLow, ABoundPortHigh, ATimeout,
                                 AReadTimeout);
  connected_host_ = AHost;
  connected_port_ = APort;
  connected_timeout_ = ATimeout;
  if (!pass_through_) Handshake(AHost, APort, deadline.TimeoutLeft(ATimeout));
}

void TIdSSLIOHandlerSocket::Handshake(const std::string& AHostName, int32_t APort, int32_t ATimeout) {
  session_resumed_ = false;
  try {
    const TIdTLSContext& context = Context();
    auto session = std::make_unique<TIdTLSSession>(context.Get(), SocketHandle(), AHostName);
    const TIdSSLOptions& options = context.Options();
    if (options.ResumeSessions)
      session->ResumeFrom(session_cache_->store_.get(), {AHostName, APort, ServerNameFor(AHostName), options});
    session->Handshake(options.VerifyPeer, DeadlineAfter(ATimeout));
    session_resumed_ = session->Resumed();
    session_ = std::move(session);
  } catch (...) {
    // Whatever the server sent cannot be read as plain bytes either.
    TIdIOHandlerSocket::CloseChannel();
    throw;
  }
}

TIdSSLIOHandlerSocket::TIdTLSContext& TIdSSLIOHandlerSocket::Context() {
  if (!context_ || context_->Options() != SSLOptions) {
    context_.reset();
    context_ = std::make_unique<TIdTLSContext>(SSLOptions);
  }
  return *context_;
}

void TIdSSLIOHandlerSocket::EndSession() {
  if (!session_) return;
  if (IsOpen()) session_->SendCloseNotify();
  session_.reset();
}

void TIdSSLIOHandlerSocket::CloseChannel() {
  EndSession();
  TIdIOHandlerSocket::CloseChannel();
}

void TIdSSLIOHandlerSocket::OpenChannel() {
  EndSession();
  TIdIOHandlerSocket::OpenChannel();
}

void TIdSSLIOHandlerSocket::RaiseSessionFailure() {
  EIdSSLProtocolReplyError failure = session_->Failure();
  CloseChannel();
  throw failure;
}

bool TIdSSLIOHandlerSocket::WaitReadable(int32_t ATimeout) {
  if (!session_ || !IsOpen()) return TIdIOHandlerSocket::WaitReadable(ATimeout);
  if (ATimeout < 0 && !TIdAntiFreezeBase::InUse()) return true;
  TIdTLSSession& session = *session_;
  if (session.HasDecrypted() || session.HasEnded()) return true;
  // A whole record may sit in OpenSSL undecrypted while the socket has
  // nothing more to give.
  if (session.HasReceived() && session.PullArrived()) return true;
  const auto deadline = ATimeout >= 0 ? std::optional(Clock::now() + std::chrono::milliseconds(ATimeout))
                                      : std::optional<Clock::time_point>();
  // Bytes on the socket may be only part of a record: wait on until a
  // record is complete or the time is up.
  while (SocketHandle()->IsReadable(MillisecondsLeft(deadline))) {
    if (session.PullArrived()) return true;
    if (deadline && Clock::now() >= *deadline) return false;
  }
  return false;
}

int32_t TIdSSLIOHandlerSocket::ReceiveInto(void* ABuffer, int32_t ALength) {
  if (!session_ || !IsOpen()) return TIdIOHandlerSocket::ReceiveInto(ABuffer, ALength);
  const int32_t n = session_->Read(ABuffer, ALength);
  if (n < 0 && session_->Failed()) RaiseSessionFailure();
  return n;
}

int32_t TIdSSLIOHandlerSocket::SendFrom(const void* ABuffer, int32_t ALength) {
  if (!session_ || !IsOpen()) return TIdIOHandlerSocket::SendFrom(ABuffer, ALength);
  const int32_t n = session_->Write(ABuffer, ALength);
  if (n < 0 && session_->Failed()) RaiseSessionFailure();
  return n;
}
