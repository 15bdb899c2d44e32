#include "support/threads/worker_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace vesk {

struct TaskGroup::State {
  std::deque<std::function<void()>> queued;
  std::size_t unfinished = 0;  // queued or running
  bool listed = false;         // among the pool's groups with queued tasks
  std::exception_ptr failure;  // the first a task threw
};

namespace {

// What a task needs (reading, hashing, bookkeeping, error messages) with a wide margin,
// sanitizer builds included; a thread per CPU with the default 8 MiB would reserve more
// address space than a whole command otherwise uses.
constexpr std::size_t kStackSize = 2 << 20;

std::size_t cpus_available() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
}

class Pool {
 public:
  // Made once and never destroyed: idle workers still sleep on its members while the
  // process ends.
  static Pool& instance() {
    static Pool* const pool = new Pool();
    return *pool;
  }

  std::size_t limit() const { return limit_; }

  void queue(TaskGroup::State& group, std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      start_workers();
      group.queued.push_back(std::move(task));
      ++group.unfinished;
      if (!group.listed) {
        ready_.push_back(&group);
        group.listed = true;
      }
    }
    task_queued_.notify_one();
  }

  void wait(TaskGroup::State& group) {
    std::unique_lock lock(mutex_);
    while (group.unfinished > 0) {
      if (!group.queued.empty()) {
        run_next(group, lock);
      } else {
        group_done_.wait(lock);
      }
    }
  }

 private:
  Pool() : limit_(cpus_available()) {}

  // Once, on the first task: a thread that cannot be started leaves those there are.
  void start_workers() {
    if (started_) return;
    started_ = true;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return;
    ::pthread_attr_setstacksize(&attributes, kStackSize);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    for (std::size_t i = 1; i < limit_; ++i) {
      pthread_t thread;
      auto work = [](void* pool) -> void* {
        static_cast<Pool*>(pool)->work();
        return nullptr;
      };
      if (::pthread_create(&thread, &attributes, work, this) != 0) break;
    }
    ::pthread_attr_destroy(&attributes);
  }

  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      task_queued_.wait(lock, [&] { return !ready_.empty(); });
      // The group waited longest for a worker; it goes to the back if it has more, so
      // that groups take turns.
      TaskGroup::State& group = *ready_.front();
      ready_.pop_front();
      group.listed = false;
      if (group.queued.size() > 1) {
        ready_.push_back(&group);
        group.listed = true;
      }
      run_next(group, lock);
    }
  }

  // Runs the oldest queued task of `group` with the mutex released.
  void run_next(TaskGroup::State& group, std::unique_lock<std::mutex>& lock) {
    std::function<void()> task = std::move(group.queued.front());
    group.queued.pop_front();
    if (group.queued.empty() && group.listed) {
      ready_.erase(std::find(ready_.begin(), ready_.end(), &group));
      group.listed = false;
    }
    lock.unlock();
    std::exception_ptr failure;
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    task = nullptr;  // what it holds goes before the group may
    lock.lock();
    if (failure && !group.failure) group.failure = failure;
    // Nothing touches the group after this: its waiter may take it away once the mutex
    // is released.
    if (--group.unfinished == 0) group_done_.notify_all();
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable task_queued_;  // idle workers sleep here
  std::condition_variable group_done_;   // waiters sleep here
  std::deque<TaskGroup::State*> ready_;  // groups with queued tasks, longest waiting first
  bool started_ = false;
};

}  // namespace

TaskGroup::TaskGroup() : state_(std::make_unique<State>()) {}

TaskGroup::~TaskGroup() {
  Pool::instance().wait(*state_);
}

void TaskGroup::run(std::function<void()> task) {
  Pool::instance().queue(*state_, std::move(task));
}

void TaskGroup::wait() {
  Pool::instance().wait(*state_);
  if (state_->failure) std::rethrow_exception(std::exchange(state_->failure, nullptr));
}

std::size_t worker_limit() {
  return Pool::instance().limit();
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  // Each helper takes indices until none are left; after a failure, none are.
  auto take_indices = [&] {
    try {
      for (std::size_t i = next++; i < count; i = next++) body(i);
    } catch (...) {
      next = count;
      throw;
    }
  };
  TaskGroup helpers;
  const std::size_t wanted = std::min(count, worker_limit()) - 1;
  for (std::size_t i = 0; i < wanted; ++i) helpers.run(take_indices);
  std::exception_ptr failure;
  try {
    take_indices();
  } catch (...) {
    failure = std::current_exception();
  }
  helpers.wait();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vesk
