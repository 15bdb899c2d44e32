#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

// An open file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Path join of the platform: a second part that begins with "/" replaces the first;
// otherwise one "/" goes between them unless the first is empty or already ends with one.
std::string join_path(std::string_view base, std::string_view part);

// Creates `path` and every missing ancestor with mode 0777 less the umask; directories
// that already exist are fine. The error is the errno of the failing step.
std::expected<void, int> create_dir_all(const std::string& path);

// Creates the directories of `relative` ("a/b/c") below the directory `root_fd`, each with
// mode 0777 less the umask, never following a link on the way (a link there fails with
// ELOOP). Returns the last directory, open; `root_fd` itself for an empty path.
std::expected<UniqueFd, int> make_dirs_beneath(int root_fd, std::string_view relative);

// The parent of `path`: the path without its last component (trailing "/" and "."
// components ignored); empty for a bare name.
std::string parent_path(std::string_view path);

// The last normal component of `path`, ignoring a trailing "/" or "/."; none for a path
// that ends in "..", for "." and for a root.
std::optional<std::string> file_name(std::string_view path);

}  // namespace vesk
