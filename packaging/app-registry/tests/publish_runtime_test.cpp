#include "app_registry/publish_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace vesk {
namespace {

// A bound on every wait below, so that a runtime that lost its workers fails the test
// instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(30);

// Handlers that each wait until `expected` of them are running: they all return only when
// that many threads serve the loop at once.
class Rendezvous {
 public:
  explicit Rendezvous(std::size_t expected) : expected_(expected) {}

  // Whether all arrived in time; records the thread it ran on. Once one gives up, the
  // rest do not wait.
  bool arrive() {
    std::unique_lock lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    ++arrived_;
    all_here_.notify_all();
    auto met = [&] { return arrived_ >= expected_; };
    if (!gave_up_ && !all_here_.wait_for(lock, kPatience, [&] { return met() || gave_up_; })) {
      gave_up_ = true;
      all_here_.notify_all();
    }
    return met();
  }

  std::set<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable all_here_;
  std::size_t expected_;
  std::size_t arrived_ = 0;
  bool gave_up_ = false;
  std::set<std::thread::id> threads_;
};

// The caller blocks in the task while the transfers it started are served: the task stays
// on the caller's thread, and a CPU's worth of posted work runs at once beside it.
TEST(PublishRuntime, TheTaskBlocksWhileOneWorkerPerCpuServesItsWork) {
  const std::size_t cpus = std::max(1u, std::thread::hardware_concurrency());
  Rendezvous rendezvous(cpus);  // outlives the runtime, whose workers reach it
  auto runtime = PublishRuntime::create();
  ASSERT_TRUE(runtime);
  const auto caller = std::this_thread::get_id();
  auto served = (*runtime)->block_on([&] {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    std::vector<std::future<bool>> handlers;
    for (std::size_t i = 0; i < cpus; ++i) {
      auto done = std::make_shared<std::promise<bool>>();
      handlers.push_back(done->get_future());
      asio::post((*runtime)->io_context(),
                 [&rendezvous, done] { done->set_value(rendezvous.arrive()); });
    }
    bool all = true;
    for (auto& handler : handlers) {
      all = handler.wait_for(kPatience) == std::future_status::ready && handler.get() && all;
    }
    return all;
  });
  EXPECT_TRUE(served);
  auto threads = rendezvous.threads();
  EXPECT_EQ(threads.size(), cpus);
  EXPECT_FALSE(threads.contains(caller));
}

// What a publish task fails with, however deep its causes, is what the caller reports:
// block_on hands it back as it is, even when a worker made it.
TEST(PublishRuntime, BlockOnReturnsTheTasksFailureUnchanged) {
  const Error made_on_worker =
      Error("inner: refused").context("sending the entry").context("publish failed");
  auto runtime = PublishRuntime::create(2);
  ASSERT_TRUE(runtime);
  Result<void> result = (*runtime)->block_on([&]() -> Result<void> {
    auto failure = std::make_shared<std::promise<Error>>();
    asio::post((*runtime)->io_context(),
               [&made_on_worker, failure] { failure->set_value(made_on_worker); });
    auto future = failure->get_future();
    if (future.wait_for(kPatience) != std::future_status::ready) return fail("no worker ran");
    return fail(future.get());
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), made_on_worker);
  EXPECT_EQ(result.error().causes(),
            (std::vector<std::string>{"sending the entry", "inner: refused"}));
}

TEST(PublishRuntime, CtrlCEndsTheWait) {
  auto runtime = PublishRuntime::create(2);
  ASSERT_TRUE(runtime);
  auto listener = (*runtime)->listen_for_ctrl_c();
  ASSERT_TRUE(listener) << listener.error().message();
  // The handler is in place once the listener exists, so the signal is not lost.
  ASSERT_EQ(std::raise(SIGINT), 0);
  listener->wait();
}

}  // namespace
}  // namespace vesk
