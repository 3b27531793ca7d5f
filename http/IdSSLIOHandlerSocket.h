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

  bool operator==(const TIdSSLOptions&) const = default;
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
  // ATimeout > 0 limits the handshake's waits in ms; otherwise they have no
  // limit. Nothing happens when a TLS session is already up; a closed
  // handler raises EIdClosedSocket.
  void StartTLS(const std::string& AHostName, int32_t ATimeout);
  // A TLS session is up on the open connection.
  bool Encrypted() const { return session_ != nullptr; }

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

private:
  class TIdTLSContext;
  class TIdTLSSession;

  void Handshake(const std::string& AHostName, int32_t ATimeout);
  // The context for the current options, built again when they changed.
  TIdTLSContext& Context();
  // Ends the TLS session, sending close_notify when it is still sound.
  void EndSession();
  // Closes the connection and raises the failure of the session.
  [[noreturn]] void RaiseSessionFailure();

  bool pass_through_ = true;
  // The host and time-out the open connection was made with, for a
  // handshake that starts later on it.
  std::string connected_host_;
  int32_t connected_timeout_ = 0;
  std::unique_ptr<TIdTLSContext> context_;
  std::unique_ptr<TIdTLSSession> session_;
};
