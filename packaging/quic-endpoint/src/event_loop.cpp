#include "event_loop.hpp"

#include <asio/post.hpp>

namespace vesk::quic {

EventLoop::EventLoop() : io_(1), work_(io_.get_executor()) {}

void EventLoop::run_on(asio::io_context& runtime) {
  std::promise<void> done;
  ended_ = done.get_future();
  // The task holds only the loop's context, which outlives it: stop() waits for it.
  asio::post(runtime, [io = &io_, done = std::move(done)]() mutable {
    io->run();
    done.set_value();
  });
}

void EventLoop::stop() {
  work_.reset();
  io_.stop();
  if (ended_.valid()) ended_.wait();
  io_.restart();
  io_.poll();
}

}  // namespace vesk::quic
