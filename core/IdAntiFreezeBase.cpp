/*
 * Keeps one process-wide pointer to the current responsiveness hook, set on construction and
 * cleared on destruction, through which blocking calls on the main thread give that hook a turn.
 */
#include "core/IdAntiFreezeBase.h"

#include <atomic>

#include "core/IdException.h"
#include "core/IdResourceStrings.h"
#include "platform/Threads.h"

namespace {

// Written on the main thread, read by every blocking call on any thread.
std::atomic<TIdAntiFreezeBase*> gRegisteredAntiFreeze{nullptr};

}  // namespace

TIdAntiFreezeBase* RegisteredAntiFreeze() { return gRegisteredAntiFreeze.load(); }

TIdAntiFreezeBase::TIdAntiFreezeBase(TComponent* AOwner) : TIdBaseComponent(AOwner) {
  if (IsDesigning()) {
    if (gRegisteredAntiFreeze.load() != nullptr) throw EIdException(IdText(TIdMsg::OnlyOneAntiFreeze));
  } else {
    gRegisteredAntiFreeze.store(this);
  }
}

TIdAntiFreezeBase::~TIdAntiFreezeBase() {
  TIdAntiFreezeBase* self = this;
  // The exchange clears the pointer only while it still names this hook, so destroying a replaced
  // hook leaves its successor registered.
  gRegisteredAntiFreeze.compare_exchange_strong(self, nullptr);
}

bool TIdAntiFreezeBase::InUse() {
  TIdAntiFreezeBase* hook = gRegisteredAntiFreeze.load();
  return hook != nullptr && IsMainThread() && hook->Active;
}

void TIdAntiFreezeBase::KeepResponsive(bool AIdle, bool AOverride) {
  if (!InUse()) return;
  TIdAntiFreezeBase* hook = gRegisteredAntiFreeze.load();
  // With OnlyWhenIdle at its default of true, a call with AIdle and AOverride both false gives no
  // turn.
  if (hook != nullptr && hook->Active && (AIdle || !hook->OnlyWhenIdle || AOverride)) hook->ProcessPending();
}
