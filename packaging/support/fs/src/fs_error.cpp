/*
 * Turns filesystem errors, and the failed step of an atomic write, into text.
 */
#include "support/fs/fs_error.hpp"

namespace vesk {

std::string FsError::text() const {
  switch (kind) {
    case Kind::System:
      return os_error_text(errnum);
    case Kind::NotRegular:
      return "not a regular file";
    case Kind::NoProgress:
      return "failed to write whole buffer";
    case Kind::Contended:
      // With ENOENT the file kept disappearing; with any other errnum, such as the EEXIST from
      // create_fresh_file_at, it kept reappearing.
      return (errnum == ENOENT ? "another writer removed it each time it was made: "
                               : "another writer created it again each time it was cleared: ") +
             os_error_text(errnum);
  }
  return {};
}

std::string_view step_name(FsError::Step step) {
  switch (step) {
    case FsError::Step::Only:
      return {};
    case FsError::Step::Create:
      return "create a temporary file beside it";
    case FsError::Step::Flush:
      return "flush it to disk";
    case FsError::Step::Close:
      return "close it";
    case FsError::Step::Rename:
      return "move it into place";
    case FsError::Step::FlushDirectory:
      return "flush its directory to disk";
  }
  // Reached only for a value outside the enumerators.
  return {};
}

}  // namespace vesk
