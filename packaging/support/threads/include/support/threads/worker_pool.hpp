#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace vesk {

// The process's one set of worker threads, shared by every step that runs work in
// parallel. The threads start when the first task is queued, one per CPU the process may
// run on but one, since whoever waits for a group of tasks runs them too; they then stay
// for the life of the process.
//
// When a task runs: tasks are queued per group, and an idle worker takes the oldest task
// of the group that waited longest for a worker, so several groups at once share the
// workers in turn. The thread in `wait` runs its own group's queued tasks meanwhile.
//
// How a waiter learns that all are done: each group counts its tasks queued or running.
// `wait` takes queued tasks of its group while there are any, then sleeps until that
// count is zero.
//
// Why no wake-up is lost: the queues, the counts and the sleeping are all under the
// pool's one mutex. A worker that ends a group's last task lowers the count and notifies
// under it, and a waiter checks the count under it before it sleeps, so the notice cannot
// come between the check and the sleep; workers likewise look for a task, and queuing
// notifies them, under that mutex.
//
// Where no thread can be started (a process or memory limit), the pool goes on with the
// threads it has, none at all if need be, and every task then runs in `wait`.
class TaskGroup {
 public:
  TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Waits for the tasks still queued or running; a failure they had is dropped.
  ~TaskGroup();

  // Queues `task`. Tasks of a group must not wait for each other.
  void run(std::function<void()> task);

  // Returns once every task run so far has ended. Where tasks threw, the first exception
  // is thrown here, on the caller's thread, after all have ended.
  void wait();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Runs `body(i)` for every `i` below `count`, on the workers and the calling thread;
// returns when all are done. The calls must not depend on each other.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body);

// The most threads that run tasks at once: the workers and one waiter.
std::size_t worker_limit();

}  // namespace vesk
