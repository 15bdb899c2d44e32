/*
 * Tests ReadAhead, built once and reused over several descriptors. Each read hands every piece to
 * an inspector and to a consumer, both in file order, and returns the total byte count. The
 * inspector runs on a thread other than the caller's. A failure, whether the consumer's or the
 * read's, stops the read and comes back as its result.
 */
#include "support/fs/read_ahead.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/fs/unique_fd.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class ReadAheadTest : public ::testing::Test {
 protected:
  // The process id keeps concurrent test processes apart; TearDown removes the file after each
  // test.
  fs::path path_ = fs::temp_directory_path() / ("vesk-read-ahead-" + std::to_string(::getpid()));
  void TearDown() override { fs::remove(path_); }

  UniqueFd file_with(const std::string& text) {
    // Truncates and rewrites the same path each call.
    std::ofstream(path_, std::ios::binary) << text;
    return UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  }
};

TEST_F(ReadAheadTest, HandsEveryPieceOverInOrder) {
  ReadAhead ahead(7, 3);
  // Reused from file to file: shorter and longer than the pieces in flight.
  for (const std::string& text :
       {std::string(100, 'a') + "end", std::string(), std::string("xyz"), std::string(50, 'b')}) {
    UniqueFd fd = file_with(text);
    std::string inspected, consumed;
    std::thread::id inspector;
    auto total = ahead.read(
        fd.get(),
        [&](ByteView piece) {
          inspector = std::this_thread::get_id();
          inspected += as_text(piece);
        },
        [&](ByteView piece) -> Result<void> {
          consumed += as_text(piece);
          return {};
        });
    ASSERT_TRUE(total) << total.error().message();
    EXPECT_EQ(*total, text.size());
    EXPECT_EQ(consumed, text);
    EXPECT_EQ(inspected, text);
    // Only a non-empty file surely calls the inspector, so only then is its thread known.
    if (!text.empty()) {
      EXPECT_NE(inspector, std::this_thread::get_id());
    }
  }
}

TEST_F(ReadAheadTest, StopsAtTheFirstFailure) {
  ReadAhead ahead(4, 2);
  UniqueFd fd = file_with(std::string(64, 'c'));
  std::size_t pieces = 0;
  auto refused = ahead.read(
      fd.get(), [](ByteView) {},
      [&](ByteView) -> Result<void> {
        // The third call fails; the count staying at 3 shows that no later piece reached the
        // consumer.
        if (++pieces == 3) return fail("enough");
        return {};
      });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "enough");
  EXPECT_EQ(pieces, 3u);

  UniqueFd dir(::open(fs::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto unreadable = ahead.read(
      dir.get(), [](ByteView) {}, [](ByteView) -> Result<void> { return {}; });
  ASSERT_FALSE(unreadable);
  // The read error comes back as the system's text with its errno.
  EXPECT_EQ(unreadable.error().message(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vesk
