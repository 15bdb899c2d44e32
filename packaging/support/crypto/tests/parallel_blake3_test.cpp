/*
 * Tests blake3_of_range_parallel. Across sizes at chunk and block edges, several block sizes and
 * worker limits, it must match both b3sum and the one-thread blake3_of. A range inside a file must
 * hash as those bytes alone. Short reads, a bad descriptor and a stop must come back as error
 * values with a kind and an errno. The fixture writes data to a scratch file named by its size.
 */
#include "support/crypto/parallel_blake3.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "patterned_bytes.hpp"
#include "support/core/hex.hpp"
#include "support/fs/unique_fd.hpp"
#include "testing/b3sum.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

class ParallelBlake3 : public ::testing::Test {
 protected:
  std::filesystem::path file_of(const Bytes& data) {
    auto path = dir_ / std::to_string(data.size());
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_EQ(::write(fd.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
    return path;
  }

  testing::ScratchDir dir_;
};

TEST_F(ParallelBlake3, AgreesWithB3sumAndTheOneThreadHasherAcrossEdges) {
  // Sizes at the edges of a chunk, of a block (in the small block sizes below) and of
  // the default block, each hashed in several block sizes and on fewer workers.
  constexpr std::size_t kBlock = 4096;
  const std::size_t sizes[] = {
      0,
      1,
      1023,
      1024,
      1025,
      2047,
      2048,
      4096 + 1,
      kBlock - 1,
      kBlock,
      kBlock + 1,
      2 * kBlock,
      3 * kBlock + 17,
      7 * kBlock + kBlock / 2,
      (64u << 20) + 5,
  };
  // max_workers 1 leaves the caller as the only worker, so no helper thread starts; the empty
  // options use the default block size.
  const RangeHashOptions cuts[] = {
      {.block_size = 1024},
      {.block_size = kBlock},
      {.block_size = 65536},
      {},
      {.block_size = 1024, .max_workers = 1},
      {.block_size = kBlock, .max_workers = 3},
  };
  for (std::size_t size : sizes) {
    const Bytes data = patterned_bytes(size);
    const auto path = file_of(data);
    const std::string expected = testing::b3sum(path);
    // Checks that the two reference hashers agree first, so a mismatch below lies in the parallel
    // path.
    ASSERT_EQ(expected, encode_hex(blake3_of(data))) << size;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    for (const RangeHashOptions& cut : cuts) {
      auto hash = blake3_of_range_parallel(fd.get(), 0, size, {}, cut);
      ASSERT_TRUE(hash.has_value()) << size << " in blocks of " << cut.block_size;
      EXPECT_EQ(encode_hex(*hash), expected)
          << size << " in blocks of " << cut.block_size << " on " << cut.max_workers;
    }
  }
}

TEST_F(ParallelBlake3, HashesARangeInsideTheFileAsThoseBytesAlone) {
  const Bytes data = patterned_bytes(50000);
  UniqueFd fd(::open(file_of(data).c_str(), O_RDONLY | O_CLOEXEC));
  // With 4096-byte blocks the 40000 bytes are 9 full blocks and a last one of 3136, read from file
  // offset 37864.
  auto hash = blake3_of_range_parallel(fd.get(), 1000, 40000, {}, {.block_size = 4096});
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(*hash, blake3_of(ByteView(data).subspan(1000, 40000)));
}

TEST_F(ParallelBlake3, FailuresAreValues) {
  const Bytes data = patterned_bytes(20000);
  UniqueFd fd(::open(file_of(data).c_str(), O_RDONLY | O_CLOEXEC));
  struct Case {
    const char* what;
    int fd;
    std::uint64_t size;
    bool stop;
    RangeHashError::Kind kind;
    int err;
  };
  // Past the end: 20 blocks of 1024, and the last, 545 bytes at 19456, finds only 544. One short
  // block: the single 30000-byte block at 64 KiB finds only 20000.
  const Case cases[] = {
      {"range past the end", fd.get(), 20001, false, RangeHashError::Kind::Short, 0},
      {"one short block", fd.get(), 30000, false, RangeHashError::Kind::Short, 0},
      {"closed descriptor", -1, 20000, false, RangeHashError::Kind::Io, EBADF},
      {"stopped", fd.get(), 20000, true, RangeHashError::Kind::Stopped, 0},
  };
  for (const auto& c : cases) {
    std::stop_source stop;
    // A stop requested before the call fails the first claim with Stopped, before any read.
    if (c.stop) stop.request_stop();
    const std::uint64_t block = c.size > 25000 ? (64u << 10) : 1024;
    auto hash = blake3_of_range_parallel(c.fd, 0, c.size, stop.get_token(), {.block_size = block});
    ASSERT_FALSE(hash.has_value()) << c.what;
    EXPECT_EQ(hash.error().kind, c.kind) << c.what;
    EXPECT_EQ(hash.error().err, c.err) << c.what;
  }
}

}  // namespace
}  // namespace vesk
