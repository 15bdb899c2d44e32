#pragma once

#include <sys/types.h>

#include <string>

#include "support/fs/fresh_file_at.hpp"
#include "support/fs/fs_error.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// A file a command has made in place (not through a temporary name) and not yet handed
// over: a copy, an unpacked body, a manifest being written. A failure anywhere between
// the making and the handing over, an exception included, must not leave it behind, empty
// or written in part, where a reader would take it for the real one.
//
// Who owns the file: the PendingFile, from its creation until `keep`. Until then it goes
// with its owner on every road out of the scope that holds it: the name is removed while
// it is still this file (remove_own_file_at), so another writer's file that took the name
// meanwhile is left alone. The directory stays the caller's, whose descriptor must outlive
// the PendingFile.
//
// Why a stop signal does not leave it behind either: until it is kept it is in the
// process's table of live files, as a temporary file is (temporary_file.hpp tells how the
// handler of SIGINT, SIGTERM and SIGHUP removes them, only while the name is still the file
// made). Keeping it takes it out; once a stop has begun, the keeping thread waits for the
// process to end, so nothing more is written or said after the stop.
class PendingFile {
 public:
  // Makes `name` in the directory `dir_fd` as create_fresh_file_at does, with the same
  // errors. The name is held before the file is made, so no shortage comes between them.
  static FsResult<PendingFile> create_at(int dir_fd, std::string name, mode_t mode = 0666,
                                         ReplacedMode replaced = ReplacedMode::Keep);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();  // removes the file unless kept

  // The file, open for writing.
  int fd() const { return fd_.get(); }

  // Hands the file over: it stays, and its descriptor is the caller's.
  UniqueFd keep();

 private:
  PendingFile(int dir_fd, std::string name, UniqueFd fd, int slot)
      : dir_fd_(dir_fd), name_(std::move(name)), fd_(std::move(fd)), slot_(slot) {}

  int dir_fd_;
  std::string name_;
  UniqueFd fd_;  // closed once kept
  int slot_;     // in the table of live files until kept or removed
  bool kept_ = false;
};

}  // namespace vesk
