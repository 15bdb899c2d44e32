#include "registry_types/atomic_index_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace vesk {
namespace {

// A target path split into the directory that holds it and its final component.
struct TargetParts {
  std::string parent;               // empty for a bare name
  std::optional<std::string> name;  // none when the path ends in ".." or is a root
};

// Trailing slashes and "." components do not name anything of their own.
std::string_view strip_trailing(std::string_view path) {
  while (path.size() > 1) {
    if (path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  return path;
}

TargetParts split_target(const std::filesystem::path& target) {
  std::string_view path = strip_trailing(target.native());
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string_view parent =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view stripped = strip_trailing(parent);
    parent = stripped.empty() ? path.substr(0, 1) : stripped;  // a file just below the root
  }
  TargetParts parts{std::string(parent), std::nullopt};
  if (!last.empty() && last != "." && last != "..") parts.name = std::string(last);
  return parts;
}

std::filesystem::path join(const std::string& parent, const std::string& name) {
  if (parent.empty()) return name;
  if (parent.back() == '/') return parent + name;
  return parent + "/" + name;
}

struct TempFile {
  std::filesystem::path path;
  int fd;
};

Result<TempFile> create_temp_file(const std::filesystem::path& target,
                                  AtomicWriteCounter& counter) {
  for (int attempt = 0; attempt < kAtomicWriteAttempts; ++attempt) {
    auto path = atomic_temp_path(target, ::getpid(), counter.take());
    // O_EXCL also refuses a symbolic link planted at the name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile{std::move(path), fd};
    if (errno != EEXIST) return fail(os_error(errno));
  }
  return fail("could not allocate a unique atomic-write temporary file");
}

Result<void> write_all(int fd, ByteView content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    content = content.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  return {};
}

Result<void> write_and_sync(int fd, ByteView content) {
  if (auto r = write_all(fd, content); !r) return r;
  return sync(fd);
}

Result<void> sync_directory(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return fail("expected a directory");
  return sync(fd.get());
}

}  // namespace

AtomicWriteCounter& process_atomic_write_counter() {
  static AtomicWriteCounter counter;
  return counter;
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target, pid_t pid,
                                       std::uint64_t n) {
  auto parts = split_target(target);
  std::string name = parts.name ? lossy_utf8(*parts.name) : std::string("file");
  return join(parts.parent, fmt::format(".{}.{}.{}.tmp", name, pid, n));
}

Result<void> write_index_atomically(const std::filesystem::path& target, ByteView content) {
  return write_index_atomically(target, content, process_atomic_write_counter());
}

Result<void> write_index_atomically(const std::filesystem::path& target, ByteView content,
                                    AtomicWriteCounter& counter) {
  auto temp = create_temp_file(target, counter);
  if (!temp) return fail(std::move(temp.error()));
  UniqueFd fd(temp->fd);
  if (auto r = write_and_sync(fd.get(), content); !r) {
    fd.reset();
    ::unlink(temp->path.c_str());
    return r;
  }
  fd.reset();  // errors of closing are of no use here: the data was flushed before
  if (::rename(temp->path.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp->path.c_str());
    return fail(os_error(err));
  }
  std::string parent = split_target(target).parent;
  return sync_directory(parent.empty() ? std::string(".") : parent);
}

}  // namespace vesk
