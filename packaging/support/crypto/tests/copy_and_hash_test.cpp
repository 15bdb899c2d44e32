#include "support/crypto/copy_and_hash.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "patterned_bytes.hpp"
#include "support/core/hex.hpp"
#include "support/core/io_block.hpp"
#include "support/fs/unique_fd.hpp"
#include "testing/b3sum.hpp"
#include "testing/file_text.hpp"
#include "testing/in_place_rewriter.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

class CopyAndHash : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = std::string(as_text(patterned_bytes(4 * kIoBlock + 9)));
    testing::write_file(dir_ / "source", source_);
  }

  // Copies `size` bytes from `offset` of the source into a new file.
  FsResult<std::optional<Blake3Hash>> copy(std::uint64_t offset, std::uint64_t size) {
    UniqueFd in(::open((dir_ / "source").c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open(copy_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return copy_and_hash(in.get(), offset, size, out.get());
  }

  std::filesystem::path copy_path() const { return dir_ / "copy"; }

  std::string source_;
  testing::ScratchDir dir_;
};

// Across the edges of the block, in one piece and a block at a time, from the start and
// from inside: the copy holds the range, and the hash is the copy's as b3sum computes it.
TEST_F(CopyAndHash, CopiesTheRangeAndHashesTheCopy) {
  const struct {
    std::uint64_t offset;
    std::uint64_t size;
  } cases[] = {{0, 0},
               {0, 1},
               {0, kIoBlock - 1},
               {0, kIoBlock},
               {0, kIoBlock + 1},
               {7, 2 * kIoBlock},
               {7, 3 * kIoBlock + 2},
               {kIoBlock + 3, 1000},
               {0, source_.size()}};
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.offset) + "+" + std::to_string(c.size);
    auto copied = copy(c.offset, c.size);
    ASSERT_TRUE(copied) << what << ": " << copied.error().text();
    ASSERT_TRUE(*copied) << what;
    EXPECT_EQ(testing::slurp(copy_path()), source_.substr(c.offset, c.size)) << what;
    EXPECT_EQ(encode_hex(**copied), testing::b3sum(copy_path())) << what;
  }
}

// A source that ends first gives no hash, and the copy stops where it ends, whether in one
// piece or a block at a time.
TEST_F(CopyAndHash, GivesNoHashWhereTheSourceEndsFirst) {
  for (std::uint64_t offset : {source_.size() - 5, std::uint64_t{3}}) {
    auto copied = copy(offset, source_.size());
    ASSERT_TRUE(copied) << offset;
    EXPECT_FALSE(*copied) << offset;
    EXPECT_EQ(testing::slurp(copy_path()), source_.substr(offset)) << offset;
  }
}

TEST_F(CopyAndHash, FailsWithTheErrorOfAFailedWrite) {
  testing::write_file(copy_path(), "");
  UniqueFd in(::open((dir_ / "source").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd read_only(::open(copy_path().c_str(), O_RDONLY | O_CLOEXEC));
  for (std::uint64_t size : {std::uint64_t{100}, std::uint64_t{source_.size()}}) {
    auto copied = copy_and_hash(in.get(), 0, size, read_only.get());
    ASSERT_FALSE(copied) << size;
    EXPECT_EQ(copied.error(), FsError::system(EBADF)) << size;
  }
}

// While another program rewrites the source in place, a copy may hold bytes of neither
// version, but its hash is always that of the bytes it holds, in one piece or a block at a
// time.
TEST_F(CopyAndHash, HashesWhatItWroteWhileTheSourceIsRewritten) {
  const std::string other(source_.rbegin(), source_.rend());
  testing::InPlaceRewriter rewriter(dir_ / "source", {other, source_},
                                    testing::InPlaceRewriter::When::Always);
  UniqueFd in(::open((dir_ / "source").c_str(), O_RDONLY | O_CLOEXEC));
  for (std::uint64_t size : {std::uint64_t{kIoBlock}, std::uint64_t{source_.size()}}) {
    for (int run = 0; run < 20; ++run) {
      UniqueFd out(::open(copy_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      auto copied = copy_and_hash(in.get(), 0, size, out.get());
      ASSERT_TRUE(copied && *copied) << size;
      const std::string copy = testing::slurp(copy_path());
      ASSERT_EQ(copy.size(), size);
      EXPECT_EQ(**copied, blake3_of(as_bytes(copy))) << size << ", run " << run;
    }
  }
}

}  // namespace
}  // namespace vesk
