#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "runtime_bundle/bundle/bundle_error.hpp"
#include "runtime_bundle/bundle/bundle_hashes.hpp"
#include "support/fs/fresh_file_at.hpp"
#include "support/fs/pending_file.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// Copies the regular file at `source` (links followed) to the file `name` in the
// directory `dir_fd`, created anew with the source's permission bits, no further than the
// size the source had when it was opened, and gives the hash of the bytes written, taken in
// the same read. A source that does not hold that many bytes, or holds more, is refused,
// naming it and the cause; so is one whose size, modification time or change time moved
// while it was copied ("the source ... changed while it was copied"), for its bytes may have
// changed under the copy. A copy that fails is removed, whatever ends it (a shortage of
// memory included), so a file of an earlier bundle that it replaced is never left empty or
// in part. A source that is not a regular file is refused before it is opened; a
// destination that is a link is never followed, one that is a FIFO, socket or device is
// refused (see open_destination), and one that is the source itself is refused before
// anything is removed.
std::expected<FileHash, BundleError> copy_file(const std::string& source, int dir_fd,
                                               const std::string& name);

// Creates the file `name` in the directory `dir_fd` for writing, with `mode`, owned until it
// is kept (see PendingFile): a regular file in its place is replaced, so that a hard link
// there to a file elsewhere is never written through, and the new file's bits are as
// `replaced` says; a link there is never followed, and a FIFO, socket or device is
// refused rather than written to or waited on. Another writer that makes the file again
// each time it is cleared is named as the cause, with `name`.
std::expected<PendingFile, BundleError> open_destination(int dir_fd, const std::string& name,
                                                         mode_t mode, ReplacedMode replaced);

// A failure to make `path` in the output directory. Nothing guards the directory against
// other writers, so where they undid each step (Contended), the message says so and names
// the path; any other failure is the system's error.
BundleError output_error(const FsError& error, std::string_view path);

}  // namespace vesk
