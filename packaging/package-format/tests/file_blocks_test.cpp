// The block reader with its read-ahead on the pass's workers, and the whole-file tree fed
// from it: blocks read ahead must be the blocks asked for, failures must surface at the
// block they hit, leaving with reads under way or blocks still held must not hang, and the
// tree must come out as the file's digest whichever blocks the walk read.

#include "file_blocks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_tree.hpp"
#include "package_format/digest.hpp"
#include "pass_workers.hpp"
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

std::string text_of(const FileBlock& block) {
  return std::string(reinterpret_cast<const char*>(block.bytes.get()), block.length);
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

// Stepping one block at a time and jumping ahead, with or without the read-ahead and with
// or without saying where the jump goes, every block holds the file's bytes at its place,
// the last one cut at the file's end.
TEST_F(FileBlocksTest, BlocksHoldTheirBytesInStepsAndJumps) {
  const std::string whole = patterned(kBlock * 40 + 17);
  const int fd = open_file(whole);
  const std::vector<std::vector<std::uint64_t>> walks = {
      {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
       21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 21, 22, 23, 24, 25, 26, 40},
      {0, 3, 4, 9, 10, 11, 19, 20},
      {1, 40},
  };
  PassWorkers workers(3);
  for (PassWorkers* readers : {static_cast<PassWorkers*>(nullptr), &workers}) {
    for (bool expect : {false, true}) {
      for (const auto& walk : walks) {
        FileBlocks blocks(fd, whole.size(), kBlock, 2, readers);
        for (std::size_t step = 0; step < walk.size(); ++step) {
          const std::uint64_t index = walk[step];
          SCOPED_TRACE(::testing::Message()
                       << "ahead " << bool(readers) << " expect " << expect << " block " << index);
          auto block = blocks.hold(index);
          ASSERT_TRUE(block);
          const std::size_t start = index * kBlock;
          EXPECT_EQ((*block)->start, start);
          EXPECT_EQ(text_of(**block), whole.substr(start, kBlock));
          if (expect && step + 1 < walk.size()) blocks.expect(walk[step + 1] * kBlock);
        }
      }
    }
  }
}

// A file cut after it was opened reads short at the cut: blocks read ahead before the cut
// hold its old bytes or fewer, and a walk after it finds the cut block short and those
// after it empty.
TEST_F(FileBlocksTest, AFileCutUnderTheReadAheadReadsShortAtTheCut) {
  const std::string whole = patterned(kBlock * 8);
  const int fd = open_file(whole);
  PassWorkers workers(2);
  FileBlocks blocks(fd, whole.size(), kBlock, 2, &workers);
  ASSERT_TRUE(blocks.hold(0));
  ASSERT_EQ(::truncate(path_.c_str(), kBlock * 2 + 5), 0);
  for (std::uint64_t index = 1; index < 8; ++index) {
    auto block = blocks.hold(index);
    ASSERT_TRUE(block);
    // A block read ahead before the cut may still hold its bytes, never other ones.
    if ((*block)->length > 0) {
      EXPECT_EQ(text_of(**block), whole.substr(index * kBlock, (*block)->length)) << index;
    }
  }
  FileBlocks again(fd, whole.size(), kBlock, 2, &workers);
  for (std::uint64_t index = 0; index < 8; ++index) {
    auto block = again.hold(index);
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
  PassWorkers workers(2);
  FileBlocks blocks(directory.get(), kBlock * 10, kBlock, 2, &workers);
  for (std::uint64_t index : {0, 1, 2, 5, 6}) {
    auto block = blocks.hold(index);
    ASSERT_FALSE(block) << index;
    EXPECT_EQ(block.error(), EISDIR) << index;
  }
}

// Leaving while reads ahead wait for a buffer that a holder keeps, or right after asking,
// ends at once; a held block stays good after the reader is gone.
TEST_F(FileBlocksTest, LeavingWithReadsUnderWayDoesNotHang) {
  const std::string whole = patterned(kBlock * 40);
  const int fd = open_file(whole);
  PassWorkers workers(4);
  BlockRef kept;
  {
    FileBlocks blocks(fd, whole.size(), kBlock, 1, &workers);
    for (std::uint64_t index = 0; index < 6; ++index) {
      auto block = blocks.hold(index);
      ASSERT_TRUE(block);
      if (index == 0) kept = *block;
    }
  }
  EXPECT_EQ(text_of(*kept), whole.substr(0, kBlock));
  for (int round = 0; round < 50; ++round) {
    FileBlocks blocks(fd, whole.size(), kBlock, 2, &workers);
    ASSERT_TRUE(blocks.hold(static_cast<std::uint64_t>(round % 40)));
  }
}

// The tree gives the file's BLAKE3 whichever blocks the walk read and whoever read them,
// also when its blocks are too small to be the tree's own, and for a file of one block
// or none.
TEST_F(FileBlocksTest, TheTreeIsTheFilesDigestWhateverTheWalkRead) {
  const std::vector<std::vector<std::uint64_t>> walks = {{}, {0}, {0, 1, 2, 3}, {1, 3, 4}};
  for (std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{1024 * 5 + 3}}) {
    const std::string whole = patterned(size);
    const int fd = open_file(whole);
    const Digest expected = hash_bytes(std::string_view(whole));
    for (std::size_t block : {std::size_t{64}, std::size_t{1024}}) {
      for (const auto& walk : walks) {
        SCOPED_TRACE(::testing::Message() << "size " << size << " block " << block);
        PassWorkers workers(3);
        FileTree tree(size, block);
        {
          FileBlocks blocks(fd, size, block, 2, &workers, &tree);
          for (std::uint64_t index : walk) {
            if (index * block < size) {
              ASSERT_TRUE(blocks.hold(index));
            }
          }
        }
        auto digest = tree.finish(fd, workers);
        ASSERT_TRUE(digest);
        EXPECT_EQ(Digest{*digest}, expected);
      }
    }
  }
}

// A file that is shorter at the end than when the tree was sized is a changed file.
TEST_F(FileBlocksTest, TheTreeOfAShortenedFileFails) {
  const std::string whole = patterned(1024 * 6);
  const int fd = open_file(whole);
  PassWorkers workers(2);
  FileTree tree(whole.size(), 1024);
  ASSERT_EQ(::truncate(path_.c_str(), 1024 * 4 + 1), 0);
  auto digest = tree.finish(fd, workers);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().error, 0);
}

// Every task posted runs once, on a worker or on the caller of `drain`, whatever the
// number of workers; reads and hashes alike.
TEST(PassWorkersTest, EveryTaskRunsOnce) {
  for (std::size_t count : {1u, 2u, 7u}) {
    std::vector<std::atomic<int>> runs(5000);
    {
      PassWorkers workers(count);
      for (std::size_t i = 0; i < runs.size(); ++i) {
        auto task = [&runs, i, count](std::size_t worker) {
          EXPECT_LE(worker, count);
          runs[i].fetch_add(1);
        };
        i % 3 == 0 ? workers.post_read(task) : workers.post_hash(task);
        if (i % 1000 == 999) {
          workers.drain();
          for (std::size_t j = 0; j <= i; ++j) ASSERT_EQ(runs[j].load(), 1) << count << " " << j;
        }
      }
    }
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << count << " " << i;
  }
}

}  // namespace
}  // namespace vesk
