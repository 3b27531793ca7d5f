// Threads: created suspended, started explicitly, asked to terminate and
// waited for.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>

#include "platform/Classes.h"

// A thread object runs Execute on its own thread once Start is called. The
// object is never freed by the thread itself. An exception escaping Execute
// is kept in FatalException.
//
// A subclass whose Execute uses its own members must call WaitFor (or
// Terminate and WaitFor) in its own destructor: by the time this base
// destructor runs, the subclass part is already gone.
class TThread : public TObject {
public:
  TThread() = default;
  ~TThread() override;

  void Start();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Started() const { return started_; }
  bool Finished() const { return finished_; }
  // Waits until Execute has returned; returns ReturnValue.
  int WaitFor();
  std::thread::id ThreadID() const { return thread_.get_id(); }

  int ReturnValue() const { return return_value_; }
  std::exception_ptr FatalException() const { return fatal_; }

protected:
  virtual void Execute() = 0;
  void SetReturnValue(int Value) { return_value_ = Value; }

private:
  void Run();

  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  int return_value_ = 0;
  std::exception_ptr fatal_;
};

// The identifier of the thread that started the program.
std::thread::id MainThreadID();
// Whether the calling thread is the program's main thread.
bool IsMainThread();
