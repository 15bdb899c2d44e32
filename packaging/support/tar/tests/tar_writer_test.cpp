#include "support/tar/writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/tar/header.hpp"

namespace vesk::tar {
namespace {

std::string field_text(const Block& block, Field field) {
  return std::string(as_text(field_bytes(block, field)));
}

std::string nuls(std::size_t n) {
  return std::string(n, '\0');
}

TEST(TarHeader, EveryByteOfARegularFileHeader) {
  auto block = regular_file_header("zpak.toml", 77);
  ASSERT_TRUE(block.has_value());
  struct Row {
    std::size_t offset;
    std::string bytes;
  };
  const Row rows[] = {
      {0, "zpak.toml" + nuls(91)},
      {100, std::string("0000644\0", 8)},
      {108, nuls(8)},                           // uid
      {116, nuls(8)},                           // gid
      {124, std::string("00000000115\0", 12)},  // 77 in octal
      {136, std::string("00000000000\0", 12)},  // time 0
      // 148: checksum, checked below
      {156, nuls(1)},    // regular file
      {157, nuls(100)},  // linkname
      {257, "ustar "},
      {263, std::string(" \0", 2)},
      {265, nuls(512 - 265)},  // names, devices, the rest of the GNU header
  };
  for (const auto& row : rows) {
    EXPECT_EQ(std::string(as_text(ByteView(*block).subspan(row.offset, row.bytes.size()))),
              row.bytes)
        << "at offset " << row.offset;
  }
}

TEST(TarHeader, ChecksumIsRecomputableFromTheBlockAlone) {
  auto block = regular_file_header("zpak.toml", 77);
  ASSERT_TRUE(block.has_value());
  const auto stored = field_text(*block, kChecksum);
  ASSERT_EQ(stored.size(), 8u);
  EXPECT_EQ(stored[7], '\0');
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : (*block)[i];
  }
  EXPECT_EQ(stored.substr(0, 7), fmt::format("{:07o}", sum));
  EXPECT_TRUE(checksum_matches(*block));
}

TEST(TarHeader, SizeFieldOctalBelowEightGibibytesThenBase256) {
  struct Case {
    std::uint64_t size;
    std::string field;
  };
  const Case cases[] = {
      {0, std::string("00000000000\0", 12)},
      {511, std::string("00000000777\0", 12)},
      {5242880, std::string("00024000000\0", 12)},
      {(std::uint64_t{1} << 33) - 1, std::string("77777777777\0", 12)},
      {std::uint64_t{1} << 33, std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12)},
      {0x0123456789abcdefULL, std::string("\x80\0\0\0\x01\x23\x45\x67\x89\xab\xcd\xef", 12)},
      {~std::uint64_t{0}, std::string("\x80\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff", 12)},
  };
  for (const auto& c : cases) {
    auto block = regular_file_header("f", c.size);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(field_text(*block, kSize), c.field) << c.size;
    EXPECT_EQ(read_number(field_bytes(*block, kSize), "size"), c.size);
    EXPECT_TRUE(checksum_matches(*block));
  }
}

TEST(TarHeader, NamesTheFieldCannotHoldAreRefused) {
  const std::string hundred(100, 'n');
  auto full = regular_file_header(hundred, 0);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(field_text(*full, kName), hundred);  // no NUL needed when the field is full

  auto too_long = regular_file_header(hundred + "x", 0);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message(),
            "tar entry name \"" + hundred + "x\" is longer than 100 bytes");

  auto with_nul = regular_file_header(std::string("a\0b", 3), 0);
  ASSERT_FALSE(with_nul.has_value());
  EXPECT_EQ(with_nul.error().message(), "tar entry name \"a\\0b\" contains a NUL byte");
}

Bytes archive_of(std::initializer_list<std::pair<std::string, std::string>> entries) {
  Bytes out;
  auto writer = Writer::to_bytes(out);
  for (const auto& [name, body] : entries) {
    EXPECT_TRUE(writer.append(name, as_bytes(body)).has_value());
  }
  EXPECT_TRUE(writer.finish().has_value());
  EXPECT_EQ(writer.bytes_written(), out.size());
  return out;
}

