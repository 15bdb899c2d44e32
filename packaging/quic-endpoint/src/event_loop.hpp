#pragma once

#include <future>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace vesk::quic {

// The endpoint's own event loop, run as one long task on a worker of the
// runtime. A connection's packets, timers and writes then stay on one
// thread: a strand over all the runtime's workers handed them from thread to
// thread, and on loopback the wake-up of each hand-off cost more than the work.
class EventLoop {
 public:
  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  asio::io_context& io() { return io_; }

  // Starts the loop as a task of `runtime`; it runs until stop().
  void run_on(asio::io_context& runtime);

  // Ends the loop and waits until its task has returned, then finishes on the
  // calling thread the handlers that were left, so they let go of what they hold.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::future<void> ended_;
};

}  // namespace vesk::quic
