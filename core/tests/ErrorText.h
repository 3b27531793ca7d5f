// What an action raised, for tests that check the error class and message a
// failure ends in.
#pragma once

#include <ostream>
#include <string>

#include "platform/SysUtils.h"

namespace errortext {

// The message of the E the action raises, or "<no error>" when it returns.
template <class E, class F>
std::string MessageOf(F&& AAction) {
  try {
    AAction();
  } catch (const E& e) {
    return e.Message();
  }
  return "<no error>";
}

// How an action ended: an empty class for success, else the class and
// message of the error it raised.
struct Outcome {
  std::string ErrorClass;
  std::string Message;
  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << (o.ErrorClass.empty() ? "success" : o.ErrorClass + " \"" + o.Message + "\"");
}

template <class F>
Outcome OutcomeOf(F&& AAction) {
  try {
    AAction();
  } catch (const Exception& e) {
    return {e.ClassName(), e.Message()};
  }
  return {};
}

}  // namespace errortext
