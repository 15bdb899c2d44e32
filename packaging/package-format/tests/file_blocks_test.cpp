// The block reader with its read-ahead: blocks read ahead must be the blocks asked for,
// failures must surface at the block they hit, and leaving with reads under way or
// blocks still held must not hang.

#include "file_blocks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fs/unique_fd.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

constexpr std::size_t kBlock = 64;

// A distinct byte pattern per offset, so a block from the wrong place shows.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

class FileBlocksTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;
  std::string path_ = (dir_ / "data").string();

  int open_file(const std::string& contents) {
    testing::write_file(path_, contents);
    fd_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    return fd_.get();
  }

  UniqueFd fd_;
};

// Stepping one block at a time and jumping ahead, with or without the read-ahead, every
// block holds the file's bytes at its place, the last one cut at the file's end.
TEST_F(FileBlocksTest, BlocksHoldTheirBytesInStepsAndJumps) {
  const std::string whole = patterned(kBlock * 20 + 17);
  const int fd = open_file(whole);
  const std::vector<std::vector<std::uint64_t>> walks = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
      {0, 3, 4, 9, 10, 11, 19, 20},
      {1, 20},
  };
  for (bool ahead : {false, true}) {
    for (const auto& walk : walks) {
      FileBlocks blocks(fd, whole.size(), kBlock, 2, ahead);
      for (std::uint64_t index : walk) {
        SCOPED_TRACE(::testing::Message() << "ahead " << ahead << " block " << index);
        auto block = blocks.hold(index);
        ASSERT_TRUE(block);
        const std::size_t start = index * kBlock;
        const std::string expected = whole.substr(start, kBlock);
        EXPECT_EQ((*block)->start, start);
        ASSERT_EQ((*block)->length, expected.size());
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>((*block)->bytes.data()), (*block)->length),
            expected);
      }
    }
  }
}

// A file cut after it was opened reads short at the cut, the cut block and those after it
// read ahead while the caller is at the one before.
TEST_F(FileBlocksTest, AFileCutUnderTheReadAheadReadsShortAtTheCut) {
  const std::string whole = patterned(kBlock * 8);
  const int fd = open_file(whole);
  FileBlocks blocks(fd, whole.size(), kBlock, 2, true);
  ASSERT_TRUE(blocks.hold(0));
  ASSERT_EQ(::truncate(path_.c_str(), kBlock * 2 + 5), 0);
  for (std::uint64_t index = 1; index < 8; ++index) {
    auto block = blocks.hold(index);
    ASSERT_TRUE(block);
    const std::size_t expected = index < 2 ? kBlock : index == 2 ? 5 : 0;
    EXPECT_EQ((*block)->length, expected) << index;
  }
}

// A descriptor that cannot be read fails every block with its errno, the one the caller
// reads and the ones read ahead alike.
TEST_F(FileBlocksTest, ReadErrorsSurfaceAtTheBlockTheyHit) {
  UniqueFd directory(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory);
  FileBlocks blocks(directory.get(), kBlock * 10, kBlock, 2, true);
  for (std::uint64_t index : {0, 1, 2, 5, 6}) {
    auto block = blocks.hold(index);
    ASSERT_FALSE(block) << index;
    EXPECT_EQ(block.error(), EISDIR) << index;
  }
}

// Leaving while the read-ahead waits for a buffer that a holder keeps, or right after
// asking, ends at once; the held block stays good after the reader is gone.
TEST_F(FileBlocksTest, LeavingWithReadsUnderWayDoesNotHang) {
  const std::string whole = patterned(kBlock * 10);
  const int fd = open_file(whole);
  BlockRef kept;
  {
    FileBlocks blocks(fd, whole.size(), kBlock, 1, true);
    auto first = blocks.hold(0);
    ASSERT_TRUE(first);
    kept = *first;
    ASSERT_TRUE(blocks.hold(1));  // the read-ahead now waits for a buffer for block 2
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept->bytes.data()), kept->length),
            whole.substr(0, kBlock));
  for (int round = 0; round < 50; ++round) {
    FileBlocks blocks(fd, whole.size(), kBlock, 2, true);
    ASSERT_TRUE(blocks.hold(static_cast<std::uint64_t>(round % 10)));
  }
}

}  // namespace
}  // namespace vesk
