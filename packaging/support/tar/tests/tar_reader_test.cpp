/*
 * Tests the tar Reader against archives built byte by byte with `Archive`. Those archives use the
 * writer's header with fields overwritten and the checksum stamped again, and some are malformed
 * on purpose. Every archive is walked twice, once through `Reader::over_bytes` and once through
 * `Reader::over_fd` on a temporary file, and both walks must give the same entries and error.
 * `walk` follows the package readers' order: `next`, then `read_body`, entry after entry, until
 * the end or the first error. Table-driven cases split inputs into accepted forms, forms refused
 * as `ReadApart` with an exact reason, and malformed input with an exact message. Other tests
 * cover pipes, partial body reads, errors that repeat, and error debug text.
 */
#include "support/tar/reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/core/quote.hpp"
#include "support/tar/header.hpp"
#include "support/tar/writer.hpp"

namespace vesk::tar {
namespace {

// Zeroes the whole field and then copies at most `field.length` bytes. A shorter value is left
// NUL-padded and a longer one is cut. The checksum is not stamped again; `with_field` does that.
void set_field(Block& block, Field field, std::string_view bytes) {
  std::memset(block.data() + field.offset, 0, field.length);
  std::memcpy(block.data() + field.offset, bytes.data(), std::min(bytes.size(), field.length));
}

// A header like the writer's, of the given type, with its checksum stamped.
Block header(std::string_view name, std::uint64_t size, std::uint8_t type = 0) {
  // The name is cut to `kMaxNameLength`, and type 0 is a NUL typeflag rather than '0'. The
  // checksum is stamped after the typeflag is set because the sum covers that byte.
  Block block = *regular_file_header(name.substr(0, kMaxNameLength), size);
  block[kTypeflag.offset] = type;
  stamp_checksum(block);
  return block;
}

// Builds archives byte by byte, malformed ones included.
struct Archive {
  // Each builder appends to `bytes` and returns `*this`, so a whole archive is written as one
  // chain.
  Bytes bytes;

