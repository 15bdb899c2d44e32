#include "pass_workers.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "package_format/parallel_hash.hpp"

namespace vesk {
namespace {

// About the time a task comes in while the walk is busy; longer only burns a CPU.
constexpr auto kSpin = std::chrono::microseconds(200);

// Spins until `done()` or for about `kSpin`; true when `done()`.
template <typename Done>
bool spin_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  while (true) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      cpu_relax();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

}  // namespace

std::size_t pass_worker_count() {
  return std::max<std::size_t>(parallel_worker_limit(), 2) - 1;
}

PassWorkers::PassWorkers(std::size_t count) : count_(std::max<std::size_t>(count, 1)) {}

PassWorkers::~PassWorkers() {
  {
    std::lock_guard lock(park_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  {
    std::lock_guard lock(threads_mutex_);
    for (std::thread& thread : threads_) thread.join();
  }
  // Without a thread, a task posted is run here.
  Task task;
  while (take(task)) run(task, count_);
}

void PassWorkers::post_read(Task task) {
  post(std::move(task), true);
}

void PassWorkers::post_hash(Task task) {
  post(std::move(task), false);
}

void PassWorkers::post(Task task, bool read) {
  {
    std::lock_guard lock(queue_lock_);
    (read ? reads_ : hashes_).push_back(std::move(task));
    queued_.fetch_add(1);
  }
  // A spinning worker finds the task by itself; a new one starts only when none is idle,
  // and a sleeping one is woken only when none spins.
  if (idle_.load() == 0) {
    start_worker();
  } else if (sleeping_.load() > 0 && sleeping_.load() == idle_.load()) {
    std::lock_guard lock(park_mutex_);
    wake_.notify_one();
  }
}

void PassWorkers::start_worker() {
  std::lock_guard lock(threads_mutex_);
  if (threads_.size() == count_) return;
  const std::size_t worker = threads_.size();
  try {
    idle_.fetch_add(1);  // it looks for work as soon as it runs
    threads_.emplace_back([this, worker] { work(worker); });
  } catch (const std::system_error&) {
    idle_.fetch_sub(1);
    // No thread to be had: those running share the tasks, or else the caller runs them.
    if (!threads_.empty()) return;
    Task task;
    while (take(task)) run(task, count_);
  }
}

bool PassWorkers::take(Task& task, bool spinning) {
  if (queued_.load(std::memory_order_acquire) == 0) return false;
  // Spinning workers that see a task come do not all queue for the lock: one takes it, the
  // others look again, and the thread posting the next task does not wait behind them.
  if (spinning && !queue_lock_.try_lock()) return false;
  if (!spinning) queue_lock_.lock();
  std::lock_guard lock(queue_lock_, std::adopt_lock);
  std::deque<Task>& queue = !reads_.empty() ? reads_ : hashes_;
  if (queue.empty()) return false;
  task = std::move(queue.front());
  queue.pop_front();
  // Counted as running before it leaves the queue's count, so that the pool never looks
  // done in between.
  running_.fetch_add(1);
  queued_.fetch_sub(1);
  return true;
}

void PassWorkers::run(Task& task, std::size_t worker) {
  task(worker);
  task = nullptr;
  if (running_.fetch_sub(1) == 1 && queued_.load() == 0 && drain_waits_.load()) {
    std::lock_guard lock(park_mutex_);
    done_.notify_all();
  }
}

bool PassWorkers::all_done() const {
  return queued_.load() == 0 && running_.load() == 0;
}

bool PassWorkers::spin_for_task(Task& task) {
  return spin_until(
             [&] { return take(task, true) || stopping_.load(std::memory_order_relaxed); }) &&
         task;
}

void PassWorkers::work(std::size_t worker) {
  Task task;
  while (true) {
    // Idle from here until a task is taken.
    if (spin_for_task(task)) {
      idle_.fetch_sub(1);
      run(task, worker);
      while (take(task)) run(task, worker);
      idle_.fetch_add(1);
      continue;
    }
    std::unique_lock lock(park_mutex_);
    sleeping_.fetch_add(1);
    wake_.wait(lock, [&] { return queued_.load() > 0 || stopping_.load(); });
    sleeping_.fetch_sub(1);
    if (stopping_.load() && queued_.load() == 0) {
      idle_.fetch_sub(1);
      return;
    }
  }
}

void PassWorkers::drain() {
  Task task;
  while (true) {
    while (take(task)) run(task, count_);
    if (all_done()) return;
    if (spin_until([&] { return all_done() || queued_.load() > 0; })) continue;
    std::unique_lock lock(park_mutex_);
    drain_waits_ = true;
    done_.wait(lock, [&] { return all_done() || queued_.load() > 0; });
    drain_waits_ = false;
  }
}

}  // namespace vesk
