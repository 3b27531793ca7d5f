/*
 * Passes connection events and traffic along a linked chain of intercepts, running the handlers
 * set on each one. The public calls pair a link's own handler with a Chain call that repeats the
 * operation on the inner link, so the order of those two steps decides the filtering order. One
 * stream object travels the whole chain, and each link sees its predecessor's changes.
 */
#include "connection/IdIntercept.h"

TIdConnectionIntercept::TIdConnectionIntercept(TComponent* AOwner) : TIdBaseComponent(AOwner) {}

void TIdConnectionIntercept::SetInnerIntercept(TIdConnectionIntercept* AValue) {
  if (AValue == inner_intercept_) return;
  // Withdraw from the old link before the pointer moves on, while it is still known.
  if (inner_intercept_ != nullptr) inner_intercept_->RemoveFreeNotification(this);
  inner_intercept_ = AValue;
  if (inner_intercept_ != nullptr) inner_intercept_->FreeNotification(this);
}

void TIdConnectionIntercept::Notification(TComponent* AComponent, TOperation Operation) {
  TIdBaseComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == inner_intercept_) inner_intercept_ = nullptr;
}

void TIdConnectionIntercept::Attach(TComponent* AConnection) {
  // Set before OnConnect runs, so the handler can already read AttachedConnection; Detach clears
  // it only after OnDisconnect.
  attached_connection_ = AConnection;
  if (OnConnect) OnConnect(this);
  ChainAttach(AConnection);
}

void TIdConnectionIntercept::Detach() {
  ChainDetach();
  if (OnDisconnect) OnDisconnect(this);
  attached_connection_ = nullptr;
}

void TIdConnectionIntercept::Inbound(TMemoryStream& ABuffer) {
  ChainInbound(ABuffer);
  if (OnReceive) {
    OnReceive(this, ABuffer);
    ABuffer.SetPosition(0);
  }
}

void TIdConnectionIntercept::Outbound(TMemoryStream& ABuffer) {
  if (OnSend) {
    OnSend(this, ABuffer);
    ABuffer.SetPosition(0);
  }
  ChainOutbound(ABuffer);
}

void TIdConnectionIntercept::ChainAttach(TComponent* AConnection) {
  if (inner_intercept_ != nullptr) inner_intercept_->Attach(AConnection);
}

void TIdConnectionIntercept::ChainDetach() {
  if (inner_intercept_ != nullptr) inner_intercept_->Detach();
}

void TIdConnectionIntercept::ChainInbound(TMemoryStream& ABuffer) {
  if (inner_intercept_ != nullptr) inner_intercept_->Inbound(ABuffer);
}

void TIdConnectionIntercept::ChainOutbound(TMemoryStream& ABuffer) {
  if (inner_intercept_ != nullptr) inner_intercept_->Outbound(ABuffer);
}
