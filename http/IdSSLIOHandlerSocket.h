// The secure socket I/O handler. The HTTP client recognises it and moves it
// between pass-through (bytes go unencrypted, as for a CONNECT to a proxy)
// and encryption. This build carries no encryption library, so the handler
// only ever passes bytes through: asking it to encrypt raises
// EIdSSLNotAvailable and leaves it in pass-through.
#pragma once

#include <cstdint>
#include <string>

#include "connection/IdException.h"
#include "connection/IdIOHandlerSocket.h"

// A failed secure handshake; the client closes the connection before passing
// it on.
class EIdSSLProtocolReplyError : public EIdProtocolReplyError {
public:
  using EIdProtocolReplyError::EIdProtocolReplyError;
};

// Encryption was asked for but is not available.
class EIdSSLNotAvailable : public EIdException {
public:
  using EIdException::EIdException;
};

class TIdSSLIOHandlerSocket : public TIdIOHandlerSocket {
public:
  explicit TIdSSLIOHandlerSocket(TComponent* AOwner);

  // Whether this build can encrypt at all.
  static bool EncryptionAvailable() { return false; }

  bool PassThrough() const { return pass_through_; }
  // True passes bytes unencrypted. False starts encryption on the open
  // connection (or at the next connect); without encryption support it
  // raises EIdSSLNotAvailable and the handler stays in pass-through.
  void SetPassThrough(bool AValue);

private:
  bool pass_through_ = true;
};
