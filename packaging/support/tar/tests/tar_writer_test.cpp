/*
 * Checks the tar header encoder and the Writer against exact bytes. The header tests pin each
 * field of a 512-byte block, the checksum, the switch from octal to base-256 sizes and the limits
 * on names. The Writer tests build reference archives with `archive_of` and compare streamed,
 * file-backed and in-memory output byte for byte, including refusals when a streamed body's length
 * differs from its declared size. The last fixtures cut the output short at chosen offsets,
 * through a gathering test sink, a file size limit or a shortened source file, and check that
 * `failed_entry` names the entry holding the first byte that did not go out.
 */
#include "support/tar/writer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/tar/header.hpp"
#include "testing/file_size_limit.hpp"

namespace vesk::tar {
namespace {

// Copies a header field into a string so that embedded and trailing NULs take part in the
// comparison.
std::string field_text(const Block& block, Field field) {
  return std::string(as_text(field_bytes(block, field)));
}

std::string nuls(std::size_t n) {
  return std::string(n, '\0');
}

// Expects the GNU-style layout: fixed-width fields at fixed offsets, numbers in zero-padded octal
// ending in NUL, zeroed owner ids and time, magic "ustar " with version " \0". The size 77 is 1*64
// + 1*8 + 5, so octal 115.
TEST(TarHeader, EveryByteOfARegularFileHeader) {
  auto block = regular_file_header("zpak.toml", 77);
  ASSERT_TRUE(block.has_value());
  struct Row {
    std::size_t offset;
    std::string bytes;
  };
  // The rows cover every byte of the block except the checksum field at 148 to 155, so a stray
  // byte anywhere else fails a row.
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
    // Each row is compared over its full expected length, NUL padding included.
    EXPECT_EQ(std::string(as_text(ByteView(*block).subspan(row.offset, row.bytes.size()))),
              row.bytes)
        << "at offset " << row.offset;
  }
}

// The stored checksum is the sum of all 512 bytes with its own eight bytes counted as spaces,
// written as seven octal digits and a NUL; the test recomputes it on its own and also through
// `checksum_matches`.
TEST(TarHeader, ChecksumIsRecomputableFromTheBlockAlone) {
  auto block = regular_file_header("zpak.toml", 77);
  ASSERT_TRUE(block.has_value());
  const auto stored = field_text(*block, kChecksum);
  ASSERT_EQ(stored.size(), 8u);
  EXPECT_EQ(stored[7], '\0');
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    // Spaces stand in for the checksum field itself, as the tar format requires when the sum is
    // taken and when it is checked.
    sum += (i >= 148 && i < 156) ? ' ' : (*block)[i];
  }
  EXPECT_EQ(stored.substr(0, 7), fmt::format("{:07o}", sum));
  EXPECT_TRUE(checksum_matches(*block));
}

// Eleven octal digits hold at most 2^33 - 1 (77777777777); from 2^33 the field switches to
// base-256: a first byte 0x80, then the value big-endian in the other eleven bytes, so 2^33 ends
// in the five bytes 02 00 00 00 00.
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
    // Decoding the field must give back the size in both encodings, and the checksum must still
    // hold.
    EXPECT_EQ(read_number(field_bytes(*block, kSize), "size"), c.size);
    EXPECT_TRUE(checksum_matches(*block));
  }
}

// A name of exactly 100 bytes fills the field with no terminator; one byte more, or a NUL inside
// the name, is refused with an error rather than cut, and the message shows the NUL as \0.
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

// Builds a whole archive in memory with `append` and `finish`, which the other tests use as
// reference bytes, and checks that the writer's byte count matches what landed in the buffer.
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

// Every header and body takes whole 512-byte blocks: "a" with 3 bytes is 512 + 512 with 509 NULs
// of padding, "empty" is its header alone, "full" with exactly 512 bytes gets no padding, and two
// zero blocks close the archive at 2560, 3584 bytes in all.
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

