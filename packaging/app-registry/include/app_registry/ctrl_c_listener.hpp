#pragma once

#include <memory>

#include "support/core/error.hpp"

namespace vesk {

// Waits for one interrupt signal (Ctrl-C) on the thread that waits: no thread is started
// for it. The handler is installed when the listener is made, in place of any other, so
// a signal that arrives before `wait` is not lost and no longer ends the process; when
// the listener goes, SIGINT has its default action again.
class CtrlCListener {
 public:
  struct State;
  explicit CtrlCListener(std::unique_ptr<State> state);
  CtrlCListener(CtrlCListener&&) noexcept;
  CtrlCListener& operator=(CtrlCListener&&) noexcept;
  ~CtrlCListener();

  // Blocks the calling thread until SIGINT arrives.
  void wait();

 private:
  std::unique_ptr<State> state_;
};

// Installs the interrupt handler; the error is the system's reason it could not.
Result<CtrlCListener> listen_for_ctrl_c();

}  // namespace vesk
