// The blocks the walk over a package file takes, read ahead on the workers: in order,
// after jumps of every length, and from a file that shrinks while they are read.

#include "read_ahead.hpp"

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/core/io_block.hpp"
#include "support/fs/unique_fd.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Every 4-byte word holds its own offset, so a block from the wrong place shows.
std::string numbered(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at + 4 <= size; at += 4) {
    const auto word = static_cast<std::uint32_t>(at);
    std::memcpy(bytes.data() + at, &word, 4);
  }
  return bytes;
}

std::string_view text_of(const FileBlock& block) {
  return {reinterpret_cast<const char*>(block.bytes.data()), block.bytes.size()};
}

class ReadAheadTest : public ::testing::Test {
 protected:
  // Several times as many blocks as are read ahead, and a piece.
  static constexpr std::uint64_t kBlocks = 4 * ReadAhead::kAhead;

  void SetUp() override {
    whole_ = numbered(kBlocks * kIoBlock + 1000);
    testing::write_file(path_, whole_);
    fd_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd_);
  }

  std::string_view expected(const FileBlock& block) const {
    return std::string_view(whole_).substr(block.start, kIoBlock);
  }

  testing::ScratchDir dir_;
  fs::path path_ = dir_ / "file";
  std::string whole_;
  UniqueFd fd_;
};

// Steps within a block and into the next, and jumps short and long, to offsets on and
// off block edges: each block holds the offset asked for and the file's bytes from its
// start.
TEST_F(ReadAheadTest, BlocksInOrderAndAfterJumpsHoldTheFilesBytes) {
  ReadAhead blocks(fd_.get(), whole_.size());
  std::uint64_t offset = 0;
  const std::uint64_t kB = kIoBlock;
  for (std::uint64_t step :
       {std::uint64_t{0}, std::uint64_t{100}, std::uint64_t{512}, kB, kB, kB + 7, std::uint64_t{3},
        2 * kB, kB - 1, 10 * kB + 512, kB, kB, kB, 5 * kB, kB / 2, kB / 2}) {
    offset += step;
    SCOPED_TRACE(offset);
    auto block = blocks.block_at(offset);
    ASSERT_TRUE(block);
    EXPECT_LE(block->start, offset);
    EXPECT_LT(offset, block->start + block->bytes.size());
    EXPECT_EQ(text_of(*block), expected(*block));
  }
  // A jump past reads the walk said it would pass over.
  blocks.expect(whole_.size() - 10);
  auto last = blocks.block_at(whole_.size() - 10);
  ASSERT_TRUE(last);
  EXPECT_EQ(text_of(*last), expected(*last));
  EXPECT_EQ(last->start + last->bytes.size(), whole_.size());
}

// A block read ahead before the cut may hold the bytes it had; none holds bytes that were
// never there, and a block read after the cut ends at it.
TEST_F(ReadAheadTest, AFileCutShortReadsShortFromWhereItNowEnds) {
  ReadAhead blocks(fd_.get(), whole_.size());
  ASSERT_TRUE(blocks.block_at(0));
  ASSERT_TRUE(blocks.block_at(kIoBlock));  // reads ahead, past the cut to come
  const std::uint64_t cut = 5 * kIoBlock + 100;
  fs::resize_file(path_, cut);
  for (std::uint64_t offset = 2 * kIoBlock; offset < whole_.size(); offset += kIoBlock) {
    SCOPED_TRACE(offset);
    auto block = blocks.block_at(offset);
    ASSERT_TRUE(block);
    const std::string_view got = text_of(*block);
    EXPECT_EQ(got, expected(*block).substr(0, got.size()));
    if (block->start > cut + ReadAhead::kAhead * kIoBlock) {
      EXPECT_TRUE(got.empty());
    }
  }
}

}  // namespace
}  // namespace vesk
