#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

#include "support/fs/fs_error.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// The temporary files this process has made and not yet renamed or removed, and the files
// it has made in place and not yet kept, kept where a signal handler can find them: a command
// stopped by a signal removes them before it ends (see stop_signals.hpp). The table has a fixed
// number of slots, each set and cleared with atomics, since the handler may run at any moment on
// any thread and can neither allocate nor take a lock.
//
// Stop signals may come to several threads at once, each running the handler, and the
// first handler to end the process must not cut another's removal short. So a handler
// removes the files it finds live, waits (spinning on the slot) for each file another one
// is removing, and ends the process only after that:
// - No removal is missed. The table takes no new file once a handler has begun: a claim
//   made before that is seen by every handler and waited for until the file is entered or
//   given up, one made after is given up. A handler leaves a slot only when it is free or
//   its file removed, so when any handler ends the process, every file entered is gone.
// - No handler waits forever. It waits for a slot being filled, whose thread holds the
//   stop signals off and so is in no handler, or for a slot another handler has taken,
//   which removes that one file (two system calls) before it looks at another slot: a
//   handler never waits while it holds a slot. A second stop signal on the thread that is
//   removing cannot run a handler there that would wait for that thread itself: the
//   handler's signal mask holds the stop signals off until it has ended the process.

// A temporary file made and entered in the table. `slot` takes it out again; it is
// kUntracked when the table was full (the file is made all the same, but a signal leaves
// it behind).
struct LiveTemporary {
  static constexpr int kUntracked = -1;
  UniqueFd fd;
  int slot = kUntracked;
};

// Creates `name` in the directory `dir_fd` exclusively, without following a link at the
// name, open for writing with `mode` less the umask, and enters it in the table. `dir_fd`
// must stay open until the file is forgotten. The stop signals are held off on this thread
// from before the file is made until it is entered, so no handler finds it made and not
// entered. Fails with the errno of the opening, or with EINTR, and nothing made, once the
// table has been emptied for a stop.
FsResult<LiveTemporary> create_live_temporary(int dir_fd, const std::string& name, mode_t mode);

// Holds the stop signals off on this thread while it lives.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
  ~StopSignalsHeld();

 private:
  sigset_t previous_;
};

// A slot of the table claimed for one file about to be made, with the stop signals held
// off on this thread from the claim until the file is entered or the claim dropped, so no
// handler finds the file made and not entered. Nothing here allocates: a claim made where
// memory has run out cannot fail for want of it.
class LiveFileClaim {
 public:
  explicit LiveFileClaim(const std::string& name);
  LiveFileClaim(const LiveFileClaim&) = delete;
  LiveFileClaim& operator=(const LiveFileClaim&) = delete;
  ~LiveFileClaim();  // gives an unentered slot back, then lets the stop signals in again

  // Whether the table has been emptied for a stop: the file must not be made.
  bool stop_begun() const { return stop_begun_; }

  // Enters the file made at `name` in `dir_fd`; `dir_fd` must stay open until the file is
  // forgotten.
  LiveTemporary enter(int dir_fd, const std::string& name, UniqueFd fd);

 private:
  // First, so that the signals are let in again last, once the slot is given back.
  StopSignalsHeld held_;
  int slot_;
  bool stop_begun_;
  bool entered_ = false;
};

// The same as create_live_temporary for a file that `make` (returning FsResult<UniqueFd>)
// makes at `name` in `dir_fd` under its final name (a pending file, pending_file.hpp): a
// stop removes it as it removes a temporary, for it is as much in part until it is kept.
// Fails with `make`'s error, or with EINTR, and nothing made, once a stop has begun.
template <class Make>
FsResult<LiveTemporary> create_live_file(int dir_fd, const std::string& name, Make make) {
  LiveFileClaim claim(name);
  if (claim.stop_begun()) return fs_failure(EINTR);
  FsResult<UniqueFd> fd = make();
  if (!fd) return std::unexpected(fd.error());
  return claim.enter(dir_fd, name, std::move(*fd));
}

// Takes a file made by create_live_file out of the table, for it stays: it is whole. Once
// a stop has begun nothing more is kept or said: the calling thread then waits for the
// process to end and never returns, and the file is the handler's to remove if it has not
// passed it by. The stop signals are held off on this thread meanwhile.
void keep_live_file(int slot);

// Renames the temporary `name` in `dir_fd` over `target` and takes it out of the table;
// returns 0, or the errno of the rename (the file then stays in the table). Once a stop
// has begun the file is the handler's to remove, and the target must stay as it was: the
// calling thread then waits for the process to end and never returns. The stop signals are
// held off on this thread meanwhile, so that a stop that comes during the rename waits for
// it and finds the file renamed.
int rename_live_temporary(int slot, int dir_fd, const std::string& name, const std::string& target);

// Takes a temporary out of the table, once it is renamed or removed.
void forget_live_temporary(int slot);

// Removes every temporary in the table, each only while its name is still the file this
// process made there, and takes no new one afterwards: the process is ending. Returns once
// every file of the table is gone, those that handlers on other threads remove included.
// Async-signal-safe, for the handler of a stop signal.
void remove_live_temporaries();

}  // namespace vesk
