#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk {

// Lets the CPU know the caller is spinning on a value another thread will change.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A lock for a few instructions' work, taken by spinning: a thread that waits for it never
// sleeps, so handing over a task never costs a system call.
class SpinLock {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) cpu_relax();
    }
  }
  bool try_lock() {
    return !held_.load(std::memory_order_relaxed) &&
           !held_.exchange(true, std::memory_order_acquire);
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// The threads of one pass over a package file: they read the blocks the walk will need
// next and hash the bodies it hands over. Reads go first, since the walk waits for them
// and nothing waits for a hash before the end.
//
// Threads start as tasks find no idle one, up to `count`, so a small file costs few or
// none. A worker with nothing to do spins a short while before it sleeps: on a virtual
// machine, waking a sleeping thread costs more than most tasks take.
class PassWorkers {
 public:
  // A task learns which worker runs it (below `count()`, or `count()` for the caller of
  // `drain`), so that each worker can keep scratch space of its own.
  using Task = std::function<void(std::size_t worker)>;

  explicit PassWorkers(std::size_t count);
  PassWorkers(const PassWorkers&) = delete;
  PassWorkers& operator=(const PassWorkers&) = delete;
  // Every task posted runs before the threads end.
  ~PassWorkers();

  std::size_t count() const { return count_; }

  void post_read(Task task);
  void post_hash(Task task);

  // Runs queued tasks on the calling thread too, and returns once every task posted so far
  // has run.
  void drain();

 private:
  void post(Task task, bool read);
  void start_worker();
  void work(std::size_t worker);
  // Takes the next task, reads first; false when none is queued, or, for a spinning
  // worker, when another holds the queue.
  bool take(Task& task, bool spinning = false);
  // Spins until a task is taken or the pool stops, for a short while.
  bool spin_for_task(Task& task);
  void run(Task& task, std::size_t worker);
  bool all_done() const;

  const std::size_t count_;

  SpinLock queue_lock_;
  std::deque<Task> reads_;
  std::deque<Task> hashes_;
  std::atomic<std::size_t> queued_{0};   // tasks in either queue
  std::atomic<std::size_t> running_{0};  // tasks taken and not yet done
  std::atomic<std::size_t> idle_{0};     // workers spinning or asleep
  std::atomic<std::size_t> sleeping_{0};
  std::atomic<bool> drain_waits_{false};
  std::atomic<bool> stopping_{false};

  // Only for sleeping and waking.
  std::mutex park_mutex_;
  std::condition_variable wake_;  // idle workers sleep here
  std::condition_variable done_;  // `drain` sleeps here

  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

// One worker per CPU but the one the walk runs on.
std::size_t pass_worker_count();

}  // namespace vesk
