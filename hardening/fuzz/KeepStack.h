// The socket stack lives while any network component lives. A fuzz target
// makes and frees its components once per input, which would start and
// stop the stack every time; one component that stays keeps it up.
#pragma once

#include "core/tests/ScriptedIOHandler.h"

namespace fuzzing {

inline void KeepStackAlive() {
  // Never freed, and still referenced at exit, so no leak is reported.
  static TIdComponent* const keeper = new TScriptedIOHandler();
  (void)keeper;
}

}  // namespace fuzzing
