#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "pass_workers.hpp"
#include "support/core/bytes.hpp"
#include "support/crypto/blake3_tree.hpp"

namespace vesk {

// BLAKE3 of a whole file, from the blocks a pass over it reads anyway: whoever reads a
// block first hands it over, and it is hashed once. The blocks nobody needed are read at
// the end. Blocks are those of the pass, when they are large enough to be subtrees of the
// BLAKE3 tree (1 KiB or more); with smaller ones, everything is read at the end.
class FileTree {
 public:
  FileTree(std::uint64_t size, std::size_t pass_block);

  // Hashes block `index` of the pass, `bytes` being all of it (the file's rest, for the
  // last); a block already hashed, or bytes of another length, are passed over.
  void add(std::uint64_t index, ByteView bytes);

  // How the end fails: a read's errno, or 0 where the file held fewer bytes than it had.
  struct Failure {
    int error = 0;
  };

  // Reads and hashes every block not handed over, on the workers, and gives the digest.
  std::expected<Blake3Hash, Failure> finish(int fd, PassWorkers& workers);

 private:
  // Claims block `index` for hashing; false when someone has.
  bool claim(std::uint64_t index);

  bool from_pass_;  // the pass's blocks are the tree's
  Blake3Tree tree_;
  std::unique_ptr<std::atomic<bool>[]> claimed_;
};

}  // namespace vesk
