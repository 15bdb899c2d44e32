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
  void SetUp() override { source_ = std::string(as_text(patterned_bytes(4 * kIoBlock + 9))); }

  // Copies `size` bytes from `offset` of the source into a new file.
  FsResult<FileBlake3> copy(std::uint64_t offset, std::uint64_t size) {
    testing::write_file(dir_ / "source", source_);
    UniqueFd in(::open((dir_ / "source").c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open(copy_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return copy_and_hash(in.get(), offset, size, out.get());
  }

  std::filesystem::path copy_path() const { return dir_ / "copy"; }

  std::string source_;
  testing::ScratchDir dir_;
};

// Across the edges of the buffer, from the start and from inside: the copy holds the range,
// and the hash is the copy's as b3sum computes it.
TEST_F(CopyAndHash, CopiesTheRangeAndHashesTheCopy) {
  const struct {
    std::uint64_t offset;
    std::uint64_t size;
  } cases[] = {{0, 0},
               {0, 1},
               {0, kIoBlock - 1},
               {0, kIoBlock},
               {0, kIoBlock + 1},
               {7, 3 * kIoBlock},
               {kIoBlock + 3, 1000},
               {0, source_.size()}};
  for (const auto& c : cases) {
    auto copied = copy(c.offset, c.size);
    ASSERT_TRUE(copied) << c.offset << "+" << c.size << ": " << copied.error().text();
    EXPECT_EQ(copied->size, c.size) << c.offset << "+" << c.size;
    EXPECT_EQ(testing::slurp(copy_path()), source_.substr(c.offset, c.size))
        << c.offset << "+" << c.size;
    EXPECT_EQ(encode_hex(copied->hash), testing::b3sum(copy_path())) << c.offset << "+" << c.size;
  }
}

TEST_F(CopyAndHash, StopsWhereTheSourceEnds) {
  auto copied = copy(source_.size() - 5, 100);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->size, 5u);
  EXPECT_EQ(testing::slurp(copy_path()), source_.substr(source_.size() - 5));
  EXPECT_EQ(encode_hex(copied->hash), testing::b3sum(copy_path()));
}

TEST_F(CopyAndHash, FailsWithTheErrorOfAFailedWrite) {
  testing::write_file(dir_ / "source", source_);
  testing::write_file(copy_path(), "");
  UniqueFd in(::open((dir_ / "source").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd read_only(::open(copy_path().c_str(), O_RDONLY | O_CLOEXEC));
  auto copied = copy_and_hash(in.get(), 0, source_.size(), read_only.get());
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), FsError::system(EBADF));
}

// While another program rewrites the source in place, a copy may hold bytes of neither
// version, but its hash is always that of the bytes it holds.
TEST_F(CopyAndHash, HashesWhatItWroteWhileTheSourceIsRewritten) {
  const std::string other(source_.rbegin(), source_.rend());
  testing::write_file(dir_ / "source", source_);
  testing::InPlaceRewriter rewriter(dir_ / "source", {other, source_},
                                    testing::InPlaceRewriter::When::Always);
  UniqueFd in(::open((dir_ / "source").c_str(), O_RDONLY | O_CLOEXEC));
  for (int run = 0; run < 40; ++run) {
    UniqueFd out(::open(copy_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    auto copied = copy_and_hash(in.get(), 0, source_.size(), out.get());
    ASSERT_TRUE(copied) << copied.error().text();
    const std::string copy = testing::slurp(copy_path());
    ASSERT_EQ(copy.size(), source_.size());
    EXPECT_EQ(copied->hash, blake3_of(as_bytes(copy))) << "run " << run;
  }
}

}  // namespace
}  // namespace vesk
