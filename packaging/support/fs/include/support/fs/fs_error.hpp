#pragma once

#include <cerrno>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "support/core/error.hpp"

namespace vesk {

// How every function of this folder fails. At this layer the operating system's errno is
// what a failure is: callers branch on it (EEXIST for a name taken, ENOENT for a missing
// directory) and word their own message around it ("create temporary package {}", "read
// identity {}"), so an errno is kept rather than a message that would have to be taken
// apart again. Three things an errno alone cannot say are beside it: that something other
// than a regular file is in the way, that a write wrote nothing, that other writers in the
// same directory kept undoing each step, and which step failed of a function that has
// several (a temporary file's creation, flush or rename), so a caller that names the step
// ("rename: ...") can.
struct FsError {
  enum class Kind : std::uint8_t {
    System,      // the operating system's `errnum`
    NotRegular,  // a FIFO, socket or device where a regular file was wanted
    NoProgress,  // a write that took no byte; `errnum` is EIO for a caller that words it
    // Another writer in the same directory undid each step, as often as kContendedRounds:
    // `errnum` is EEXIST for a file it created again each time the way was cleared, ENOENT
    // for a directory it removed each time it was made.
    Contended,
  };
  // The steps of a temporary file (temporary_file.hpp); `Only` for a function of one step.
  enum class Step : std::uint8_t { Only, Create, Flush, Close, Rename, FlushDirectory };

  Kind kind = Kind::System;
  int errnum = 0;
  Step step = Step::Only;

  static FsError system(int errnum, Step step = Step::Only) { return {Kind::System, errnum, step}; }
  static FsError not_regular() { return {Kind::NotRegular, 0, Step::Only}; }
  static FsError no_progress() { return {Kind::NoProgress, EIO, Step::Only}; }
  static FsError contended(int errnum) { return {Kind::Contended, errnum, Step::Only}; }

  // "{strerror text} (os error {n})", "not a regular file", "failed to write whole buffer",
  // or, for Contended, "another writer created it again each time it was cleared: " or
  // "another writer removed it each time it was made: " before the system's text.
  std::string text() const;
  // An error with that text as its message.
  Error to_error() const { return Error(text()); }

  friend bool operator==(const FsError&, const FsError&) = default;
};

// How many times a name is cleared, or a directory made, again for other writers in the
// same directory before the step is given up as Contended. Each other writer of one file
// takes its name once (it then writes what it made), so a name is taken again at most as
// often as writers are at work there at once; a name taken more often than this has a
// writer that does so in a loop, not a neighbour doing the same job.
inline constexpr int kContendedRounds = 16;

template <class T>
using FsResult = std::expected<T, FsError>;

// The failure of the operating-system call that just set `errnum`.
inline std::unexpected<FsError> fs_failure(int errnum, FsError::Step step = FsError::Step::Only) {
  return std::unexpected(FsError::system(errnum, step));
}

// A step of writing a file through a temporary one, as a message about that file names
// it: "create a temporary file beside it", "flush it to disk", "close it", "move it into
// place", "flush its directory to disk"; empty for a failure of no step.
std::string_view step_name(FsError::Step step);

}  // namespace vesk
