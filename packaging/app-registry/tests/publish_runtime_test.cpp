#include "app_registry/publish_runtime.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace vesk {
namespace {

TEST(PublishRuntime, RunsOneWorkerPerCpuByDefault) {
  auto runtime = PublishRuntime::create();
  ASSERT_TRUE(runtime);
  EXPECT_EQ((*runtime)->worker_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(PublishRuntime, BlocksOnTheTaskWhileWorkersRunOtherWork) {
  auto runtime = PublishRuntime::create(2);
  ASSERT_TRUE(runtime);
  auto caller = std::this_thread::get_id();
  int result = (*runtime)->block_on([&] {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    std::promise<std::thread::id> worker;
    asio::post((*runtime)->io_context(), [&] { worker.set_value(std::this_thread::get_id()); });
    EXPECT_NE(worker.get_future().get(), caller);
    return 7;
  });
  EXPECT_EQ(result, 7);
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
