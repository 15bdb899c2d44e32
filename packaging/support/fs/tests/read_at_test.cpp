/*
 * Tests positioned reads. read_at_full fills a buffer from an offset and returns the count, short
 * only at end of file. read_pieces_at hands a range over a buffer-full at a time to a callback
 * whose result says whether to go on, and returns the bytes handed over. Both give back the errno
 * of a failed read.
 */
#include "support/fs/read_at.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/fs/unique_fd.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

TEST(ReadAtFull, FillsFromTheOffsetAndStopsShortOnlyAtTheEnd) {
  testing::ScratchDir dir;
  testing::write_file(dir / "f", "0123456789");
  UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<std::uint8_t> out(4);
  auto got = read_at_full(fd.get(), out, 3);
  ASSERT_EQ(got, 4u);
  EXPECT_EQ(std::string(out.begin(), out.end()), "3456");
  // From offset 8 only "89" remains: 2 of 4. At 10, the end, 0 comes back with no error.
  EXPECT_EQ(read_at_full(fd.get(), out, 8), 2u);
  EXPECT_EQ(read_at_full(fd.get(), out, 10), 0u);
}

TEST(ReadAtFull, GivesTheErrnoOfAFailedRead) {
  testing::ScratchDir dir;
  // A directory opens, but reading it fails with EISDIR.
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::uint8_t> out(4);
  auto got = read_at_full(fd.get(), out, 0);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().errnum, EISDIR);
}

// The pieces come in order, a buffer at a time, and end with the range, with the file, or
// where the caller says so.
TEST(ReadPiecesAt, HandsTheRangeOverABufferAtATime) {
  testing::ScratchDir dir;
  testing::write_file(dir / "f", "0123456789");
  UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint64_t size;
    // The callback returns false once it holds this many pieces.
    std::size_t keep;  // pieces taken before saying stop
    std::vector<std::string> pieces;
    std::uint64_t count;
  };
  // With a 3-byte buffer: range 1+7 gives 3+3+1, the last piece cut to the range; from 5 the file
  // gives "567" and "89", 5 bytes, no error; from the end, nothing; stopped after the second
  // piece, the count 6 includes it.
  const Case cases[] = {
      {"the range", 1, 7, 9, {"123", "456", "7"}, 7},
      {"past the end", 5, 100, 9, {"567", "89"}, 5},
      {"from the end", 10, 4, 9, {}, 0},
      {"stopped", 0, 10, 2, {"012", "345"}, 6},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> buffer(3);
    std::vector<std::string> pieces;
    auto read = read_pieces_at(fd.get(), c.offset, c.size, buffer, [&](ByteView piece) {
      pieces.emplace_back(piece.begin(), piece.end());
      return pieces.size() < c.keep;
    });
    ASSERT_TRUE(read.has_value()) << c.what;
    EXPECT_EQ(*read, c.count) << c.what;
    EXPECT_EQ(pieces, c.pieces) << c.what;
  }
  UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::uint8_t> buffer(3);
  auto failed = read_pieces_at(directory.get(), 0, 4, buffer, [](ByteView) { return true; });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().errnum, EISDIR);
}

}  // namespace
}  // namespace vesk
