// The responsiveness hook: blocking network calls give a registered hook a
// turn so a host application can keep its user interface alive. With no hook
// registered the calls simply block.
#pragma once

#include <cstdint>

#include "core/IdBaseComponent.h"

class TIdAntiFreezeBase : public TIdBaseComponent {
public:
  // Outside design mode the new hook registers itself, replacing any earlier
  // one. In design mode it registers nothing and raises EIdException "Only
  // one TIdAntiFreeze can exist per application." when a hook is registered.
  explicit TIdAntiFreezeBase(TComponent* AOwner);
  // Withdraws the registration when this hook holds it.
  ~TIdAntiFreezeBase() override;

  // Let the host application handle its pending user-interface work.
  virtual void ProcessPending() = 0;

  // True when a hook is registered and active and the caller runs on the
  // program's main thread.
  static bool InUse();
  // Gives the registered hook a turn when InUse and the wait was idle, the
  // hook does not insist on idle calls, or AOverride is set.
  static void KeepResponsive(bool AIdle, bool AOverride);

  // The hook acts only while true.
  bool Active = true;
  // Kept for the concrete hook; the hook machinery does not read it.
  bool ApplicationHasPriority = true;
  // Longest slice, in milliseconds, a blocking wait lasts before the hook is
  // given a turn.
  int32_t IdleTimeOut = 250;
  // When true, only waits that report themselves idle give the hook a turn.
  bool OnlyWhenIdle = true;
};

// The registered hook, or nullptr.
TIdAntiFreezeBase* RegisteredAntiFreeze();
