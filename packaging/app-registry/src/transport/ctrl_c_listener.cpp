#include "app_registry/ctrl_c_listener.hpp"

#include <csignal>

#include <asio.hpp>

namespace vesk {

// A loop of the listener's own, run only inside `wait`: the handler of the signal set
// notes the signal at once, and the loop hands it over when the waiting thread runs it.
struct CtrlCListener::State {
  asio::io_context io{1};
  asio::signal_set signals{io, SIGINT};
};

CtrlCListener::CtrlCListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
CtrlCListener::CtrlCListener(CtrlCListener&&) noexcept = default;
CtrlCListener& CtrlCListener::operator=(CtrlCListener&&) noexcept = default;

CtrlCListener::~CtrlCListener() {
  if (!state_) return;
  asio::error_code ignored;
  state_->signals.cancel(ignored);
  state_->signals.clear(ignored);
}

void CtrlCListener::wait() {
  // The wait is the loop's one piece of work: it returns once the signal has come.
  state_->io.run();
}

Result<CtrlCListener> listen_for_ctrl_c() {
  std::unique_ptr<CtrlCListener::State> state;
  try {
    state = std::make_unique<CtrlCListener::State>();
  } catch (const std::system_error& error) {
    return fail(os_error(error.code().value()));
  }
  state->signals.async_wait([](const asio::error_code&, int) {});
  return CtrlCListener(std::move(state));
}

}  // namespace vesk
