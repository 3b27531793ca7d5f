// The responsiveness hook for the window layer. While a network call of the
// main thread waits for its peer, or between its sends and receives, the
// hook gives the application's message loop a turn: the window repaints,
// shows progress and answers input during a download. Once the application
// is terminated (its main window was closed) the hook ends the waiting call
// with EAbort, which the message loop keeps silent.
#pragma once

#include <chrono>

#include "core/IdAntiFreezeBase.h"

class TIdAntiFreeze : public TIdAntiFreezeBase {
public:
  using TIdAntiFreezeBase::TIdAntiFreezeBase;

  // Handles the window layer's pending events, at most one turn every
  // kMinTurnGap: a fast transfer calls after every receive, and a turn for
  // each would cost more than the transfer. Raises EAbort once the
  // application is terminated; does nothing when called from inside a turn.
  void ProcessPending() override;

  static constexpr std::chrono::milliseconds kMinTurnGap{10};

private:
  std::chrono::steady_clock::time_point last_turn_{};
  bool in_turn_ = false;
};