// Two runs over the same entries must give the same bytes, so nothing in a header may vary between
// runs.
TEST(TarWriter, SameEntriesGiveIdenticalBytes) {
  EXPECT_EQ(archive_of({{"zpak.toml", "x = 1\n"}, {"signed-root", std::string(173, '\x07')}}),
            archive_of({{"zpak.toml", "x = 1\n"}, {"signed-root", std::string(173, '\x07')}}));
}

// Streaming through `begin_entry`, pieces of `append_body` and `end_entry` must equal `append` for
// pieces of 1, 512, 700 and the whole 704 bytes; 700 leaves a last piece "tail" of 4, and an empty
// entry needs no body call.
TEST(TarWriter, AStreamedEntryGivesTheBytesOfAppend) {
  const std::string body = std::string(700, 'x') + "tail";
  for (std::size_t piece : {std::size_t{1}, std::size_t{512}, std::size_t{700}, body.size()}) {
    Bytes out;
    auto writer = Writer::to_bytes(out);
    ASSERT_TRUE(writer.begin_entry("blobs/a", body.size()));
    for (std::size_t at = 0; at < body.size(); at += piece) {
      // The last piece is shorter when the body size is not a multiple of `piece`.
      ASSERT_TRUE(writer.append_body(as_bytes(std::string_view(body).substr(at, piece))));
    }
    ASSERT_TRUE(writer.end_entry());
    ASSERT_TRUE(writer.begin_entry("empty", 0));
    ASSERT_TRUE(writer.end_entry());
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(out, archive_of({{"blobs/a", body}, {"empty", ""}})) << "pieces of " << piece;
  }
}

// With 4 bytes declared, 3 are accepted, then 2 more would make 5 and are refused whole, so the
// buffer holds the 512-byte header and 3 body bytes; ending the entry at 3 bytes is refused too,
// and `finish` is expected to fail after that.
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

// Gives each test a fresh temporary file from `mkstemp`, closed and removed afterwards;
// `file_bytes` takes the size from the end offset and reads the whole file from offset 0 with
// `pread`.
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
  // The same entry written to a file descriptor must match the in-memory reference byte for byte.
  auto writer = Writer::to_fd(fd_);
  ASSERT_TRUE(writer.append("collection.zrc", as_bytes(std::string(1000, 'c'))).has_value());
  ASSERT_TRUE(writer.finish().has_value());
  EXPECT_EQ(file_bytes(), archive_of({{"collection.zrc", std::string(1000, 'c')}}));
}

TEST_F(TarWriterFile, AFailingWriteIsTheSystemError) {
  // A descriptor opened read-only on the same file makes the write fail with EBADF, reported as
  // the system message with its number, and `bytes_written` stays 0 since nothing went out.
  const int read_only = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(read_only, 0);
  auto writer = Writer::to_fd(read_only);
  auto r = writer.append("zpak.toml", as_bytes("x"));
  close(read_only);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Bad file descriptor (os error 9)");
  EXPECT_EQ(writer.bytes_written(), 0u);
}

// Gathers what it is given, up to `gathered` bytes, before writing it out (as
// WritebackFdSink does), onto an output with room for `room` bytes: a write-out past that
// fails, the output stopping at `room`.
class FillingSink final : public Sink {
 public:
  FillingSink(std::uint64_t room, std::uint64_t gathered) : room_(room), gathered_(gathered) {}
  // Counts the bytes as held and flushes only once more than `gathered` are held, so with 0 every
  // non-empty write goes out at once and with a larger value the output advances in chunks that
  // cross entry boundaries.
  Result<void> write(ByteView bytes) override {
    held_ += bytes.size();
    if (held_ > gathered_) return flush();
    return {};
  }
  // Sends out all held bytes at once; when they do not fit, the output is marked full at `room`
  // and ENOSPC is returned, like a write that went out in part: room 600 with 1024 held leaves
  // `reached` at 600.
  Result<void> flush() override {
    const std::uint64_t held = std::exchange(held_, 0);
    if (out_ + held > room_) {
      out_ = room_;
      return fail(os_error(ENOSPC));
    }
    out_ += held;
    return {};
  }
  // After a failure this is `room`, the length the output stopped at.
  std::uint64_t reached() const override { return out_; }

