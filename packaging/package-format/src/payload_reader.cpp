/*
 * Reads a payload, either one file or a directory tree, into memory as hashed blobs in walk order.
 * `read_payload` stats the path. A regular file becomes one entry with an empty relative path. A
 * directory is walked depth-first through `open_beneath`, and the regular files found are then
 * read and hashed on several threads. The walk stops at its first failure and records it as its
 * last item. Files before that item are still read, and the first read error in walk order is
 * returned, or else the walk's failure. A path that is neither a file nor a directory gives an
 * empty list.
 */
#include "package_format/payload_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "package_format/parallel_hash.hpp"
#include "support/beneath.hpp"
#include "support/error.hpp"
#include "support/file_io.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace vesk {
namespace {

PackError pack_error(PackError::Kind kind, std::string detail) {
  PackError e;
  e.kind = kind;
  e.detail = std::move(detail);
  return e;
}

PackError walk_error(const std::filesystem::path& path, int errnum) {
  return pack_error(
      PackError::Kind::PayloadWalk,
      fmt::format("IO error for operation on {}: {}", display_path(path), os_error_text(errnum)));
}

// "" and "a" give "a"; "a" and "b" give "a/b".
std::string join(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

// What the walk found, in walk order: a file to read, or the failure that ends the walk.
struct WalkItem {
  std::string relative_path;
  std::optional<PackError> failure;
};

struct DirEntry {
  std::string name;
  unsigned char type;
};

std::expected<std::vector<DirEntry>, int> list_directory(int root_fd, const std::string& rel) {
  UniqueFd fd(open_beneath(root_fd, rel, O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return std::unexpected(errno);
  // On success `closedir` closes the descriptor, so `UniqueFd` gives it up. On failure `UniqueFd`
  // still closes it.
  fd.release();
  std::vector<DirEntry> entries;
  // `readdir` returns null both at the end and on error, so errno is cleared before each call to
  // tell the two apart.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") entries.push_back({std::move(name), e->d_type});
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(err);
  return entries;
}

// `fstatat` does not follow a link. A symlink, or anything other than a directory or regular file,
// comes back as not a directory and not regular, and the walk skips it. A known `d_type`, such as
// `DT_LNK`, is returned unchanged.
unsigned char entry_type(int root_fd, const std::string& rel, unsigned char d_type) {
  if (d_type != DT_UNKNOWN) return d_type;
  struct stat st {};
  if (::fstatat(root_fd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISREG(st.st_mode)) return DT_REG;
  return DT_UNKNOWN;
}

// Depth-first walk of the directory below `root_fd`. Only the directory being listed
// is open at any time; every open goes through `open_beneath`.
std::vector<WalkItem> walk(int root_fd, const std::filesystem::path& start) {
  std::vector<WalkItem> items;
  struct Frame {
    std::string rel;
    std::vector<DirEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](const std::string& rel) -> bool {
    auto entries = list_directory(root_fd, rel);
    if (!entries) {
      // A failure at the root itself is reported under `start`, not under an empty path.
      items.push_back({rel, walk_error(rel.empty() ? start : start / rel, entries.error())});
      return false;
    }
    stack.push_back({rel, std::move(*entries)});
    return true;
  };
  if (!enter("")) return items;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    // Copied rather than referenced: `enter` may push onto `stack` and reallocate it, which would
    // leave a reference into `top` dangling.
    const DirEntry entry = top.entries[top.next++];
    std::string rel = join(top.rel, entry.name);
    unsigned char type = entry_type(root_fd, rel, entry.type);
    if (type == DT_DIR) {
      if (!enter(rel)) return items;
    } else if (type == DT_REG) {
      // A regular file whose path is not valid UTF-8 ends the walk with a failure item.
      if (!is_valid_utf8(rel)) {
        items.push_back({rel, pack_error(PackError::Kind::NonUtf8Path, rel)});
        return items;
      }
      // Entries other than directories and regular files add nothing.
      items.push_back({rel, std::nullopt});
    }
  }
  return items;
}

std::expected<Bytes, int> read_all(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  // The size is a hint: the file may shrink or grow while it is read.
  Bytes out(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  while (true) {
    std::uint8_t probe[4096];
    // Once the buffer is full, reads go to `probe` to catch growth. If stat said 10 and the file
    // now holds 14 bytes, the first read fills 10, the probe appends 4, and the next read returns
    // 0. A file that shrank hits 0 early, and `resize` trims the output.
    bool room = filled < out.size();
    ssize_t n = room ? ::read(fd, out.data() + filled, out.size() - filled)
                     : ::read(fd, probe, sizeof probe);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    if (!room) out.insert(out.end(), probe, probe + n);
    filled += static_cast<std::size_t>(n);
  }
  out.resize(filled);
  return out;
}

std::expected<HashedBlob, PackError> read_file_below(int root_fd, const std::string& rel) {
  // O_NONBLOCK: a file swapped for a FIFO after the walk must not hang the open.
  UniqueFd fd(open_beneath(root_fd, rel, O_RDONLY | O_NONBLOCK));
  // The error carries only the errno text, with no path.
  if (fd.get() < 0) return std::unexpected(pack_error(PackError::Kind::Io, os_error_text(errno)));
  auto bytes = read_all(fd.get());
  if (!bytes) return std::unexpected(pack_error(PackError::Kind::Io, os_error_text(bytes.error())));
  return HashedBlob::of(std::move(*bytes));
}

using ReadResult = std::optional<std::expected<HashedBlob, PackError>>;

// Reads and hashes the files on several threads; results keep the walk's order.
std::vector<ReadResult> read_in_parallel(int root_fd, const std::vector<WalkItem>& items,
                                         std::size_t count) {
  // Each slot is filled by its own index on some thread. Reading and hashing both happen there.
  std::vector<ReadResult> results(count);
  for_each_index_in_parallel(
      count, [&](std::size_t i) { results[i] = read_file_below(root_fd, items[i].relative_path); });
  return results;
}

std::expected<std::vector<PayloadFile>, PackError> read_single_file(
    const std::filesystem::path& path) {
  // The user named this file, so a link to it is followed.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(walk_error(path, errno));
  auto bytes = read_all(fd.get());
  if (!bytes) return std::unexpected(pack_error(PackError::Kind::Io, os_error_text(bytes.error())));
  std::vector<PayloadFile> files;
  // The empty relative path marks a single-file payload.
  files.push_back({"", HashedBlob::of(std::move(*bytes))});
  return files;
}

}  // namespace

std::expected<std::vector<PayloadFile>, PackError> read_payload(
    const std::filesystem::path& payload_dir) {
  struct stat st {};
  // `stat` follows a link, so a link at the top is judged by its target.
  if (::stat(payload_dir.c_str(), &st) != 0) return std::unexpected(walk_error(payload_dir, errno));
  if (S_ISREG(st.st_mode)) return read_single_file(payload_dir);
  // Anything else, such as a FIFO or device, gives an empty payload, not an error.
  if (!S_ISDIR(st.st_mode)) return std::vector<PayloadFile>{};
  // The start may itself be a link to a directory: it is followed, nothing below it is.
  UniqueFd root(::open(payload_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return std::unexpected(walk_error(payload_dir, errno));

  std::vector<WalkItem> items = walk(root.get(), payload_dir);
  std::size_t readable = items.size();
  // Only the last item can carry a failure, because the walk returns right after recording one.
  // That item is not read.
  if (!items.empty() && items.back().failure) --readable;
  std::vector<ReadResult> contents = read_in_parallel(root.get(), items, readable);

  std::vector<PayloadFile> files;
  files.reserve(readable);
  for (std::size_t i = 0; i < readable; ++i) {
    // Every slot holds a value, since each index ran. The first failed read in walk order is
    // returned, even if later files read fine.
    if (!*contents[i]) return std::unexpected(contents[i]->error());
    files.push_back({std::move(items[i].relative_path), std::move(**contents[i])});
  }
  // The walk's own failure is reported only after every file before it was read without error.
  if (readable < items.size()) return std::unexpected(*items.back().failure);
  return files;
}

}  // namespace vesk