TEST(TarWriter, BodiesArePaddedToBlocksAndTwoZeroBlocksEndTheArchive) {
  const std::string three = "abc";
  const std::string block_sized(512, 'b');
  const auto out = archive_of({{"a", three}, {"empty", ""}, {"full", block_sized}});
  // header+body, header alone, header+body without padding, end marker
  ASSERT_EQ(out.size(), 1024u + 512u + 1024u + 1024u);
  const auto text = as_text(out);
  EXPECT_EQ(text.substr(0, 1), "a");
  EXPECT_EQ(text.substr(512, 512), three + nuls(509));
  EXPECT_EQ(text.substr(1024, 5), "empty");
  EXPECT_EQ(text.substr(1536, 4), "full");
  EXPECT_EQ(text.substr(2048, 512), block_sized);
  EXPECT_EQ(text.substr(2560), nuls(1024));
}

TEST(TarWriter, SameEntriesGiveIdenticalBytes) {
  EXPECT_EQ(archive_of({{"zpak.toml", "x = 1\n"}, {"signed-root", std::string(173, '\x07')}}),
            archive_of({{"zpak.toml", "x = 1\n"}, {"signed-root", std::string(173, '\x07')}}));
}

TEST(TarWriter, AStreamedEntryGivesTheBytesOfAppend) {
  const std::string body = std::string(700, 'x') + "tail";
  for (std::size_t piece : {std::size_t{1}, std::size_t{512}, std::size_t{700}, body.size()}) {
    Bytes out;
    auto writer = Writer::to_bytes(out);
    ASSERT_TRUE(writer.begin_entry("blobs/a", body.size()));
    for (std::size_t at = 0; at < body.size(); at += piece) {
      ASSERT_TRUE(writer.append_body(as_bytes(std::string_view(body).substr(at, piece))));
    }
    ASSERT_TRUE(writer.end_entry());
    ASSERT_TRUE(writer.begin_entry("empty", 0));
    ASSERT_TRUE(writer.end_entry());
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(out, archive_of({{"blobs/a", body}, {"empty", ""}})) << "pieces of " << piece;
  }
}

TEST(TarWriter, AStreamedBodyOfAnotherLengthIsRefused) {
  Bytes out;
  auto writer = Writer::to_bytes(out);
  ASSERT_TRUE(writer.begin_entry("f", 4));
  ASSERT_TRUE(writer.append_body(as_bytes("abc")));
  auto longer = writer.append_body(as_bytes("de"));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message(), "tar entry body is longer than its declared 4 bytes");
  EXPECT_EQ(out.size(), 512u + 3u);  // the refused piece was not written

  auto shorter = writer.end_entry();
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().message(),
            "tar entry body is 3 bytes, shorter than its declared 4 bytes");
  EXPECT_FALSE(writer.finish());
}

class TarWriterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "tar_writer_XXXXXX";
    fd_ = mkstemp(path_.data());
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    close(fd_);
    unlink(path_.c_str());
  }
  Bytes file_bytes() const {
    Bytes out(static_cast<std::size_t>(lseek(fd_, 0, SEEK_END)));
    EXPECT_EQ(pread(fd_, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
  }
  std::string path_;
  int fd_ = -1;
};

TEST_F(TarWriterFile, WritingToAFileGivesTheSameBytesAsToMemory) {
  auto writer = Writer::to_fd(fd_);
  ASSERT_TRUE(writer.append("collection.zrc", as_bytes(std::string(1000, 'c'))).has_value());
  ASSERT_TRUE(writer.finish().has_value());
  EXPECT_EQ(file_bytes(), archive_of({{"collection.zrc", std::string(1000, 'c')}}));
}

TEST_F(TarWriterFile, AFailingWriteIsTheSystemError) {
  const int read_only = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(read_only, 0);
  auto writer = Writer::to_fd(read_only);
  auto r = writer.append("zpak.toml", as_bytes("x"));
  close(read_only);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Bad file descriptor (os error 9)");
  EXPECT_EQ(writer.bytes_written(), 0u);
}

}  // namespace
}  // namespace vesk::tar