  Archive& raw(std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return *this;
  }
  Archive& block(const Block& block) { return raw(as_text(block)); }
  // Pads the body with NULs to the next 512-byte boundary; for example, a 1000-byte body gets 24.
  Archive& padded(std::string_view body) {
    return raw(body).raw(std::string(padding_after(body.size()), '\0'));
  }
  // The header's size always equals `body.size()`. A mismatched size needs `block` with a
  // hand-made header instead.
  Archive& entry(std::string_view name, std::string_view body, std::uint8_t type = 0) {
    return block(header(name, body.size(), type)).padded(body);
  }
  Archive& record(std::uint8_t type, std::string_view body) {
    // GNU long-name records are named `././@LongLink` and every other record `PaxHeaders/x`. These
    // names show up in errors about a record with no entry after it.
    return entry(type == kGnuLongName ? "././@LongLink" : "PaxHeaders/x", body, type);
  }
  // Two zero blocks, the tar end-of-archive marker.
  Archive& end() { return raw(std::string(1024, '\0')); }
};

std::string pax(std::string_view key, std::string_view value) {
  // The length counts itself: try the digit counts until one fits.
  const auto rest = std::string(" ") + std::string(key) + "=" + std::string(value) + "\n";
  // Worked example: for key `path` and value `a`, `rest` is " path=a\n", 8 bytes. One digit gives
  // total "9", which is one digit long, so the record is "9 path=a\n", 9 bytes.
  for (std::size_t digits = 1;; ++digits) {
    const auto total = std::to_string(rest.size() + digits);
    if (total.size() == digits) return total + rest;
  }
}

// `size` is the size the reader reports, kept apart from `body` so a test can compare the declared
// size with the bytes actually read.
struct Walked {
  std::string path;
  std::uint64_t size = 0;
  std::uint8_t type = 0;
  std::string body;
  friend bool operator==(const Walked&, const Walked&) = default;
};

void PrintTo(const Walked& w, std::ostream* os) {
  *os << "{" << w.path << ", " << w.size << ", type " << int(w.type) << ", " << w.body.size()
      << " body bytes}";
}

// Holds the entries yielded before the walk stopped and the error that stopped it. An empty
// `error` means the walk reached the end cleanly.
struct Walk {
  std::vector<Walked> entries;
  std::optional<TarError> error;
};

// Yields every entry and reads every body, as the package readers do.
Walk walk(Reader& reader) {
  Walk out;
  while (true) {
    auto entry = reader.next();
    // The walk stops at the first failure. Entries yielded before it stay in `entries`, and tests
    // count them as `entries_before`.
    if (!entry) {
      out.error = entry.error();
      return out;
    }
    if (!*entry) return out;
    auto body = reader.read_body();
    if (!body) {
      out.error = body.error();
      return out;
    }
    out.entries.push_back(
        {(*entry)->path_text(), (*entry)->size, (*entry)->type, std::string(as_text(*body))});
  }
}

Walk walk_bytes(ByteView archive) {
  auto reader = Reader::over_bytes(archive);
  return walk(reader);
}

// The same archive read through a file descriptor, from a temporary file.
Walk walk_file(ByteView archive) {
  // `mkstemp` fills in the trailing `XXXXXX` in place, so it needs the string's own writable
  // buffer.
  std::string path = ::testing::TempDir() + "tar_reader_XXXXXX";
  const int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  // The file is unlinked at once; the descriptor stays usable until it is closed.
  unlink(path.c_str());
  EXPECT_EQ(write(fd, archive.data(), archive.size()), static_cast<ssize_t>(archive.size()));
  // The write left the offset at the end of the file, so it is moved back to the start before the
  // reader reads.
  lseek(fd, 0, SEEK_SET);
  auto reader = Reader::over_fd(fd);
  auto out = walk(reader);
  close(fd);
  return out;
}

TEST(TarReader, ReadsBackWhatTheWriterWrote) {
  Bytes archive;
  auto writer = Writer::to_bytes(archive);
  // 200000 bytes is not a multiple of 512, so the padding after a multi-block body is read as
  // well.
  const std::string big(200000, 'z');
  ASSERT_TRUE(writer.append("zpak.toml", as_bytes("format = 1\n")).has_value());
  ASSERT_TRUE(writer.append("blobs/empty", {}).has_value());
  ASSERT_TRUE(writer.append("blobs/big", as_bytes(big)).has_value());
  ASSERT_TRUE(writer.finish().has_value());
  const std::vector<Walked> expected = {{"zpak.toml", 11, 0, "format = 1\n"},
                                        {"blobs/empty", 0, 0, ""},
                                        {"blobs/big", 200000, 0, big}};
  for (const auto& w : {walk_bytes(archive), walk_file(archive)}) {
    // The message streamed after `EXPECT_FALSE` is evaluated only when the check fails, and that
    // is only when `error` holds a value.
    EXPECT_FALSE(w.error.has_value()) << w.error->message();
    EXPECT_EQ(w.entries, expected);
  }
}

TEST(TarReader, StreamsFromAPipe) {
  Bytes archive;
  auto writer = Writer::to_bytes(archive);
  const std::string body(300000, 'p');
  ASSERT_TRUE(writer.append("a", as_bytes(body)).has_value());
  ASSERT_TRUE(writer.append("b", as_bytes("tail")).has_value());
  ASSERT_TRUE(writer.finish().has_value());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The feeder thread fills the pipe while the reader drains it on this thread. Chunks of 777
  // bytes don't divide 512, so headers and bodies arrive split across reads.
  std::thread feeder([&] {
    // Small writes, so the reader sees the archive arrive in pieces.
    for (std::size_t at = 0; at < archive.size(); at += 777) {
      const auto n = std::min<std::size_t>(777, archive.size() - at);
      ASSERT_EQ(write(fds[1], archive.data() + at, n), static_cast<ssize_t>(n));
    }
    // Closing the write end is what gives the reader end-of-file after the last chunk.
    close(fds[1]);
  });
  auto reader = Reader::over_fd(fds[0]);
  auto w = walk(reader);
  feeder.join();
  close(fds[0]);
  EXPECT_FALSE(w.error.has_value());
  EXPECT_EQ(w.entries, (std::vector<Walked>{{"a", 300000, 0, body}, {"b", 4, 0, "tail"}}));
}

TEST(TarReader, BodiesCanBeReadInPiecesOrPassedOver) {
  const std::string first(1000, '1');
  const auto archive = Archive{}.entry("one", first).entry("two", "2222").entry("three", "3").end();
  auto reader = Reader::over_bytes(archive.bytes);
  auto one = reader.next();
  ASSERT_TRUE(one && *one);
  std::array<std::uint8_t, 600> piece;
  // A 1000-byte body fills a 600-byte piece once and then gives 400. After that it gives 0,
  // because the body is used up.
  EXPECT_EQ(reader.read_body(piece), 600u);
  EXPECT_EQ(reader.read_body(piece), 400u);
  EXPECT_EQ(reader.read_body(piece), 0u);
  auto two = reader.next();
  ASSERT_TRUE(two && *two);
  EXPECT_EQ((*two)->path_text(), "two");
  // Only 1 of the 4 body bytes is read. `next` must still land on `three`, passing over the
  // remaining bytes and their padding.
  EXPECT_EQ(reader.read_body(std::span(piece).first(1)), 1u);  // the rest is passed over
  auto three = reader.next();
  ASSERT_TRUE(three && *three);
  EXPECT_EQ((*three)->path_text(), "three");
  // With no buffer, `read_body` returns the rest of the body as bytes.
  EXPECT_EQ(reader.read_body(), to_bytes("3"));
  auto end = reader.next();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
  EXPECT_FALSE(reader.next()->has_value());  // the end stays the end
}

// Overwrites one field and stamps the checksum again, so the header stays valid.
Block with_field(Block block, Field field, std::string_view bytes) {
  set_field(block, field, bytes);
  stamp_checksum(block);
  return block;
}

// The magic `ustar\0` with version `00` marks a POSIX ustar header, whose prefix field the reader
// joins to the name. A writer header with a prefix but without this magic is refused in a later
// test.
Block posix_header(std::string_view prefix, std::string_view name, std::uint64_t size) {
  Block block = header(name, size, '0');
  set_field(block, kMagic, std::string("ustar\0", 6));
  set_field(block, kVersion, "00");
  return with_field(block, kPrefix, prefix);
}

struct WalkCase {
  std::string name;
  Bytes archive;
  std::vector<Walked> entries;
};

TEST(TarReader, WalkingRules) {
  // 150 + 1 + 150 = 301 characters, longer than the name and prefix fields put together.
  const std::string long_name = std::string(150, 'l') + "/" + std::string(150, 'n');
  const std::string garbage(512, 'G');
  // Worked values: the octal size "     12 " is 10; a base-256 size starts with 0x80, and the last
  // byte 0x04 gives 4. The header's own size "not a size" is never parsed because the pax size 3
  // stands in for it. Unknown pax keys such as `mtime` are ignored.
  const WalkCase cases[] = {
      {"empty input", {}, {}},
      {"a zero block ends the walk; nothing after it is read",
       Archive{}.entry("a", "x").raw(std::string(512, '\0')).raw(garbage).bytes,
       {{"a", 1, 0, "x"}}},
      {"input ending at a block boundary ends the walk",
       Archive{}.entry("a", "x").entry("b", "").bytes,
       {{"a", 1, 0, "x"}, {"b", 0, 0, ""}}},
      {"entries of every type are yielded",
       Archive{}.entry("dir/", "", '5').entry("link", "", '2').entry("fifo", "", '6').end().bytes,
       {{"dir/", 0, '5', ""}, {"link", 0, '2', ""}, {"fifo", 0, '6', ""}}},
      {"a long-name record names the next entry only",
       Archive{}
           .record(kGnuLongName, long_name + '\0')
           .entry("short", "b")
           .entry("c", "")
           .end()
           .bytes,
       {{long_name, 1, 0, "b"}, {"c", 0, 0, ""}}},
      {"pax path and size apply to the next entry",
       Archive{}
           .record(kPaxExtended, pax("mtime", "1.5") + pax("path", long_name) + pax("size", "3"))
           .block(with_field(header("ignored", 0, '0'), kSize, "not a size"))
           .padded("xyz")
           .entry("d", "")
           .end()
           .bytes,
       {{long_name, 3, '0', "xyz"}, {"d", 0, 0, ""}}},
      {"global headers and long link names are passed over",
       Archive{}
           .record(kPaxGlobal, pax("comment", "global"))
           .record(kGnuLongLinkName, std::string(3000, 't'))
           .entry("e", "1")
           .end()
           .bytes,
       {{"e", 1, 0, "1"}}},
      {"a POSIX ustar prefix joins the name with a slash",
       Archive{}.block(posix_header("some/dir", "file", 0)).end().bytes,
       {{"some/dir/file", 0, '0', ""}}},
      {"a V7 header without magic",
       Archive{}
           .block(with_field(with_field(header("v7", 2), kMagic, ""), kVersion, ""))
           .padded("77")
           .end()
           .bytes,
       {{"v7", 2, 0, "77"}}},
      {"octal sizes with leading spaces and space terminators",
       Archive{}
           .block(with_field(header("s", 0), kSize, "     12 \0"))
           .padded("0123456789")
           .end()
           .bytes,
       {{"s", 10, 0, "0123456789"}}},
      {"base-256 sizes",
       Archive{}
           .block(
               with_field(header("b", 0), kSize, std::string("\x80\0\0\0\0\0\0\0\0\0\0\x04", 12)))
           .padded("four")
           .end()
           .bytes,
       {{"b", 4, 0, "four"}}},
      {"a name that fills its field",
       Archive{}.entry(std::string(100, 'f'), "").end().bytes,
       {{std::string(100, 'f'), 0, 0, ""}}},
      {"an 'X' header is a pax extended header, as every reader takes it",
       Archive{}.record(kSolarisPaxExtended, pax("path", "from-X")).entry("h", "1").end().bytes,
       {{"from-X", 1, 0, "1"}}},
      {"within one pax header the later record of a key wins",
       Archive{}
           .record(kPaxExtended, pax("path", "first") + pax("path", "second"))
           .entry("h", "")
           .end()
           .bytes,
       {{"second", 0, 0, ""}}},
      {"a long name and a long link name one entry together",
       Archive{}
           .record(kGnuLongName, std::string("named\0", 6))
           .record(kGnuLongLinkName, std::string("target\0", 7))
           .entry("l", "", '2')
           .end()
           .bytes,
       {{"named", 0, '2', ""}}},
      {"a pax size, then a long name",
       Archive{}
           .record(kPaxExtended, pax("size", "2"))
           .record(kGnuLongName, std::string("sized\0", 6))
           .block(header("h", 0))
           .padded("22")
           .end()
           .bytes,
       {{"sized", 2, 0, "22"}}},
      {"size-0 directories named by their header or a record",
       Archive{}
           .entry("old-style/", "", 0)
           .record(kPaxExtended, pax("path", "named/"))
           .entry("x", "", '5')
           .end()
           .bytes,
       {{"old-style/", 0, 0, ""}, {"named/", 0, '5', ""}}},
      {"an unknown type is a regular file with a body",
       Archive{}.entry("z", "zz", 'Z').end().bytes,
       {{"z", 2, 'Z', "zz"}}},
  };
  // Every case must walk cleanly both ways and yield exactly its listed entries.
  for (const auto& c : cases) {
    for (const auto& w : {walk_bytes(c.archive), walk_file(c.archive)}) {
      EXPECT_FALSE(w.error.has_value()) << c.name << ": " << w.error->message();
      EXPECT_EQ(w.entries, c.entries) << c.name;
    }
  }
}

struct ReadApartCase {
  std::string name;
  Bytes archive;
  // The entry the error names can be the record's own header name (`././@LongLink`,
  // `PaxHeaders/x`) when no entry follows the record.
  std::string entry;   // the entry the error names
  std::string reason;  // what it says the readers read apart
  std::size_t entries_before = 0;
};

// Each form is one that GNU tar, bsdtar and Python's tarfile read in different ways, or
// that they read otherwise than a plain walk would; the hidden entry after it is one the
// others would extract.
TEST(TarReader, FormsThatReadersReadApartAreRefusedNamingTheEntry) {
  // A complete header and body for `zpak.toml`, used as the data of an entry that should hold
  // none. A reader that ignores the size would take those bytes as a following entry. At 512 + 512
  // bytes it is declared as 1024.
  const auto hidden_entry = Archive{}.entry("zpak.toml", "hidden").bytes;
  const std::string hidden_bytes(as_text(hidden_entry));
  const std::string declares = " but declares " + std::to_string(hidden_bytes.size()) + " bytes";
  // A writer header, not POSIX ustar, with text in the prefix field. Readers disagree on whether
  // those bytes are part of the name.
  Block gnu_with_prefix = with_field(header("file", 0), kPrefix, "atime");
  std::vector<ReadApartCase> cases;
  // Each dataless type gets a body; the entry `a` before it is yielded, hence the 1 in
  // `entries_before`.
  const std::pair<std::uint8_t, const char*> dataless[] = {
      {'1', "'1'"}, {'2', "'2'"}, {'3', "'3'"}, {'4', "'4'"}, {'5', "'5'"}, {'6', "'6'"}};
  for (const auto& [type, shown] : dataless) {
    cases.push_back({std::string("type ") + shown + " with a size",
                     Archive{}.entry("a", "1").entry("blobs/d", hidden_bytes, type).end().bytes,
                     "blobs/d", std::string("it holds no data (type ") + shown + ")" + declares,
                     1});
  }
  // A name ending in '/' makes types NUL, '0' and '7' a directory. `quote_char` gives the type as
  // it appears in the reason, for example '\0'.
  for (const std::uint8_t type : {std::uint8_t{0}, std::uint8_t{'0'}, std::uint8_t{'7'}}) {
    cases.push_back({"a directory by its name, type " + std::to_string(type),
                     Archive{}.entry("blobs/d/", hidden_bytes, type).end().bytes, "blobs/d/",
                     "it holds no data (type " + quote_char(type) + ")" + declares});
  }
  // For the empty pax path the error names an empty entry, and for the pax path with a NUL it
  // names every byte, including those after the NUL.
  const ReadApartCase more[] = {
      {"a directory by a pax path, with data",
       Archive{}.record(kPaxExtended, pax("path", "d/")).entry("x", hidden_bytes).end().bytes, "d/",
       "it holds no data (type '\\0')" + declares},
      {"a pax size on a symbolic link",
       Archive{}.record(kPaxExtended, pax("size", "512")).entry("l", "", '2').end().bytes, "l",
       "it holds no data (type '2') but has a pax size"},
      {"a pax path, then a long name",
       Archive{}
           .record(kPaxExtended, pax("path", "zpak.toml"))
           .record(kGnuLongName, std::string("other\0", 6))
           .entry("e", "")
           .end()
           .bytes,
       "e", "it is named by both a pax path and a GNU long-name record"},
      {"a long name, then a pax path",
       Archive{}
           .record(kGnuLongName, std::string("other\0", 6))
           .record(kPaxExtended, pax("path", "zpak.toml"))
           .entry("e", "")
           .end()
           .bytes,
       "e", "it is named by both a GNU long-name record and a pax path"},
      {"two long names",
       Archive{}
           .record(kGnuLongName, std::string("one\0", 4))
           .record(kGnuLongName, std::string("two\0", 4))
           .entry("e", "")
           .end()
           .bytes,
       "e", "it is named by two GNU long-name records"},
      {"two long links",
       Archive{}
           .record(kGnuLongLinkName, "one")
           .record(kGnuLongLinkName, "two")
           .entry("e", "", '2')
           .end()
           .bytes,
       "e", "its link is named by two GNU long-link records"},
      {"a long link and a pax linkpath",
       Archive{}
           .record(kGnuLongLinkName, "one")
           .record(kPaxExtended, pax("linkpath", "two"))
           .entry("e", "", '2')
           .end()
           .bytes,
       "e", "its link is named by both a GNU long-link record and a pax linkpath"},
      {"two pax extended headers",
       Archive{}
           .record(kSolarisPaxExtended, pax("path", "one"))
           .record(kPaxExtended, pax("path", "zpak.toml"))
           .entry("e", "")
           .end()
           .bytes,
       "e", "it has two pax extended headers"},
      {"an empty pax path",
       Archive{}.record(kPaxExtended, pax("path", "")).entry("e", "").end().bytes, "",
       "its pax path is empty"},
      {"a pax path with a NUL",
       Archive{}
           .record(kPaxExtended, pax("path", std::string("zpak.toml\0x", 11)))
           .entry("e", "")
           .end()
           .bytes,
       std::string("zpak.toml\0x", 11), "its pax path holds a NUL byte"},
      {"an empty pax linkpath",
       Archive{}.record(kPaxExtended, pax("linkpath", "")).entry("l", "", '2').end().bytes, "l",
       "its pax linkpath is empty"},
      {"a GNU sparse name",
       Archive{}
           .record(kPaxExtended, pax("GNU.sparse.name", "zpak.toml"))
           .entry("e", "")
           .end()
           .bytes,
       "e", "it has the GNU sparse record `GNU.sparse.name`"},
      {"an old GNU sparse file", Archive{}.entry("holes", "abc", 'S').end().bytes, "holes",
       "it is a GNU sparse file (type 'S')"},
      {"a GNU dump directory", Archive{}.entry("zpak.toml", "x", 'D').end().bytes, "zpak.toml",
       "it is a GNU dump directory (type 'D')"},
      {"a multi-volume continuation", Archive{}.entry("m", "x", 'M').end().bytes, "m",
       "it is a GNU multi-volume continuation (type 'M')"},
      {"a volume label", Archive{}.entry("v", "x", 'V').end().bytes, "v",
       "it is a GNU volume label (type 'V')"},
      {"a Solaris access control list", Archive{}.entry("a", "x", 'A').end().bytes, "a",
       "it is a Solaris access control list (type 'A')"},
      {"a name prefix in a GNU header", Archive{}.block(gnu_with_prefix).end().bytes, "file",
       "its header is not POSIX ustar but holds a name prefix"},
      {"an unknown type named as a directory, with data",
       Archive{}.entry("blobs/", "x", 'E').end().bytes, "blobs/",
       "it holds no data (type 'E') but declares 1 bytes"},
      {"a long name over a header named as a directory, with data",
       Archive{}.record(kGnuLongName, "file").entry("dir/", "x").end().bytes, "file",
       "it holds no data (type '\\0') but declares 1 bytes"},
      {"an entry without a name", Archive{}.entry("", "x").end().bytes, "", "its name is empty"},
      {"a long name with no entry after it",
       Archive{}.entry("a", "").record(kGnuLongName, "zpak.toml").end().bytes, "././@LongLink",
       "it is a record with no entry after it", 1},
      {"a pax header at the end of the input",
       Archive{}.record(kPaxExtended, pax("path", "zpak.toml")).bytes, "PaxHeaders/x",
       "it is a record with no entry after it"},
      {"a global path",
       Archive{}.record(kPaxGlobal, pax("path", "zpak.toml")).entry("e", "").end().bytes,
       "PaxHeaders/x", "its pax global header sets `path`"},
      {"a global size", Archive{}.record(kPaxGlobal, pax("size", "0")).entry("e", "x").end().bytes,
       "PaxHeaders/x", "its pax global header sets `size`"},
      {"a global sparse record",
       Archive{}.record(kPaxGlobal, pax("GNU.sparse.major", "1")).entry("e", "x").end().bytes,
       "PaxHeaders/x", "its pax global header has the GNU sparse record `GNU.sparse.major`"},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  for (const auto& c : cases) {
    for (const auto& w : {walk_bytes(c.archive), walk_file(c.archive)}) {
      ASSERT_TRUE(w.error.has_value()) << c.name;
      EXPECT_EQ(w.error->kind, TarError::Kind::ReadApart) << c.name << ": " << w.error->message();
      // Every message has the same form: "archive entry", the quoted name, "is read differently by
      // tar readers:", and then the reason.
      EXPECT_EQ(w.error->message(), "archive entry " + quote_text(c.entry) +
                                        " is read differently by tar readers: " + c.reason)
          << c.name;
      EXPECT_EQ(w.entries.size(), c.entries_before) << c.name;
    }
  }
}

TEST(TarReader, PathBytesAreKeptAsTheyAre) {
  // 0xC3 0xA9 is valid UTF-8, and a lone 0xFF is not.
  const auto archive = Archive{}.entry("caf\xC3\xA9-\xFF", "").end();
  auto reader = Reader::over_bytes(archive.bytes);
  auto entry = reader.next();
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->path, to_bytes("caf\xC3\xA9-\xFF"));
  // `path` keeps the raw bytes, while `path_text` keeps the valid é and replaces 0xFF with U+FFFD
  // (EF BF BD).
  EXPECT_EQ((*entry)->path_text(), "caf\xC3\xA9-\xEF\xBF\xBD");
}

struct MalformedCase {
  std::string name;
  Bytes archive;
  std::string message;
  std::size_t entries_before = 0;  // entries yielded before the failure
};

TEST(TarReader, MalformedInputsFailWithTheirMessage) {
  Block bad_sum = header("a", 0);
  // Changes a name byte after the checksum was stamped, so the stored sum no longer matches.
  bad_sum[0] = 'b';
  Block zero_sum = header("a", 0);
  // A checksum field of NULs alone has no digits; it fails as a mismatch, not as a bad number.
  set_field(zero_sum, kChecksum, "");
  // The 0x80 flag followed by eight 0xFF bytes is 2^64-1, the largest size a `uint64_t` holds.
  // Parsing succeeds, and the failure comes only when the body runs out.
  const std::string huge_base256("\x80\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff", 12);
  // Worked values: (1 << 33) - 1 is the largest 11-digit octal size. "\x80\0\0\x01" followed by
  // eight zeros is 2^64, out of range. A first byte of 0xFF marks a negative base-256 value. Pax
  // header limits are 65536 bytes for long names and 1048576 bytes for pax headers, and a size of
  // 65537 fails before its body is read. In "99 path=b\n" the error offset is 9 because the record
  // before it, "9 path=a\n", is 9 bytes. "3 a=\n" is 5 bytes but claims 3.
  const MalformedCase cases[] = {
      {"a header changed after its checksum", Archive{}.block(bad_sum).end().bytes,
       "archive header checksum mismatch"},
      {"a checksum field without digits", Archive{}.block(zero_sum).end().bytes,
       "archive header checksum mismatch"},
      {"text that is not an archive", Archive{}.raw(std::string(2048, 'A')).bytes,
       "archive header checksum mismatch"},
      {"a second header that is damaged",
       Archive{}.entry("a", "1").raw(std::string(512, '\x01')).bytes,
       "archive header checksum mismatch", 1},
      {"input ending inside the first header", Archive{}.raw(std::string(100, 'x')).bytes,
       "failed to read entire block"},
      {"input ending inside a later header",
       Archive{}.entry("a", "1").raw(as_text(header("b", 0)).substr(0, 300)).bytes,
       "failed to read entire block", 1},
      {"input ending inside a body",
       Archive{}.block(header("a", 1000)).raw(std::string(600, 'b')).bytes,
       "unexpected EOF during skip", 1},
      {"input ending inside the padding", Archive{}.block(header("a", 3)).raw("abc").bytes,
       "unexpected EOF during skip", 1},
      {"an 8 GiB size over a few bytes",
       Archive{}.block(header("a", (std::uint64_t{1} << 33) - 1)).raw("few").bytes,
       "unexpected EOF during skip", 1},
      {"the largest base-256 size over a few bytes",
       Archive{}.block(with_field(header("a", 0), kSize, huge_base256)).raw("few").bytes,
       "unexpected EOF during skip", 1},
      {"a size with a digit that is not octal",
       Archive{}.block(with_field(header("a", 0), kSize, "00000000089")).end().bytes,
       "archive header field `size` is not a number: \"00000000089\""},
      {"a size with text after its digits",
       Archive{}.block(with_field(header("a", 0), kSize, "0000000001x")).end().bytes,
       "archive header field `size` is not a number: \"0000000001x\""},
      {"a blank size", Archive{}.block(with_field(header("a", 0), kSize, "")).end().bytes,
       "archive header field `size` is not a number: \"\""},
      {"a negative base-256 size",
       Archive{}.block(with_field(header("a", 0), kSize, std::string(12, '\xff'))).end().bytes,
       "archive header field `size` is out of range"},
      {"a base-256 size beyond 64 bits",
       Archive{}
           .block(
               with_field(header("a", 0), kSize, std::string("\x80\0\0\x01\0\0\0\0\0\0\0\0", 12)))
           .end()
           .bytes,
       "archive header field `size` is out of range"},
      {"a record with a bad size",
       Archive{}.block(with_field(header("L", 0, kGnuLongName), kSize, "zz")).end().bytes,
       "archive header field `size` is not a number: \"zz\""},
      {"a long-name record over its limit",
       Archive{}.block(header("././@LongLink", 65537, kGnuLongName)).raw("few").bytes,
       "GNU long-name record of 65537 bytes exceeds the limit of 65536 bytes"},
      {"a pax header over its limit",
       Archive{}.block(header("PaxHeaders/x", std::uint64_t{1} << 40, kPaxExtended)).end().bytes,
       "pax extended header of 1099511627776 bytes exceeds the limit of 1048576 bytes"},
      {"a long-name record cut short",
       Archive{}
           .block(header("././@LongLink", 2000, kGnuLongName))
           .raw(std::string(700, 'n'))
           .bytes,
       "unexpected EOF during skip"},
      {"a long-name record without its padding",
       Archive{}.block(header("././@LongLink", 5, kGnuLongName)).raw("name\0").bytes,
       "unexpected EOF during skip"},
      {"a pax record without a length", Archive{}.record(kPaxExtended, "path=x\n").end().bytes,
       "malformed pax extended header record at byte 0"},
      {"a pax record longer than the header",
       Archive{}.record(kPaxExtended, pax("path", "a") + "99 path=b\n").end().bytes,
       "malformed pax extended header record at byte 9"},
      {"a pax record not ending in a line feed",
       Archive{}.record(kPaxExtended, "10 path=ab").end().bytes,
       "malformed pax extended header record at byte 0"},
      {"a pax record without '='", Archive{}.record(kPaxExtended, "9 pathab\n").end().bytes,
       "malformed pax extended header record at byte 0"},
      {"a pax record with an empty key", Archive{}.record(kPaxExtended, "6 =ab\n").end().bytes,
       "malformed pax extended header record at byte 0"},
      {"a pax record whose length is too short for it",
       Archive{}.record(kPaxExtended, "3 a=\n").end().bytes,
       "malformed pax extended header record at byte 0"},
      {"a pax size that is not a number",
       Archive{}.record(kPaxExtended, pax("size", "12a")).entry("a", "").end().bytes,
       "pax extended header field `size` is not a number: \"12a\""},
      {"a pax size beyond 64 bits",
       Archive{}
           .record(kPaxExtended, pax("size", "18446744073709551616"))
           .entry("a", "")
           .end()
           .bytes,
       "pax extended header field `size` is not a number: \"18446744073709551616\""},
  };
  // Each case must fail with exactly its message, after exactly `entries_before` entries.
  for (const auto& c : cases) {
    for (const auto& w : {walk_bytes(c.archive), walk_file(c.archive)}) {
      ASSERT_TRUE(w.error.has_value()) << c.name;
      EXPECT_EQ(w.error->message(), c.message) << c.name;
      EXPECT_EQ(w.entries.size(), c.entries_before) << c.name;
    }
  }
}

TEST(TarReader, DiagnosticForms) {
  const std::pair<TarError, std::string> cases[] = {
      {TarError::of(TarError::Kind::ChecksumMismatch), "ChecksumMismatch"},
      {TarError::of(TarError::Kind::TruncatedEntry), "TruncatedEntry"},
      {TarError::invalid_number("size", "8"), "InvalidNumber { field: \"size\", text: \"8\" }"},
      {TarError::record_too_large(TarError::Record::LongName, 70000, 65536),
       "RecordTooLarge { record: LongName, size: 70000, limit: 65536 }"},
      {TarError::malformed_pax_record(9), "MalformedPaxRecord { offset: 9 }"},
      {TarError::io(21), "Io { errnum: 21 }"},
      {TarError::read_apart("d\n", "it is"), "ReadApart { entry: \"d\\n\", reason: \"it is\" }"},
  };
  // `debug()` writes the kind, then any fields in braces with text quoted and escaped (a newline
  // as \n).
  for (const auto& [error, debug] : cases) EXPECT_EQ(error.debug(), debug);
}

TEST(TarReader, AFailureRepeatsOnEveryLaterCall) {
  // The header declares 1000 bytes but only 5 follow, and no padding or end blocks come after
  // them.
  const auto archive = Archive{}.block(header("a", 1000)).raw("short");
  auto reader = Reader::over_bytes(archive.bytes);
  ASSERT_TRUE(reader.next().has_value());
  EXPECT_EQ(reader.read_body(), to_bytes("short"));  // a cut body reads short...
  auto failed = reader.next();                       // ...and the walk reports it
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, TarError::Kind::TruncatedEntry);
  // After a failure, every later `next` and `read_body` returns that same error.
  EXPECT_EQ(reader.next().error(), failed.error());
  EXPECT_EQ(reader.read_body().error(), failed.error());
}

TEST(TarReader, ASourceFailureIsTheSystemError) {
  const int dir = open(::testing::TempDir().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  // Reading a directory descriptor fails with EISDIR. The message is the system's text followed by
  // the error number.
  auto reader = Reader::over_fd(dir);
  auto entry = reader.next();
  close(dir);
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().message(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vesk::tar
