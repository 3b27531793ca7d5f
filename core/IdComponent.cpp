/*
 * Counts live components so that a pair of shared-resource steps runs around their common
 * lifetime, and turns status and transfer calls into events. The count and both steps sit behind
 * one process-wide lock, which stays held while a step runs. Progress counters belong to each
 * component and take no lock; their nesting level decides which work events fire.
 */
#include "core/IdComponent.h"

#include "core/IdResourceStrings.h"

namespace {

// Guarded by StackLock.
int32_t gLiveComponentCount = 0;
TIdComponent::TSharedResourceStep gCreateShared = nullptr;
TIdComponent::TSharedResourceStep gFreeShared = nullptr;

using TStatusTable = std::array<std::string, kIdStatusCount>;

TStatusTable LoadStatusTexts() {
  TStatusTable texts;
  texts[stResolving] = IdText(TIdMsg::StatusResolving);
  texts[stConnecting] = IdText(TIdMsg::StatusConnecting);
  texts[stConnected] = IdText(TIdMsg::StatusConnected);
  texts[stDisconnecting] = IdText(TIdMsg::StatusDisconnecting);
  texts[stDisconnected] = IdText(TIdMsg::StatusDisconnected);
  // The free-text statuses share one template, and the loop relies on stText to stCustom3 being
  // consecutive in TIdStatus.
  for (int i = stText; i <= stCustom3; ++i) texts[i] = IdText(TIdMsg::StatusText);
  return texts;
}

// Both run under StackLock.
void CreateShared() {
  if (gCreateShared != nullptr) gCreateShared();
}

void FreeShared() {
  if (gFreeShared != nullptr) gFreeShared();
}

}  // namespace

const std::string& StatusTexts(TIdStatus AStatus) {
  // Loaded once, on the first call, so later calls return references into the same table; at()
  // raises std::out_of_range for a status outside it.
  static const TStatusTable texts = LoadStatusTexts();
  return texts.at(static_cast<size_t>(AStatus));
}

TCriticalSection& TIdComponent::StackLock() {
  // Deliberately never destroyed: components may be freed by static
  // destructors after this unit's own statics are gone.
  static TCriticalSection* lock = new TCriticalSection;
  return *lock;
}

void TIdComponent::TieSharedResource(TSharedResourceStep ACreate, TSharedResourceStep AFree) {
  TCriticalSectionGuard guard(StackLock());
  gCreateShared = ACreate;
  gFreeShared = AFree;
  // Components made before the steps were tied have already passed the count of 1, so their
  // constructors can no longer trigger the creation.
  if (gLiveComponentCount > 0) CreateShared();
}

int32_t TIdComponent::LiveComponentCount() {
  TCriticalSectionGuard guard(StackLock());
  return gLiveComponentCount;
}

TIdComponent::TIdComponent(TComponent* AOwner) : TIdBaseComponent(AOwner) {
  TCriticalSectionGuard guard(StackLock());
  ++gLiveComponentCount;
  if (gLiveComponentCount == 1) {
    try {
      CreateShared();
    } catch (...) {
      // The destructor does not run for a constructor that raises.
      --gLiveComponentCount;
      throw;
    }
  }
}

TIdComponent::~TIdComponent() {
  TCriticalSectionGuard guard(StackLock());
  --gLiveComponentCount;
  // Releasing under the lock makes a component being constructed on another thread wait, so its
  // create step cannot overlap this release.
  if (gLiveComponentCount == 0) FreeShared();
}

void TIdComponent::ReportStatus(TIdStatus AStatus) {
  if (!OnStatus) return;
  ReportStatus(AStatus, {""});
}

void TIdComponent::ReportStatus(TIdStatus AStatus, TFormatArgs AArguments) {
  if (!OnStatus) return;
  const std::string text =
      AArguments.size() == 0 ? Format(StatusTexts(AStatus).c_str(), {""}) : Format(StatusTexts(AStatus).c_str(), AArguments);
  OnStatus(this, AStatus, text);
}

void TIdComponent::StartWork(TWorkMode AWorkMode, int64_t AWorkCountMax) {
  TWorkProgress& w = work_progress_[AWorkMode];
  ++w.Level;
  // A nested call only deepens the level: its AWorkCountMax is dropped and the running count
  // carries on.
  if (w.Level != 1) return;
  w.CountMax = AWorkCountMax;
  w.Count = 0;
  if (!OnWorkBegin) return;
  try {
    OnWorkBegin(this, AWorkMode, AWorkCountMax);
  } catch (...) {
    // The error leaves StartWork, so the caller never gets to close the
    // section; leaving it open would silence every later section.
    --w.Level;
    throw;
  }
}

void TIdComponent::AdvanceWork(TWorkMode AWorkMode, int64_t ACount) {
  TWorkProgress& w = work_progress_[AWorkMode];
  if (w.Level <= 0) return;
  // Handlers get the total, not the step: advances of 100 and then 50 report 100 and 150.
  w.Count += ACount;
  if (OnWork) OnWork(this, AWorkMode, w.Count);
}

void TIdComponent::FinishWork(TWorkMode AWorkMode) {
  TWorkProgress& w = work_progress_[AWorkMode];
  // The level is still 1 while OnWorkEnd runs, so a StartWork made by the handler on this
  // component and direction counts as nested and leaves the final totals in place.
  if (w.Level == 1 && OnWorkEnd) {
    // The level drops even when the handler raises.
    struct LevelDrop {
      int32_t& level;
      ~LevelDrop() { --level; }
    } drop{w.Level};
    OnWorkEnd(this, AWorkMode);
    return;
  }
  --w.Level;
}
