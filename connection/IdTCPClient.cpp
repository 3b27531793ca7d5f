#include "connection/IdTCPClient.h"

#include "connection/IdIOHandlerSocket.h"
#include "core/IdResourceStrings.h"

TIdTCPClient::TIdTCPClient(TComponent* AOwner) : TIdTCPConnection(AOwner) {}

void TIdTCPClient::AssignHost(const std::string& AValue) { host_ = AValue; }

void TIdTCPClient::AssignPort(int32_t AValue) { port_ = AValue; }

void TIdTCPClient::NotifyConnected() {
  if (OnConnected) OnConnected(this);
}

void TIdTCPClient::OpenConnection(int32_t ATimeout) {
  if (!IOHandler()) {
    auto* handler = new TIdIOHandlerSocket(this);
    SetIOHandler(handler);
    handler->OnStatus = OnStatus;
    OwnsIOHandler = true;
  } else if (IOHandler()->IsOpen()) {
    throw EIdAlreadyConnected(IdText(TIdMsg::AlreadyConnected));
  }
  try {
    IOHandler()->OpenChannel();
    ClearConnectionState();
    // A proxy's replies are reads like any other: the read time-out bounds
    // each wait for them, and so does a whole-call deadline when one is set.
    bool cut = false;
    const int32_t readTimeout = BoundByDeadline(EffectiveTimeout(TimeoutUseDefault), cut);
    IOHandler()->OpenClient(Host(), Port(), BoundIP, BoundPort, BoundPortLow, BoundPortHigh, ATimeout, readTimeout);
    if (Intercept()) Intercept()->Attach(this);
    ReportStatus(stConnected, {Host()});
    NotifyConnected();
  } catch (...) {
    try {
      CloseTransport();
    } catch (...) {
      // The connect's own error is the one the caller needs.
    }
    throw;
  }
}

std::string TIdTCPClient::OpenAndReadAll() {
  OpenConnection(TimeoutUseDefault);
  std::string result;
  try {
    result = ReadAllText();
  } catch (...) {
    CloseConnection();
    throw;
  }
  CloseConnection();
  return result;
}
