/*
 * Runs a shared asio io_context on a pool of worker threads, kept running by a work guard until
 * the runtime is destroyed, and offers Ctrl-C waiting on that context. A listener's state holds
 * the SIGINT signal set and a promise. The signal handler runs on a worker and fulfils the
 * promise, while wait blocks on the promise's future. Destroying a listener cancels and clears the
 * signal set.
 */
#include "app_registry/publish_runtime.hpp"

#include <csignal>
#include <future>
#include <thread>
#include <vector>

#include <asio.hpp>

namespace vesk {

struct PublishRuntime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> workers;

  ~Impl() {
    // Drops the guard and stops the loop so run returns on every worker, then joins them before
    // the io_context member they use is destroyed.
    work.reset();
    io.stop();
    for (auto& worker : workers) worker.join();
  }
};

struct CtrlCListener::State {
  explicit State(asio::io_context& io) : signals(io, SIGINT) {}
  asio::signal_set signals;
  std::promise<void> arrived;
};

CtrlCListener::CtrlCListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
CtrlCListener::CtrlCListener(CtrlCListener&&) noexcept = default;
CtrlCListener& CtrlCListener::operator=(CtrlCListener&&) noexcept = default;

CtrlCListener::~CtrlCListener() {
  if (!state_) return;
  asio::error_code ignored;
  state_->signals.cancel(ignored);
  state_->signals.clear(ignored);
}

void CtrlCListener::wait() {
  state_->arrived.get_future().wait();
}

Result<std::unique_ptr<PublishRuntime>> PublishRuntime::create(unsigned workers) {
  // Zero asks for one worker per hardware thread, and for one worker when that count is reported
  // as zero.
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  auto impl = std::make_unique<Impl>();
  try {
    for (unsigned i = 0; i < workers; ++i) {
      impl->workers.emplace_back([io = &impl->io] { io->run(); });
    }
  } catch (const std::system_error& error) {
    return fail(os_error(error.code().value()));
  }
  return std::make_unique<PublishRuntime>(std::move(impl));
}

PublishRuntime::PublishRuntime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PublishRuntime::~PublishRuntime() = default;

asio::io_context& PublishRuntime::io_context() {
  return impl_->io;
}

unsigned PublishRuntime::worker_count() const {
  return static_cast<unsigned>(impl_->workers.size());
}

Result<CtrlCListener> PublishRuntime::listen_for_ctrl_c() {
  std::shared_ptr<CtrlCListener::State> state;
  try {
    state = std::make_shared<CtrlCListener::State>(impl_->io);
  } catch (const std::system_error& error) {
    return fail(os_error(error.code().value()));
  }
  // The handler holds the state, so the promise outlives any late delivery.
  state->signals.async_wait([state](const asio::error_code& error, int) {
    if (!error) state->arrived.set_value();
  });
  return CtrlCListener(state);
}

Result<void> PublishRuntime::wait_for_ctrl_c() {
  auto listener = listen_for_ctrl_c();
  if (!listener) return std::unexpected(listener.error());
  listener->wait();
  return {};
}

}  // namespace vesk
