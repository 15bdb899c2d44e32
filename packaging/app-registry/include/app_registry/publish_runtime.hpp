#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "support/core/error.hpp"

namespace asio {
class io_context;
}

namespace vesk {

// Waits for one interrupt signal (Ctrl-C). The handler is installed when the
// listener is made, so a signal that arrives before `wait` is not lost.
class CtrlCListener {
 public:
  struct State;
  explicit CtrlCListener(std::shared_ptr<State> state);
  CtrlCListener(CtrlCListener&&) noexcept;
  CtrlCListener& operator=(CtrlCListener&&) noexcept;
  ~CtrlCListener();

  // Blocks the calling thread until SIGINT arrives.
  void wait();

 private:
  std::shared_ptr<State> state_;
};

// The multi-threaded runtime of a publish: one event loop run by one worker
// thread per CPU. Network work (the blob endpoint and the transfers it serves)
// runs on the workers; the publish task itself runs on the thread that blocks
// on it. Everything opened on the runtime must be released before it is.
class PublishRuntime {
 public:
  // `workers` 0 means one per available CPU.
  static Result<std::unique_ptr<PublishRuntime>> create(unsigned workers = 0);

  PublishRuntime(const PublishRuntime&) = delete;
  PublishRuntime& operator=(const PublishRuntime&) = delete;
  ~PublishRuntime();

  asio::io_context& io_context();
  unsigned worker_count() const;

  // Runs `task` on the calling thread while the workers keep serving, and
  // returns its result.
  template <class Task>
  std::invoke_result_t<Task> block_on(Task&& task) {
    return std::forward<Task>(task)();
  }

  // Installs the interrupt handler; the error is the system's reason it could not.
  Result<CtrlCListener> listen_for_ctrl_c();

  // `listen_for_ctrl_c` and then `wait`.
  Result<void> wait_for_ctrl_c();

  struct Impl;
  explicit PublishRuntime(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk
