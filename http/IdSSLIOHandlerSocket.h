// The secure socket I/O handler: TLS over OpenSSL on top of the socket
// handler. The HTTP client recognises it and moves it between pass-through
// (bytes go unencrypted, as for a CONNECT to a proxy) and encryption.
//
// OpenSSL never touches the socket itself: its reads and writes go through
// the socket handle of the stack, and its waits through the stack's
// readiness wait, so the handshake honours the connection's time-out and
// the library keeps its one door to the operating system's sockets. Nothing
// of OpenSSL shows in this header: callers see a TIdIOHandler.
//
// Connections resume the TLS sessions of earlier ones to the same server
// with the same settings (TIdSSLSessionCache).
//
// Safe by default: the server's chain is verified against the system's
// trust store and its certificate must name the host (a DNS name or an IP
// address) in its subjectAltName, never only in the subject's common name;
// TLS 1.2 or later; OpenSSL's default ciphers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/IdException.h"
#include "connection/IdIOHandlerSocket.h"

// A secure connection could not be set up or failed later: the handshake
// was refused or broke off, the settings could not be used, or a record was
// damaged. The message names OpenSSL's reason; the connection is closed.
// ReplyCode carries OpenSSL's reason code where there is one, else 0.
class EIdSSLProtocolReplyError : public EIdProtocolReplyError {
public:
  using EIdProtocolReplyError::EIdProtocolReplyError;
};

// The server's certificate was refused: an untrusted chain, an expired
// certificate, a name that is not the host's. ReplyCode carries OpenSSL's
// verify result (X509_V_ERR_...).
class EIdSSLCertificateError : public EIdSSLProtocolReplyError {
public:
  using EIdSSLProtocolReplyError::EIdSSLProtocolReplyError;
};

// Encryption was asked for but is not available. Builds always carry
// OpenSSL, so this is raised by no handler of this library; it stays for
// code that catches it.
class EIdSSLNotAvailable : public EIdException {
public:
  using EIdException::EIdException;
};

// The lowest protocol version a connection may settle on.
enum TIdTLSVersion { tlsv1_2, tlsv1_3 };

// The handler's TLS settings. Read at each handshake; a change applies from
// the next one.
struct TIdSSLOptions {
  // Trusted certificates: a PEM file and/or a hashed directory (as made by
  // c_rehash). When both are empty the system's trust store is used
  // (OpenSSL's default paths, /etc/ssl/certs on Debian); either one set
  // replaces it.
  std::string CAFile;
  std::string CAPath;
  // A client certificate (PEM, the chain may follow) and its key (PEM,
  // without a pass phrase); an empty KeyFile takes the key from CertFile.
  std::string CertFile;
  std::string KeyFile;
  // Verify the server's chain and host name. Turning it off accepts any
  // server, an attacker's included: only for tests and tools that say so.
  bool VerifyPeer = true;
  TIdTLSVersion MinVersion = tlsv1_2;
  // Resume the TLS session of an earlier connection to the same server
  // (host, port and server name) made with the same settings above, from
  // the handler's session cache: a TLS 1.3 ticket or a TLS 1.2 session
  // spares the certificate exchange, whose checks the first connection
  // made. False: every connection makes a full handshake and no session is
  // kept.
  bool ResumeSessions = true;

  bool operator==(const TIdSSLOptions&) const = default;
};

// The TLS sessions of earlier connections, to resume on later ones. Each is
// kept under the server it was made with (host, port, the server name sent)
// and every TLS setting of the handler that made it (trust, verification,
// client certificate, lowest version), and is offered only to a connection
// for which all of these are the same: a resumed session has passed the
// very checks the connection would make. A TLS 1.3 ticket is offered once
// (the server sends new ones); a TLS 1.2 session is kept while the server
// resumes it. Sessions past their lifetime are dropped.
//
// Every secure handler has one of its own. Handlers of several clients, also
// on several threads, may share one (SetSessionCache), as clients share a
// cookie manager; the handlers let go of a shared cache when it is freed.
class TIdSSLSessionCache : public TComponent {
public:
  // Servers kept, the least recently used dropped first, and sessions kept
  // for one server, the oldest dropped first.
  static constexpr int MaxServers = 100;
  static constexpr int MaxSessionsPerServer = 4;

  explicit TIdSSLSessionCache(TComponent* AOwner = nullptr);
  ~TIdSSLSessionCache() override;

  // Sessions kept, over all servers.
  int Count() const;
  // Forgets every session.
  void Clear();

private:
  friend class TIdSSLIOHandlerSocket;
  class TStore;
  std::unique_ptr<TStore> store_;
};

