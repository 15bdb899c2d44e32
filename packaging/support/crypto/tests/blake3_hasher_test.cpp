/*
 * Tests BLAKE3 hashing: pieces fed to a Blake3Hasher give the one-shot digest, and file hashes
 * match b3sum across sizes around buffer edges. Fifos, sockets, directories and absent paths are
 * refused with an errno, without hanging. The fixture writes files into a scratch directory, each
 * named by its size.
 */
#include "support/crypto/blake3_hasher.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "support/core/hex.hpp"
#include "testing/b3sum.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/unix_socket.hpp"

namespace vesk {
namespace {

class Blake3Files : public ::testing::Test {
 protected:
  std::filesystem::path file_of(std::size_t size) {
    auto path = dir_ / std::to_string(size);
    std::ofstream out(path, std::ios::binary);
    // Each byte depends on its offset and shifts every 251 bytes, so misplaced data changes the
    // digest.
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + i / 251) & 0xff));
    return path;
  }

  testing::ScratchDir dir_;
};

using testing::b3sum;

TEST(Blake3Hasher, PiecesHashAsTheWhole) {
  EXPECT_EQ(encode_hex(blake3_of({})),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  const std::string text(5000, 'q');
  // Pieces of 1, 1023 and 3976 bytes: the first two together end exactly at offset 1024.
  Blake3Hasher pieces;
  pieces.update(std::string_view(text).substr(0, 1));
  pieces.update(std::string_view(text).substr(1, 1023));
  pieces.update(std::string_view(text).substr(1024));
  EXPECT_EQ(pieces.finish(), blake3_of(as_bytes(text)));
}

TEST_F(Blake3Files, AgreeWithB3sumAcrossBufferEdges) {
  for (std::size_t size : {0u, 1u, 8191u, 8192u, 8193u, (1u << 20) + 7u}) {
    auto path = file_of(size);
    auto hash = blake3_of_file(path);
    ASSERT_TRUE(hash.has_value()) << size;
    EXPECT_EQ(encode_hex(hash->hash), b3sum(path)) << size;
    EXPECT_EQ(hash->size, size);
  }
}

TEST_F(Blake3Files, RefuseWhatIsNotARegularFileWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  testing::make_unix_socket(dir_ / "socket");
  std::filesystem::create_directory(dir_ / "dir");
  const std::pair<const char*, int> cases[] = {
      {"fifo", EINVAL},
      {"socket", EINVAL},
      {"dir", EISDIR},
      {"absent", ENOENT},
  };
  for (const auto& [name, err] : cases) {
    // Hashing runs on another thread so that a blocking open can be timed out. On timeout, a
    // non-blocking writer is opened and closed to release a reader waiting on the fifo.
    auto run = std::async(std::launch::async, [&] { return blake3_of_file(dir_ / name); });
    if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "hashing blocked on " << name;
      ::close(::open((dir_ / name).c_str(), O_WRONLY | O_NONBLOCK));
    }
    auto hash = run.get();
    ASSERT_FALSE(hash.has_value()) << name;
    EXPECT_EQ(hash.error(), err) << name;
  }
}

}  // namespace
}  // namespace vesk
