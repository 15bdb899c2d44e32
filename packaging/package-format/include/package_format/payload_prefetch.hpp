#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "package_format/digest.hpp"
#include "package_format/payload_read_back.hpp"
#include "support/core/bytes.hpp"
#include "support/core/error.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// Small payload files read back and checked on worker threads ahead of the writer, in the
// order the writer takes them, so that opening, reading and hashing each one again costs
// the writer nothing but the bytes. At most a fixed window of files is held at a time;
// each is checked as `PayloadReadBack::copy` checks it, with the same failures.
class PayloadPrefetch {
 public:
  struct Wanted {
    const PayloadSource* source;  // below the payload directory, at most kMaxSize bytes
    Digest digest;
  };
  static constexpr std::uint64_t kMaxSize = 64 << 10;

  PayloadPrefetch(std::filesystem::path payload_dir, std::vector<Wanted> order);
  PayloadPrefetch(const PayloadPrefetch&) = delete;
  PayloadPrefetch& operator=(const PayloadPrefetch&) = delete;
  ~PayloadPrefetch();

  // Whether `source` is the next file in the order.
  bool is_next(const PayloadSource& source) const;
  // The next file's bytes, checked; valid until the next call.
  Result<ByteView> next();

 private:
  struct Slot {
    Bytes bytes;
    std::optional<Error> failure;
    bool ready = false;
  };

  void work();
  void read_one(const Wanted& wanted, Slot& slot) const;

  std::filesystem::path payload_dir_;
  UniqueFd root_;
  std::vector<Wanted> order_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a slot was filled
  std::condition_variable room_;   // a slot was handed back
  std::size_t claimed_ = 0;        // files handed to workers so far
  std::size_t taken_ = 0;          // files handed to the writer so far
  std::size_t idle_ = 0;           // workers waiting for room
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

}  // namespace vesk
