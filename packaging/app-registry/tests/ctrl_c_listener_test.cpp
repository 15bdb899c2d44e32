#include "app_registry/ctrl_c_listener.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "testing/thread_count.hpp"

namespace vesk {
namespace {

// The handler is in place once the listener exists, so a signal raised before the wait
// is not lost; the wait runs on the waiting thread, and no thread is started for it.
TEST(CtrlCListener, EndsTheWaitOnTheWaitingThread) {
  const std::size_t threads = testing::thread_count();
  auto listener = listen_for_ctrl_c();
  ASSERT_TRUE(listener) << listener.error().message();
  EXPECT_EQ(testing::thread_count(), threads);
  ASSERT_EQ(std::raise(SIGINT), 0);
  listener->wait();
  EXPECT_EQ(testing::thread_count(), threads);
}

}  // namespace
}  // namespace vesk
