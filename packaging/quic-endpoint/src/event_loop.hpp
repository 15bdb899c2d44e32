#pragma once

#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace vesk::quic {

// The endpoint's own event loop on a thread of its own. A connection's
// packets, timers and writes then stay on one thread: a strand over a pool of
// workers handed them from thread to thread, and on loopback the wake-up of
// each hand-off cost more than the work. Nothing else runs on it, so nothing
// else waits behind a busy endpoint.
class EventLoop {
 public:
  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  asio::io_context& io() { return io_; }

  // Starts the thread; the loop runs until stop(). Throws std::system_error
  // where no thread can be started.
  void start();

  // Ends the loop and joins its thread, then finishes on the calling thread
  // the handlers that were left, so they let go of what they hold.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace vesk::quic
