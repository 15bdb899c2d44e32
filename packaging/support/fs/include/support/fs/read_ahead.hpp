#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/core/bytes.hpp"
#include "support/core/error.hpp"

namespace vesk {

// Reads files on a helper thread a few pieces ahead of the caller, so that reading, and
// whatever `inspect` does with each piece there, overlaps with the caller's own use of
// the pieces. One file at a time; the pieces are reused from file to file.
class ReadAhead {
 public:
  ReadAhead(std::size_t piece_size, std::size_t pieces);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Reads `fd` to its end as `read_in_pieces` does: each piece goes to `inspect` on the
  // helper thread, then, in order, to `consume` on the calling thread. Returns the number
  // of bytes consumed, the first failure of `consume` (reading then stops), or the
  // operating system's read error once the pieces read before it are consumed.
  Result<std::uint64_t> read(int fd, const std::function<void(ByteView)>& inspect,
                             const std::function<Result<void>(ByteView)>& consume);

 private:
  struct Piece {
    Bytes bytes;
    std::size_t length = 0;
  };

  static std::vector<Piece> make_pieces(std::size_t piece_size, std::size_t pieces);
  void run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<Piece> pieces_;
  std::size_t first_ = 0;   // the oldest piece read and not yet consumed
  std::size_t filled_ = 0;  // pieces read and not yet consumed
  // The file being read; `reading_` stays true until the helper is done with it.
  int fd_ = -1;
  const std::function<void(ByteView)>* inspect_ = nullptr;
  bool reading_ = false;
  bool cancelled_ = false;
  int read_error_ = 0;
  std::jthread helper_;  // last: starts when the rest exists, stops before it goes
};

}  // namespace vesk
