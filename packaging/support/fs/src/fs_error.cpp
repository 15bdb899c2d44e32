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
      return "create temporary file";
    case FsError::Step::Flush:
      return "flush";
    case FsError::Step::Close:
      return "close";
    case FsError::Step::Rename:
      return "rename";
    case FsError::Step::FlushDirectory:
      return "flush directory";
  }
  return {};
}

}  // namespace vesk
