#include "live_temporaries.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "support/fs/stop_signals.hpp"

namespace vesk {
namespace {

// A slot is claimed (Filling) before its file is made and published (Live) once the file
// is; its owner holds it (Renaming) while it renames the file over its target or keeps it
// where it is. A handler
// that removes the file takes it (Taken) and marks it Removed once the file is gone. Both
// are for good, so that no owner can reuse it while the handler reads it.
enum State : int { kFree, kFilling, kLive, kRenaming, kTaken, kRemoved };

struct Slot {
  std::atomic<int> state{kFree};
  // Written while Filling, read only while Live or Taken.
  int dir_fd = -1;
  dev_t dev = 0;  // the file made, so that a file put at its name later is never removed
  ino_t ino = 0;
  char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may use only lock-free atomics");

// A command holds one or two temporaries at a time (a package and the copy begun before
// it), a store one per file it writes; a publish serving many transfers at once may hold
// more, and what does not fit goes untracked rather than fail.
constexpr int kSlots = 64;

// The one table of the process: a signal handler can reach nothing but what is global.
Slot slots[kSlots];
std::atomic<bool> stopping{false};

int claim_slot(const std::string& name) {
  if (name.size() >= sizeof(Slot::name)) return LiveTemporary::kUntracked;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kFilling)) return i;
  }
  return LiveTemporary::kUntracked;
}

void release_slot(int slot) {
  if (slot != LiveTemporary::kUntracked) slots[slot].state.store(kFree);
}

void publish_slot(int slot, int dir_fd, const std::string& name, int fd) {
  if (slot == LiveTemporary::kUntracked) return;
  Slot& entry = slots[slot];
  struct stat st {};
  if (::fstat(fd, &st) != 0) return release_slot(slot);
  entry.dir_fd = dir_fd;
  entry.dev = st.st_dev;
  entry.ino = st.st_ino;
  std::memcpy(entry.name, name.c_str(), name.size() + 1);
  entry.state.store(kLive);
}

// Only what is still the file this process made at the name: a rename may have taken it
// away, and another process may have made a file of that name since.
void remove_if_ours(const Slot& entry) {
  struct stat st {};
  if (::fstatat(entry.dir_fd, entry.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (st.st_dev != entry.dev || st.st_ino != entry.ino) return;
  ::unlinkat(entry.dir_fd, entry.name, 0);
}

// Leaves the slot free or its file removed. A slot being filled or renamed belongs to a
// thread that holds the stop signals off, a slot taken to a handler on another thread:
// either is done with it in a moment, and is waited for.
void settle(Slot& entry) {
  int state = entry.state.load();
  for (;;) {
    if (state == kFree || state == kRemoved) return;
    if (state != kLive) {
      state = entry.state.load();
    } else if (entry.state.compare_exchange_strong(state, kTaken)) {
      remove_if_ours(entry);
      entry.state.store(kRemoved);
      return;
    }
  }
}

// The process is ending by a stop signal that a handler on another thread is acting on:
// this thread does nothing more, so that nothing is replaced or said after the stop.
[[noreturn]] void await_stop() {
  for (;;) ::pause();
}

}  // namespace

StopSignalsHeld::StopSignalsHeld() {
  sigset_t held;
  ::sigemptyset(&held);
  for (int signal : kStopSignals) ::sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

StopSignalsHeld::~StopSignalsHeld() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

LiveFileClaim::LiveFileClaim(const std::string& name) {
  slot_ = claim_slot(name);
  // Seen after the claim: a handler that stops the process after this sees the claim, and
  // waits for the slot to be published or released.
  stop_begun_ = stopping.load();
}

LiveFileClaim::~LiveFileClaim() {
  if (!entered_) release_slot(slot_);
}

LiveTemporary LiveFileClaim::enter(int dir_fd, const std::string& name, UniqueFd fd) {
  publish_slot(slot_, dir_fd, name, fd.get());
  entered_ = true;
  return LiveTemporary{std::move(fd), slot_};
}

FsResult<LiveTemporary> create_live_temporary(int dir_fd, const std::string& name, mode_t mode) {
  return create_live_file(dir_fd, name, [&]() -> FsResult<UniqueFd> {
    UniqueFd fd(
        ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return fs_failure(errno);
    return fd;
  });
}

void keep_live_file(int slot) {
  const StopSignalsHeld held;
  if (slot != LiveTemporary::kUntracked) {
    int expected = kLive;
    // Taken: a handler is removing it.
    if (!slots[slot].state.compare_exchange_strong(expected, kRenaming)) await_stop();
  }
  // Seen after the slot is held: a handler that began before this waits for the slot, and
  // gets it back to remove.
  if (stopping.load()) {
    if (slot != LiveTemporary::kUntracked) slots[slot].state.store(kLive);
    await_stop();
  }
  if (slot != LiveTemporary::kUntracked) slots[slot].state.store(kFree);
}

void forget_live_temporary(int slot) {
  if (slot == LiveTemporary::kUntracked) return;
  int expected = kLive;
  // Taken or removed by a handler: the process is ending, and the slot stays the handler's.
  slots[slot].state.compare_exchange_strong(expected, kFree);
}

int rename_live_temporary(int slot, int dir_fd, const std::string& name,
                          const std::string& target) {
  const StopSignalsHeld held;
  if (slot != LiveTemporary::kUntracked) {
    int expected = kLive;
    // Taken: a handler is removing it.
    if (!slots[slot].state.compare_exchange_strong(expected, kRenaming)) await_stop();
  }
  // Seen after the slot is held: a handler that began before this waits for the slot, and
  // gets it back to remove.
  if (stopping.load()) {
    if (slot != LiveTemporary::kUntracked) slots[slot].state.store(kLive);
    await_stop();
  }
  const int err = ::renameat(dir_fd, name.c_str(), dir_fd, target.c_str()) == 0 ? 0 : errno;
  if (slot != LiveTemporary::kUntracked) slots[slot].state.store(err == 0 ? kFree : kLive);
  return err;
}

void remove_live_temporaries() {
  const int saved_errno = errno;
  stopping.store(true);
  for (Slot& entry : slots) settle(entry);
  errno = saved_errno;
}

}  // namespace vesk
