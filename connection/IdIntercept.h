// Connection intercepts: a component the connection consults when it has been
// established, before it closes, for every chunk received and for every block
// about to be sent, so an application can watch or rewrite the traffic.
// Intercepts chain: each hands every notification on to its inner one.
#pragma once

#include <functional>

#include "core/IdBaseComponent.h"
#include "platform/Streams.h"

using TIdInterceptNotifyEvent = std::function<void(TObject* ASender)>;
// AStream is the bytes being filtered, at position 0; the handler may read
// them, replace them and change their number.
using TIdInterceptStreamEvent = std::function<void(TObject* ASender, TMemoryStream& AStream)>;

class TIdConnectionIntercept : public TIdBaseComponent {
public:
  explicit TIdConnectionIntercept(TComponent* AOwner);

  // Along a chain outer -> inner: attaching runs outside in, detaching inside
  // out, received bytes are filtered inside out and bytes to send outside in.
  // Each stream handler rewinds the stream afterwards.
  virtual void Attach(TComponent* AConnection);
  virtual void Detach();
  virtual void Inbound(TMemoryStream& ABuffer);
  virtual void Outbound(TMemoryStream& ABuffer);

  // The connection this intercept is attached to, between Attach and Detach.
  TComponent* AttachedConnection() const { return attached_connection_; }

  // The next intercept of the chain; cleared when that one is destroyed.
  TIdConnectionIntercept* InnerIntercept() const { return inner_intercept_; }
  void SetInnerIntercept(TIdConnectionIntercept* AValue);

  // Set at construction; kept for applications, not read by the library.
  bool ClientSide = true;

  TIdInterceptNotifyEvent OnConnect;
  TIdInterceptNotifyEvent OnDisconnect;
  TIdInterceptStreamEvent OnReceive;
  TIdInterceptStreamEvent OnSend;

protected:
  // Pass the call on to InnerIntercept when there is one; a descendant may
  // change how the chain continues.
  virtual void ChainAttach(TComponent* AConnection);
  virtual void ChainDetach();
  virtual void ChainInbound(TMemoryStream& ABuffer);
  virtual void ChainOutbound(TMemoryStream& ABuffer);

  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  TComponent* attached_connection_ = nullptr;
  TIdConnectionIntercept* inner_intercept_ = nullptr;
};
