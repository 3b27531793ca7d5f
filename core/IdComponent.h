// What every network component has in common: the status event with its
// fixed texts, the transfer progress events with nesting, and the lifetime of
// the process-wide socket stack, which exists while any component exists.
// The stack sits on a floor above this one, so it ties its own creation and
// release to the components when its unit starts (TieSharedResource).
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "core/IdBaseComponent.h"
#include "platform/SyncObjs.h"
#include "platform/SysUtils.h"

enum TWorkMode { wmReceive, wmSend };

enum TIdStatus {
  stResolving,
  stConnecting,
  stConnected,
  stDisconnecting,
  stDisconnected,
  stText,
  stCustom1,
  stCustom2,
  stCustom3,
};

constexpr int kIdStatusCount = stCustom3 + 1;

// The message template of a status, from the message catalogue
// ("Resolving hostname %s.", "Connected.", ... and "%s" for the free texts).
const std::string& StatusTexts(TIdStatus AStatus);

// One direction's transfer progress. Counts are 64-bit so a transfer of more
// than 2 GiB keeps a correct running total.
struct TWorkProgress {
  int64_t Count = 0;     // bytes transferred so far in the open section
  int64_t CountMax = 0;  // expected total given when the section was opened, or 0
  int32_t Level = 0;     // nesting depth of open sections
};

using TIdStatusEvent = std::function<void(TObject* ASender, TIdStatus AStatus, const std::string& AStatusText)>;
using TWorkBeginEvent = std::function<void(TObject* Sender, TWorkMode AWorkMode, int64_t AWorkCountMax)>;
using TWorkEvent = std::function<void(TObject* Sender, TWorkMode AWorkMode, int64_t AWorkCount)>;
using TWorkEndEvent = std::function<void(TObject* Sender, TWorkMode AWorkMode)>;

class TIdComponent : public TIdBaseComponent {
public:
  // Counts the component; the first one alive creates ActiveStack. When the
  // stack cannot be created the error leaves the constructor with the count
  // already undone, so the next construction tries again.
  explicit TIdComponent(TComponent* AOwner);
  // The last one alive frees ActiveStack.
  ~TIdComponent() override;

  // What lives from the first component to the last: ACreate runs when the
  // first one is made (and at once when components are alive already),
  // AFree when the last one goes, both under StackLock. The socket stack
  // installs its two steps here when its unit starts; before that, and in a
  // program without the stack, components keep nothing alive.
  using TSharedResourceStep = void (*)();
  static void TieSharedResource(TSharedResourceStep ACreate, TSharedResourceStep AFree);

  // Formats the status's template with AArguments (or with one empty text
  // when there are none) and calls OnStatus with this component as sender.
  // Does nothing, not even formatting, when OnStatus is not assigned.
  void ReportStatus(TIdStatus AStatus);
  void ReportStatus(TIdStatus AStatus, TFormatArgs AArguments);

  // Work sections per direction. Only the outermost StartWork resets the
  // count and fires OnWorkBegin, only the outermost FinishWork fires
  // OnWorkEnd; AdvanceWork reports the running total at any depth and is
  // ignored outside a section. Every StartWork must be paired with a
  // FinishWork, also when the transfer raises (see TIdWorkSection); a
  // StartWork whose OnWorkBegin handler raises opens nothing and needs none.
  virtual void StartWork(TWorkMode AWorkMode, int64_t AWorkCountMax);
  virtual void AdvanceWork(TWorkMode AWorkMode, int64_t ACount);
  virtual void FinishWork(TWorkMode AWorkMode);

  const TWorkProgress& WorkProgress(TWorkMode AWorkMode) const { return work_progress_[AWorkMode]; }

  TIdStatusEvent OnStatus;
  TWorkEvent OnWork;
  TWorkBeginEvent OnWorkBegin;
  TWorkEndEvent OnWorkEnd;

  // Serialises LiveComponentCount and the creation and release of
  // ActiveStack. Never destroyed, so components freed during program exit
  // can still take it.
  static TCriticalSection& StackLock();
  // Constructed, not yet destroyed components of any class.
  static int32_t LiveComponentCount();

private:
  std::array<TWorkProgress, 2> work_progress_{};
};

// Opens a work section for its lifetime, so the section is closed whether or
// not the transfer raises. An error raised by the OnWorkEnd handler reaches
// the caller when the section ends normally; while the transfer's own error
// is on its way out it is dropped, so that error arrives unchanged. Use it
// only as a local variable.
class TIdWorkSection {
public:
  TIdWorkSection(TIdComponent& AComponent, TWorkMode AWorkMode, int64_t AWorkCountMax)
      : component_(AComponent), mode_(AWorkMode), errors_at_start_(std::uncaught_exceptions()) {
    component_.StartWork(mode_, AWorkCountMax);
  }
  ~TIdWorkSection() noexcept(false) {
    if (std::uncaught_exceptions() == errors_at_start_) {
      component_.FinishWork(mode_);
      return;
    }
    try {
      component_.FinishWork(mode_);
    } catch (...) {
    }
  }
  TIdWorkSection(const TIdWorkSection&) = delete;
  TIdWorkSection& operator=(const TIdWorkSection&) = delete;

private:
  TIdComponent& component_;
  TWorkMode mode_;
  int errors_at_start_;
};