class TIdSSLIOHandlerSocket : public TIdIOHandlerSocket {
public:
  explicit TIdSSLIOHandlerSocket(TComponent* AOwner);
  ~TIdSSLIOHandlerSocket() override;

  // Whether this build can encrypt at all.
  static bool EncryptionAvailable() { return true; }

  TIdSSLOptions SSLOptions;

  // Whether bytes pass unencrypted on the open connection (or, when none is
  // open, on the next one).
  bool PassThrough() const;
  // True: the next connection passes bytes unencrypted. A TLS session that
  // is up on the open connection stays up until that connection closes,
  // since its bytes cannot be read as plain ones.
  // False: the next connection runs the TLS handshake once connected; on an
  // open connection without TLS it runs now, for the host that connection
  // was opened to, within the time-out it was opened with. A failure raises
  // EIdSSLProtocolReplyError and closes the connection.
  void SetPassThrough(bool AValue);
  // Switches pass-through off and runs the handshake on the open connection
  // for AHostName (its certificate's name, and the server name sent), as
  // needed inside a proxy tunnel where the connection leads to the proxy.
  // APort is the server's port behind the proxy, under which a session is
  // kept for resumption. ATimeout > 0 limits the handshake's waits in ms;
  // otherwise they have no limit. Nothing happens when a TLS session is
  // already up; a closed handler raises EIdClosedSocket.
  void StartTLS(const std::string& AHostName, int32_t APort, int32_t ATimeout);
  // A TLS session is up on the open connection.
  bool Encrypted() const { return session_ != nullptr; }
  // The last handshake resumed a session from the cache instead of a full
  // handshake (false until the first one and after a failed one).
  bool SessionResumed() const { return session_resumed_; }

  // The cache the handshakes resume from and add to: the handler's own
  // unless SetSessionCache gave another.
  TIdSSLSessionCache* SessionCache() const { return session_cache_; }
  // Shares ACache (not owned: when it is freed the handler uses its own
  // again); nullptr: the handler's own.
  void SetSessionCache(TIdSSLSessionCache* ACache);

  void CloseChannel() override;
  void OpenChannel() override;
  // Connects as the socket handler does, then, unless passing through, runs
  // the handshake for AHost, its waits limited by a positive ATimeout.
  void OpenClient(const std::string& AHost, int32_t APort, const std::string& ABoundIP, int32_t ABoundPort,
                  int32_t ABoundPortLow, int32_t ABoundPortHigh, int32_t ATimeout, int32_t AReadTimeout) override;
  // Over TLS: true when decrypted bytes, the peer's close or a failure can
  // be read; bytes that sit in OpenSSL already count, and a record that has
  // only partly arrived does not. As over plain sockets, a wait without
  // limit and without a responsiveness hook is left to the receive, which
  // blocks until a whole record is in.
  bool WaitReadable(int32_t ATimeout) override;
  // Over TLS: at most ALength decrypted bytes; 0 when the peer closed
  // (with or without its close_notify), -1 when the socket failed. A damaged
  // record or an alert raises EIdSSLProtocolReplyError and closes.
  int32_t ReceiveInto(void* ABuffer, int32_t ALength) override;
  // Over TLS: encrypts and sends all ALength bytes; -1 when the socket failed.
  int32_t SendFrom(const void* ABuffer, int32_t ALength) override;
  bool WritesBytesUnchanged() const override { return session_ == nullptr; }

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  class TIdTLSContext;
  class TIdTLSSession;

  void Handshake(const std::string& AHostName, int32_t APort, int32_t ATimeout);
  // The context for the current options, built again when they changed.
  TIdTLSContext& Context();
  // Ends the TLS session, sending close_notify when it is still sound.
  void EndSession();
  // Closes the connection and raises the failure of the session.
  [[noreturn]] void RaiseSessionFailure();

  bool pass_through_ = true;
  // The host, port and time-out the open connection was made with, for a
  // handshake that starts later on it.
  std::string connected_host_;
  int32_t connected_port_ = 0;
  int32_t connected_timeout_ = 0;
  std::unique_ptr<TIdTLSContext> context_;
  std::unique_ptr<TIdTLSSession> session_;
  bool session_resumed_ = false;
  // The cache in use: own_session_cache_ or a shared one.
  std::unique_ptr<TIdSSLSessionCache> own_session_cache_;
  TIdSSLSessionCache* session_cache_ = nullptr;
};