 private:
  std::uint64_t room_;
  std::uint64_t gathered_;
  // Bytes written but not yet sent out by `flush`.
  std::uint64_t held_ = 0;
  // Bytes counted as having gone out.
  std::uint64_t out_ = 0;
};

// Where the output fills up, and the entry whose bytes are there. The archive:
// "first" (700 bytes: header 0-511, body 512-1211, padding 1212-1535), "second" (100
// bytes: 1536-2559), "a" and "b" copied whole in one run (2560-3583, 3584-4607), the end
// 4608-5631.
struct FillCase {
  // How many bytes the output takes before it fails.
  std::uint64_t room;
  // The entry `failed_entry` must report, or none when the cut falls in the archive's closing zero
  // blocks.
  std::optional<std::string> named;
};
// Each room lands at the start, inside or on the last byte of an entry's span, and the expected
// name is the entry holding offset `room`, the first byte that did not fit: 1535 would still be in
// the padding of "first", 1536 is the header of "second".
const FillCase kFillCases[] = {
    {0, "first"},     {511, "first"},       {600, "first"},       {1300, "first"},
    {1536, "second"}, {2100, "second"},     {2559, "second"},     {2560, "a"},
    {3000, "a"},      {3583, "a"},          {3584, "b"},          {4100, "b"},
    {4607, "b"},      {4608, std::nullopt}, {5000, std::nullopt}, {5631, std::nullopt},
};
// Eleven blocks: "first" 3, "second" 2, "a" 2, "b" 2 and the end 2, and 11 * 512 = 5632; as a
// gathering size it is never exceeded, so nothing goes out before a flush.
constexpr std::uint64_t kArchiveSize = 5632;

