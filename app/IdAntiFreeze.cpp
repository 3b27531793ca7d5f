/*
 * Gives the application's message loop short, rate-limited turns while a network call waits, and
 * ends that call with EAbort once the application is terminated. Static initialisation also
 * registers the class with a factory and a property writer, so that a stored form description can
 * create the hook and set its properties by name.
 */
#include "app/IdAntiFreeze.h"

#include <string>

#include "platform/gui/Forms.h"
#include "platform/gui/StoredForms.h"

namespace {

constexpr const char* kAbortText = "Operation aborted";

// Ends the call that is waiting, quietly.
void AbortWhenTerminated() {
  if (Application->Terminated()) throw EAbort(kAbortText);
}

}  // namespace

void TIdAntiFreeze::ProcessPending() {
  // Stands before both early returns, so termination ends the call even when no turn is due.
  AbortWhenTerminated();
  if (in_turn_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_turn_ < kMinTurnGap) return;
  in_turn_ = true;
  Application->ProcessMessages();
  in_turn_ = false;
  // Measured after the turn, so a slow turn does not use up the gap before the next one.
  last_turn_ = std::chrono::steady_clock::now();
  // The turn itself may have handled the closing of the window.
  AbortWhenTerminated();
}

namespace {

bool WriteAntiFreezeProperty(TComponent* Instance, const std::string& Name, const TStoredValue& V, TStoredRoot&) {
  auto* hook = CheckedCast<TIdAntiFreeze>(Instance);
  if (Name == "Active") hook->Active = V.AsBoolean();
  else if (Name == "ApplicationHasPriority") hook->ApplicationHasPriority = V.AsBoolean();
  else if (Name == "IdleTimeOut") hook->IdleTimeOut = V.AsInteger();
  else if (Name == "OnlyWhenIdle") hook->OnlyWhenIdle = V.AsBoolean();
  else return false;
  return true;
}

const bool kRegistered = (RegisterComponentClass(
                              "TIdAntiFreeze", [](TComponent* AOwner) -> TComponent* { return new TIdAntiFreeze(AOwner); },
                              WriteAntiFreezeProperty),
                          true);

}  // namespace
