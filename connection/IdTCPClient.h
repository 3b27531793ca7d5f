// The client side of a TCP connection: where to connect, which local address
// and port to bind, the connect time-out, and the connect's status events.
// Without an assigned I/O handler it creates a socket handler for itself.
#pragma once

#include <cstdint>
#include <string>

#include "connection/IdTCPConnection.h"

class TIdTCPClient : public TIdTCPConnection {
public:
  explicit TIdTCPClient(TComponent* AOwner);

  // Local address to bind before connecting; empty = any.
  std::string BoundIP;
  // Local port to bind; 0 = any.
  int32_t BoundPort = 0;
  // A local port range, tried from the top down; 0 = no range.
  int32_t BoundPortLow = 0;
  int32_t BoundPortHigh = 0;
  TIdNotifyEvent OnConnected;

  const std::string& Host() const { return host_; }
  void SetHost(const std::string& AValue) { AssignHost(AValue); }
  int32_t Port() const { return port_; }
  void SetPort(int32_t AValue) { AssignPort(AValue); }

  virtual void AssignHost(const std::string& AValue);
  virtual void AssignPort(int32_t AValue);
  virtual void NotifyConnected();
  // Connects to Host:Port; raises EIdAlreadyConnected while connected, and
  // on any failure closes the transport and lets the error through. On
  // return the connection is open. ATimeout: see TIdIOHandlerSocket::OpenClient.
  virtual void OpenConnection(int32_t ATimeout = TimeoutUseDefault);
  // Connects, reads everything until the peer closes, and closes.
  virtual std::string OpenAndReadAll();

protected:
  std::string host_;
  int32_t port_ = 0;
};
