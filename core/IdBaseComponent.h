// The common root of the network components.
#pragma once

#include "platform/Classes.h"

class TIdBaseComponent : public TComponent {
public:
  explicit TIdBaseComponent(TComponent* AOwner) : TComponent(AOwner) {}
};
