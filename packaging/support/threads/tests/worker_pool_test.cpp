/*
 * Tests the shared worker pool through `TaskGroup` and `parallel_for`: each task or index runs
 * exactly once, work reaches worker threads, a thrown exception reaches the waiter only after
 * every task ends and only once, one group's waiter does not wait on another group's tasks, and
 * nested `parallel_for` calls finish. A child process without threads checks that the waiter then
 * runs everything itself.
 */
#include "support/threads/worker_pool.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/no_threads.hpp"
#include "testing/program_run.hpp"

namespace vesk {
namespace {

TEST(WorkerPool, EveryTaskRunsOnceBeforeWaitReturns) {
  constexpr int kTasks = 2000;
  std::vector<std::atomic<int>> runs(kTasks);
  std::mutex mutex;
  std::condition_variable another_thread;
  std::set<std::thread::id> threads;
  TaskGroup group;
  for (int i = 0; i < kTasks; ++i) {
    group.run([&, i] {
      runs[i]++;
      std::unique_lock lock(mutex);
      threads.insert(std::this_thread::get_id());
      another_thread.notify_all();
      // The first task holds its thread until another thread has run one (a loaded
      // machine may otherwise let the waiter run them all before a worker wakes).
      if (i == 0 && worker_limit() > 1) {
        // Task 0 blocks its thread for up to ten seconds until a second thread id is recorded, so
        // the later check can see a worker run at least one task.
        another_thread.wait_for(lock, std::chrono::seconds(10), [&] { return threads.size() > 1; });
      }
    });
  }
  group.wait();
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(runs[i], 1) << i;
  if (worker_limit() > 1) {
    EXPECT_GT(threads.size(), 1u) << "no task ran on a worker";
  }
}

TEST(WorkerPool, ParallelForCallsEveryIndexOnce) {
  // A count of 0 must return without calling the body.
  for (std::size_t count : {0u, 1u, 7u, 10000u}) {
    std::vector<std::atomic<int>> calls(count);
    parallel_for(count, [&](std::size_t i) { calls[i]++; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i], 1) << count << " " << i;
  }
}

TEST(WorkerPool, AThrowReachesTheWaiterOnceEveryTaskHasEnded) {
  std::atomic<int> ended{0};
  TaskGroup group;
  for (int i = 0; i < 100; ++i) {
    // Tasks 3, 13, ..., 93 throw, ten in all; `wait` must rethrow one of them only after all 100
    // have counted themselves.
    group.run([&, i] {
      ended++;
      if (i % 10 == 3) throw std::runtime_error("task " + std::to_string(i));
    });
  }
  EXPECT_THROW(group.wait(), std::runtime_error);
  EXPECT_EQ(ended, 100);
  // The failure is handed over once: the group is usable again.
  group.run([&] { ended++; });
  EXPECT_NO_THROW(group.wait());
  EXPECT_EQ(ended, 101);
}

TEST(WorkerPool, AWaiterDoesNotWaitForAnotherGroup) {
  if (worker_limit() < 2) GTEST_SKIP() << "one CPU: the other group's task runs in its wait";
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> blocked{false};
  TaskGroup slow;
  // Holds one worker until released; the loop below spins until it has started.
  slow.run([&] {
    blocked = true;
    released.wait();
  });
  while (!blocked) std::this_thread::yield();
  TaskGroup fast;
  std::atomic<int> done{0};
  // `fast.wait` must return while the slow task still blocks, its tasks run by the waiter and the
  // free workers.
  for (int i = 0; i < 50; ++i) fast.run([&] { done++; });
  fast.wait();
  EXPECT_EQ(done, 50);
  release.set_value();
  slow.wait();
}

TEST(WorkerPool, TasksMayWaitForGroupsOfTheirOwn) {
  std::atomic<int> inner{0};
  // Each outer index waits for an inner group inside a task; the inner waiter runs its own tasks,
  // so all 64 * 64 = 4096 calls finish.
  parallel_for(64, [&](std::size_t) { parallel_for(64, [&](std::size_t) { inner++; }); });
  EXPECT_EQ(inner, 64 * 64);
}

// Run in a child process where no thread can be started (see below).
TEST(WorkerPoolWithoutThreads, TheWaiterRunsEveryTask) {
  // Skipped unless the parent test below sets the variable.
  if (!std::getenv("VESK_POOL_CHILD")) GTEST_SKIP() << "run by the test below";
  const auto caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0}, ran{0};
  TaskGroup group;
  for (int i = 0; i < 100; ++i) {
    group.run([&] {
      ran++;
      if (std::this_thread::get_id() != caller) elsewhere++;
    });
  }
  group.wait();
  parallel_for(100, [&](std::size_t) { ran++; });
  EXPECT_EQ(ran, 200);
  EXPECT_EQ(elsewhere, 0);
}

TEST(WorkerPool, WhereNoThreadStartsTheWaiterRunsTheTasks) {
  std::vector<std::string> env = testing::environment_without_threads();
  env.push_back("VESK_POOL_CHILD=1");
  // Reruns this test binary on just the test above, with the environment from
  // `environment_without_threads` plus the marker variable; the child must exit 0 and report its
  // one test passed.
  auto run = testing::run_program(
      "/proc/self/exe", {"--gtest_filter=WorkerPoolWithoutThreads.TheWaiterRunsEveryTask"},
      {.env = env});
  EXPECT_EQ(run.status(), 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace vesk
