/*
 * Collects the path, relative to a bundle directory, of every entry below it that is not a
 * directory, and puts each one into a set the caller owns. walk_payload opens the root and hands
 * the descriptor to walk. walk turns it into a directory stream, reads the entries and opens each
 * subdirectory with openat relative to its parent, never through a link, then recurses. When
 * readdir does not report an entry's type, fstatat decides it. Stored paths use '/' separators and
 * lossy UTF-8. Nesting deeper than kMaxDepth ends the walk with an error.
 */
#include "runtime_bundle/verify/payload_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>

#include <fmt/format.h>

#include "support/core/quote.hpp"
#include "support/core/utf8.hpp"
#include "support/fs/path_parts.hpp"
#include "support/fs/target_parts.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {
namespace {

using Failure = std::unexpected<BundleError>;

// Owns a DIR* and closes it on destruction. closedir also closes the descriptor the stream was
// made from, which is why walk releases its UniqueFd once the stream exists. Copying is deleted so
// that the stream is closed only once.
class DirStream {
 public:
  explicit DirStream(DIR* dir) : dir_(dir) {}
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// d_type can be DT_UNKNOWN on file systems that do not fill it in. Only these seven types are
// taken from readdir; any other value sends is_directory_entry to fstatat.
bool reported_type_is_known(unsigned char type) {
  switch (type) {
    case DT_FIFO:
    case DT_CHR:
    case DT_DIR:
    case DT_BLK:
    case DT_REG:
    case DT_LNK:
    case DT_SOCK:
      return true;
    default:
      return false;
  }
}

// A link counts as a non-directory both when readdir reports DT_LNK and when fstatat with
// AT_SYMLINK_NOFOLLOW looks at the link itself. So a link to a directory is recorded as a file and
// never walked.
std::expected<bool, BundleError> is_directory_entry(int dir_fd, const dirent& entry) {
  if (reported_type_is_known(entry.d_type)) return entry.d_type == DT_DIR;
  struct stat st {};
  if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Failure(BundleError::os(errno));
  }
  return S_ISDIR(st.st_mode);
}

// Builds the text stored in found. Invalid UTF-8 is replaced by lossy_utf8, then every backslash
// becomes '/', so a name "a\b" is recorded as "a/b".
std::string found_text(const std::string& relative) {
  std::string text = lossy_utf8(relative);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// How deep directories may nest below the bundle directory. Real bundles are a few
// levels deep; the bound keeps a hostile tree from exhausting the stack and the
// descriptors, one of each per level.
constexpr std::size_t kMaxDepth = 256;

// Names only the first component of the too-deep path, so for "a/b/c/…" the message shows "a".
std::unexpected<BundleError> too_deep(const std::string& relative) {
  std::string top(path_components(relative).front());
  return Failure(
      BundleError::io(fmt::format("payload directories nested deeper than {} levels in {}",
                                  kMaxDepth, shown_value(found_text(top)))));
}

// Walks the directory open at `fd` (taken over), whose path below the root is `prefix`
// and which lies `depth` levels below the root.
std::expected<void, BundleError> walk(UniqueFd fd, const std::string& prefix, std::size_t depth,
                                      std::set<std::string>& found) {
  // If fdopendir fails, fd still owns the descriptor and closes it on return.
  DirStream stream(::fdopendir(fd.get()));
  if (stream.get() == nullptr) return Failure(BundleError::os(errno));
  // From here the stream owns the descriptor. Releasing it stops UniqueFd from closing it a second
  // time, and dir_fd stays valid until the stream is destroyed.
  int dir_fd = fd.release();
  while (true) {
    // readdir returns null both at the end of the directory and on error. Only a nonzero errno,
    // reset here, tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) return Failure(BundleError::os(errno));
      return {};
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string relative = join_target(prefix, std::string(name));
    auto directory = is_directory_entry(dir_fd, *entry);
    if (!directory) return Failure(directory.error());
    // Every kind of non-directory is recorded: regular files, links, FIFOs, sockets and devices.
    if (!*directory) {
      found.insert(found_text(relative));
      continue;
    }
    // The check comes before the open. A directory walked at depth kMaxDepth may still hold files,
    // but any subdirectory inside it fails the walk.
    if (depth == kMaxDepth) return too_deep(relative);
    // O_NOFOLLOW makes the open fail if the entry was swapped for a link after it was classified,
    // so the walk cannot leave the tree.
    UniqueFd child(
        ::openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) return Failure(BundleError::os(errno));
    // The first error from any level ends the whole walk. found keeps the paths already added.
    if (auto r = walk(std::move(child), relative, depth + 1, found); !r) return r;
  }
}

}  // namespace

std::expected<void, BundleError> walk_payload(const std::string& dir,
                                              std::set<std::string>& found) {
  // Unlike the openat calls for children, the root is opened following links, so the bundle
  // directory itself may be reached through one.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Failure(BundleError::os(errno));
  return walk(std::move(fd), "", 0, found);
}

}  // namespace vesk
