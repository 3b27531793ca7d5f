#include "http/IdSSLIOHandlerSocket.h"

#include "connection/IdResourceStrings.h"

TIdSSLIOHandlerSocket::TIdSSLIOHandlerSocket(TComponent* AOwner) : TIdIOHandlerSocket(AOwner) {}

void TIdSSLIOHandlerSocket::SetPassThrough(bool AValue) {
  if (!AValue && !EncryptionAvailable()) throw EIdSSLNotAvailable(IdText(TIdMsg::HTTPSSLNotAvailable));
  pass_through_ = AValue;
}
