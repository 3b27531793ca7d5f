/*
 * Start launches a thread that enters Run, which calls Execute and records how it ended; WaitFor
 * joins it and hands back the return value.
 */
#include "platform/Threads.h"

#include <system_error>

namespace {
// Static initialisation runs on the thread that starts the program.
const std::thread::id g_main_thread = std::this_thread::get_id();
}  // namespace

std::thread::id MainThreadID() { return g_main_thread; }
bool IsMainThread() { return std::this_thread::get_id() == g_main_thread; }

TThread::~TThread() {
  if (thread_.joinable()) {
    Terminate();
    thread_.join();
  }
}

void TThread::Start() {
  // The atomic exchange lets one caller through, even when two call at once.
  if (started_.exchange(true)) throw EThread("Thread already started");
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    started_ = false;
    throw EThread("Thread creation error: %s", {e.what()});
  }
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    // An exception leaving a std::thread function would end the program.
    fatal_ = std::current_exception();
  }
  finished_ = true;
}

int TThread::WaitFor() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) throw EThread("Thread cannot wait for itself");
    thread_.join();
  }
  return return_value_;
}
