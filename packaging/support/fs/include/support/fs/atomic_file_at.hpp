#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/fs/live_temporaries.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// Names the temporary file of one attempt; each caller keeps its own naming rule.
using TempNamer = std::function<std::filesystem::path()>;

// An atomic replace within a directory the caller holds open, for stores that reach
// their files through the descriptor of a directory opened without following links. The
// temporary file and the target are names in that directory, and the target's name may be
// chosen only once the content is written (a store that names a file by its hash). Each
// failure says which step failed, so the caller can name it.
class AtomicFileAt {
 public:
  enum class Step { Create, Flush, Close, Rename, FlushDirectory };
  struct Failure {
    Step step;
    int errnum;  // EEXIST for Create when every name tried was taken
  };
  template <class T>
  using Outcome = std::expected<T, Failure>;

  // Creates the temporary file in `dir_fd` (which must outlive this object) under up to
  // `attempts` names from `namer`, exclusively and without following a link. Until it is
  // renamed or removed, a stop signal removes it (live_temporaries.hpp).
  static Outcome<AtomicFileAt> create(int dir_fd, const TempNamer& namer, int attempts,
                                      mode_t mode = 0666);

  AtomicFileAt(AtomicFileAt&& other) noexcept;
  AtomicFileAt& operator=(AtomicFileAt&&) = delete;
  AtomicFileAt(const AtomicFileAt&) = delete;
  AtomicFileAt& operator=(const AtomicFileAt&) = delete;
  ~AtomicFileAt();  // removes the temporary file unless committed

  // The temporary file, open for writing until sealed.
  int fd() const { return fd_.get(); }
  const std::string& temp_name() const { return temp_; }

  // Flushes the data to stable storage and closes the file; what is left is the rename.
  Outcome<void> seal();

  // Seals the file if that is not done yet, renames it to `name` in the directory and
  // flushes the directory. The temporary file is removed when the rename fails.
  Outcome<void> commit(std::string_view name);

 private:
  AtomicFileAt(int dir_fd, std::string temp, LiveTemporary made)
      : dir_fd_(dir_fd), temp_(std::move(temp)), fd_(std::move(made.fd)), slot_(made.slot) {}
  void remove();
  std::unexpected<Failure> discard(Step step, int errnum);

  int dir_fd_;
  std::string temp_;  // empty once renamed or removed
  UniqueFd fd_;       // closed once sealed
  int slot_;          // in the table of live temporaries until renamed or removed
};

// The step's name as a message states it: "create temporary file", "flush", "close",
// "rename", "flush directory".
std::string_view step_name(AtomicFileAt::Step step);

}  // namespace vesk
