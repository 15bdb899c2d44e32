/*
 * Runs the io_context on one thread, held open by a work guard until stop().
 */
#include "event_loop.hpp"

namespace vesk::quic {

EventLoop::EventLoop() : io_(1), work_(io_.get_executor()) {}

EventLoop::~EventLoop() {
  stop();
}

void EventLoop::start() {
  thread_ = std::thread([this] { io_.run(); });
}

void EventLoop::stop() {
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
  // poll() would return at once on a stopped context.
  io_.restart();
  io_.poll();
}

}  // namespace vesk::quic