// A new file of its own, already unlinked.
int scratch_file() {
  // Unlinked right after creation, so the file goes away when its descriptor is closed; -1 is
  // returned when `mkstemp` fails.
  std::string path = ::testing::TempDir() + "tar_full_XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

class TarWriterFull : public ::testing::Test {
 protected:
  // Builds the run that `append_raw_from` copies: "a" (10 bytes) and "b" (400 bytes) take 1024
  // bytes each, so without the 1024-byte end the entries are 2048 bytes, "b" starting at 1024; the
  // whole archive goes into an in-memory file.
  void SetUp() override {
    const auto run = archive_of({{"a", "in the run"}, {"b", std::string(400, 'b')}});
    run_bytes_ = run.size() - 2 * kBlockSize;  // its entries without their end
    ASSERT_EQ(run_bytes_, 2048u);
    // An anonymous in-memory file, which one test later shortens with `ftruncate`.
    run_fd_ = ::memfd_create("run", MFD_CLOEXEC);
    ASSERT_GE(run_fd_, 0);
    ASSERT_EQ(::write(run_fd_, run.data(), run.size()), static_cast<ssize_t>(run.size()));
  }
  void TearDown() override { ::close(run_fd_); }

  // Writes the archive to the first failure.
  Result<void> write_archive(Writer& writer) const {
    // Each step runs only while the previous ones succeeded, so `r` ends as the first failure; the
    // steps lay out the offsets listed for the fill cases.
    auto r = writer.append("first", as_bytes(std::string(700, 'f')));
    if (r) r = writer.begin_entry("second", 100);
    if (r) r = writer.append_body(as_bytes(std::string(100, 's')));
    if (r) r = writer.end_entry();
    // Copies the first `run_bytes_` bytes of `run_fd_` as two whole entries, "a" at offset 0 and
    // "b" at 1024 within the copied bytes.
    if (r) r = writer.append_raw_from({{"a", 0}, {"b", 1024}}, run_fd_, 0, run_bytes_);
    if (r) r = writer.finish();
    return r;
  }

  int run_fd_ = -1;
  std::uint64_t run_bytes_ = 0;
};

// However the sink gathers its writes, a failure names the entry whose bytes did not fit,
// not the one being written when they went out; none in the end of the archive.
TEST_F(TarWriterFull, AFailingSinkNamesTheEntryItStoppedIn) {
  // Gathering 0 sends each write out at once, 1000 in chunks that straddle entries, and
  // `kArchiveSize` nothing before a flush.
  for (std::uint64_t gathered : {std::uint64_t{0}, std::uint64_t{1000}, kArchiveSize}) {
    for (const FillCase& c : kFillCases) {
      // A fresh writer and sink for each case, so no state carries over between rooms.
      Writer writer(std::make_unique<FillingSink>(c.room, gathered));
      auto r = write_archive(writer);
      ASSERT_FALSE(r) << c.room << " gathering " << gathered;
      EXPECT_EQ(r.error().message(), "No space left on device (os error 28)");
      EXPECT_EQ(writer.failed_entry(), c.named) << c.room << " gathering " << gathered;
    }
  }
}

// The file stops inside a gathered write that a short write began, or inside a copy of
// many entries: the bytes that went out before the failure count.
TEST_F(TarWriterFull, AFileThatCannotGrowNamesTheEntryItStoppedIn) {
  // `WritebackFdSink` gathers writes before sending them out, while `to_fd` writes each one
  // directly.
  for (bool gathering : {true, false}) {
    for (const FillCase& c : kFillCases) {
      const int file = scratch_file();
      ASSERT_GE(file, 0);
      Result<void> r;
      std::optional<std::string> named;
      {
        // The block ends the writer and reads its `failed_entry` while `limit` is in force and
        // before the file is closed; the expected failure is then EFBIG.
        testing::FileSizeLimit limit(c.room);
        Writer writer =
            gathering ? Writer(std::make_unique<WritebackFdSink>(file)) : Writer::to_fd(file);
        r = write_archive(writer);
        named = writer.failed_entry();
      }
      ::close(file);
      ASSERT_FALSE(r) << c.room << (gathering ? " gathering" : "");
      EXPECT_EQ(r.error().message(), "File too large (os error 27)");
      EXPECT_EQ(named, c.named) << c.room << (gathering ? " gathering" : "");
    }
  }
}

// A file that ends inside a run of entries copied whole names the entry it ended in.
TEST_F(TarWriterFull, ARunCutShortNamesTheEntryItEndedIn) {
  // Shortening the run file makes the copy end early: lengths 0 and 1023 end inside "a" (bytes 0
  // to 1023), 1024 and 2047 inside "b".
  for (const auto& [length, named] :
       {std::pair<std::uint64_t, std::string>{0, "a"}, {1023, "a"}, {1024, "b"}, {2047, "b"}}) {
    ASSERT_EQ(::ftruncate(run_fd_, static_cast<off_t>(length)), 0);
    Bytes out;
    Writer writer = Writer::to_bytes(out);
    ASSERT_TRUE(writer.append("first", as_bytes(std::string(700, 'f'))));
    // "first" went out whole before the copy, so the failure must fall on a copied entry.
    auto r = writer.append_raw_from({{"a", 0}, {"b", 1024}}, run_fd_, 0, run_bytes_);
    ASSERT_FALSE(r) << length;
    EXPECT_EQ(r.error().message(), "the file that the entries come from ended early");
    EXPECT_EQ(writer.failed_entry(), named) << length;
  }
}

// A body that cannot be read fails as that body's entry, not as one whose bytes the sink
// held when the read failed.
TEST_F(TarWriterFull, AnUnreadableBodyNamesItsOwnEntry) {
  // Reading a directory descriptor fails with EISDIR; the gathering sink may still hold bytes of
  // "first" at that moment, yet the failure must name "second", whose body was being read.
  const int file = scratch_file();
  ASSERT_GE(file, 0);
  const int unreadable = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(unreadable, 0);
  Writer writer(std::make_unique<WritebackFdSink>(file));
  ASSERT_TRUE(writer.append("first", as_bytes(std::string(700, 'f'))));
  ASSERT_TRUE(writer.begin_entry("second", 100));
  // Reads the 100 declared body bytes from `unreadable` at offset 0.
  auto r = writer.append_body_from(unreadable, 0, 100);
  ::close(unreadable);
  ::close(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Is a directory (os error 21)");
  EXPECT_EQ(writer.failed_entry(), "second");
}

}  // namespace
}  // namespace vesk::tar
