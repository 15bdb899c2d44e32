#include "package_format/payload/payload_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "package_format/payload/payload_open.hpp"
#include "support/core/error.hpp"
#include "support/core/io_block.hpp"
#include "support/core/quote.hpp"
#include "support/core/utf8.hpp"
#include "support/fs/beneath.hpp"
#include "support/fs/file_io.hpp"
#include "support/fs/fs_error.hpp"
#include "support/fs/list_directory.hpp"
#include "support/fs/unique_fd.hpp"
#include "support/threads/worker_pool.hpp"

namespace vesk {
namespace {

PackError pack_error(PackError::Kind kind, std::string detail) {
  PackError e;
  e.kind = kind;
  e.detail = std::move(detail);
  return e;
}

// The path may name a directory inside the payload, whose names are not the user's own.
PackError walk_error(const std::filesystem::path& path, int errnum) {
  return pack_error(PackError::Kind::PayloadWalk,
                    fmt::format("IO error for operation on {}: {}", shown_value(display_path(path)),
                                os_error_text(errnum)));
}

std::string join(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

// What the walk found, in walk order: a file to read, or the failure that ends the walk.
struct WalkItem {
  std::string relative_path;
  std::optional<PackError> failure;
};

// A listing that finds no memory for its names fails on that directory, as a listing
// the system refuses does.
FsResult<std::vector<DirEntry>> list_below(int root_fd, const std::string& rel) {
  auto dir = open_beneath(root_fd, rel, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(dir.error());
  try {
    return list_directory(std::move(*dir));
  } catch (const std::bad_alloc&) {
    return fs_failure(ENOMEM);
  }
}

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
    auto entries = list_below(root_fd, rel);
    if (!entries) {
      items.push_back({rel, walk_error(rel.empty() ? start : start / rel, entries.error().errnum)});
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
    const DirEntry entry = top.entries[top.next++];
    std::string rel = join(top.rel, entry.name);
    unsigned char type = entry_type(root_fd, rel, entry.type);
    if (type == DT_DIR) {
      if (!enter(rel)) return items;
    } else if (type == DT_REG) {
      if (!is_valid_utf8(rel)) {
        items.push_back({rel, pack_error(PackError::Kind::NonUtf8Path, rel)});
        return items;
      }
      items.push_back({rel, std::nullopt});
    }
  }
  return items;
}

// A failure of `step` ("open", "read") on the payload file at `path`, which it names.
PackError io_error(std::string_view step, const std::filesystem::path& path,
                   std::string_view cause) {
  return pack_error(PackError::Kind::Io, fmt::format("{} payload file {}: {}", step,
                                                     shown_value(display_path(path)), cause));
}

PackError io_error(std::string_view step, const std::filesystem::path& path, int errnum) {
  return io_error(step, path, os_error_text(errnum));
}

// A file the walk found regular that another took the place of (a FIFO, a device) before
// it was opened.
PackError not_regular(const std::filesystem::path& path) {
  return io_error("read", path, FsError::not_regular().text());
}

// How far a file that the file system reports as empty is read. Such a file of /proc or
// /sys is made by the kernel as it is read: those meant to be read whole hold a few pages
// (a sysfs attribute one at most), the largest of them, /proc/kallsyms, some megabytes (5.4
// MB on a distribution kernel); others are windows on memory that read on for hundreds of
// gigabytes (/proc/self/pagemap). This bound packs the first kind and refuses the second
// after a fraction of a second's reading.
constexpr std::uint64_t kReportedEmptyLimit = std::uint64_t{64} << 20;

// The most bytes read of a file that fstat described as `st`: no limit for one that reports
// a size (one that grows meanwhile is found changed when the package is written), and
// kReportedEmptyLimit for one that reports none.
std::uint64_t read_limit(const struct stat& st) {
  return st.st_size == 0 ? kReportedEmptyLimit : std::numeric_limits<std::uint64_t>::max();
}

// The failure of a file that reported no size and read on past kReportedEmptyLimit.
std::expected<void, PackError> check_read_limit(std::uint64_t read, const struct stat& st,
                                                const std::filesystem::path& path) {
  if (read <= read_limit(st)) return {};
  return std::unexpected(pack_error(
      PackError::Kind::Io,
      fmt::format("payload file {} reads past {} bytes, yet the size the file system reports "
                  "for it is 0 bytes: pack reads no further into such a file",
                  shown_value(display_path(path)), kReportedEmptyLimit)));
}

// Reads one open payload file, named `path` in messages, into what the walk's caller keeps
// of it (all but its relative path).
template <class File>
using FileRead =
    std::function<std::expected<File, PackError>(int fd, const std::filesystem::path& path)>;

// A shortage of memory for the file's bytes or buffer is a failure to read that file.
template <class File>
std::expected<File, PackError> read_file_below(int root_fd, const std::filesystem::path& start,
                                               const std::string& rel, const FileRead<File>& read) {
  const std::filesystem::path path = start / rel;
  try {
    UniqueFd fd(open_payload_file(root_fd, rel));
    if (fd.get() < 0) return std::unexpected(io_error("open", path, errno));
    auto file = read(fd.get(), path);
    if (file) file->relative_path = rel;
    return file;
  } catch (const std::bad_alloc&) {
    return std::unexpected(io_error("read", path, ENOMEM));
  }
}

// Reads the files on several threads; results keep the walk's order.
template <class File>
std::vector<std::optional<std::expected<File, PackError>>> read_in_parallel(
    int root_fd, const std::filesystem::path& start, const std::vector<WalkItem>& items,
    std::size_t count, const FileRead<File>& read) {
  std::vector<std::optional<std::expected<File, PackError>>> results(count);
  parallel_for(count, [&](std::size_t i) {
    results[i] = read_file_below(root_fd, start, items[i].relative_path, read);
  });
  return results;
}

// Walks the payload and reads every regular file with `read`; the first failure in walk
// order wins. Only a directory is a payload: a file named in its place, a FIFO or a device
// fails the walk's start with ENOTDIR, never packs as a file under an empty path or as
// nothing.
template <class File>
std::expected<std::vector<File>, PackError> gather_payload(const std::filesystem::path& payload_dir,
                                                           const FileRead<File>& read) {
  UniqueFd root(open_payload_dir(payload_dir));
  if (root.get() < 0) return std::unexpected(walk_error(payload_dir, errno));

  std::vector<WalkItem> items = walk(root.get(), payload_dir);
  std::size_t readable = items.size();
  if (!items.empty() && items.back().failure) --readable;
  auto contents = read_in_parallel(root.get(), payload_dir, items, readable, read);

  std::vector<File> files;
  files.reserve(readable);
  for (std::size_t i = 0; i < readable; ++i) {
    if (!*contents[i]) return std::unexpected(contents[i]->error());
    files.push_back(std::move(**contents[i]));
  }
  if (readable < items.size()) return std::unexpected(*items.back().failure);
  return files;
}

std::expected<Bytes, PackError> read_all(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(io_error("read", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(path));
  // The size is a hint: the file may shrink or grow while it is read.
  Bytes out(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  while (filled <= read_limit(st)) {
    std::uint8_t probe[4096];
    bool room = filled < out.size();
    ssize_t n = room ? ::read(fd, out.data() + filled, out.size() - filled)
                     : ::read(fd, probe, sizeof probe);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error("read", path, errno));
    }
    if (n == 0) break;
    if (!room) {
      out.insert(out.end(), probe, probe + n);
      // The file goes on past the size it reported (a kernel file): room for a block more.
      out.resize(out.size() + kIoBlock);
    }
    filled += static_cast<std::size_t>(n);
  }
  if (auto within = check_read_limit(filled, st, path); !within) {
    return std::unexpected(within.error());
  }
  out.resize(filled);
  return out;
}

std::expected<PayloadFile, PackError> read_whole(int fd, const std::filesystem::path& path) {
  auto bytes = read_all(fd, path);
  if (!bytes) return std::unexpected(bytes.error());
  return PayloadFile{{}, HashedBlob::of(std::move(*bytes))};
}

// Through a buffer that each thread keeps for the next file.
std::expected<ScannedFile, PackError> hash_through(int fd, const std::filesystem::path& path) {
  thread_local Bytes buffer(kIoBlock);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(io_error("read", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(path));
  Hasher hasher;
  std::uint64_t first = 0;
  if (static_cast<std::uint64_t>(st.st_size) < buffer.size()) {
    // A small file comes in one read, short of the buffer; a regular file reads short only
    // at its end, so no second read is needed to find it.
    ssize_t n;
    do {
      n = ::read(fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(io_error("read", path, errno));
    first = static_cast<std::uint64_t>(n);
    hasher.update(ByteView(buffer).first(static_cast<std::size_t>(n)));
    if (first == static_cast<std::uint64_t>(st.st_size) && first < buffer.size()) {
      return ScannedFile{{}, hasher.finish(), first, st.st_dev, st.st_ino};
    }
  }
  auto size = read_in_pieces(fd, buffer, read_limit(st) - first,
                             [&](ByteView piece) { hasher.update(piece); });
  if (!size) return std::unexpected(io_error("read", path, size.error().text()));
  if (auto within = check_read_limit(first + *size, st, path); !within) {
    return std::unexpected(within.error());
  }
  return ScannedFile{{}, hasher.finish(), first + *size, st.st_dev, st.st_ino};
}

}  // namespace

std::expected<std::vector<PayloadFile>, PackError> read_payload(
    const std::filesystem::path& payload_dir) {
  return gather_payload<PayloadFile>(payload_dir, read_whole);
}

std::expected<std::vector<ScannedFile>, PackError> scan_payload(
    const std::filesystem::path& payload_dir) {
  return gather_payload<ScannedFile>(payload_dir, hash_through);
}

}  // namespace vesk
