// The tar writer and reader against GNU tar, an independent implementation of the format.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tar/reader.hpp"
#include "support/tar/writer.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk::tar {
namespace {

namespace fs = std::filesystem;

using testing::write_file;

// `status` holds the exit code when the shell exited normally, and -1 otherwise (for example, when
// it was killed by a signal). `out` and `err` hold the whole text of the files the command's two
// streams were sent to.
struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Each test gets its own scratch directory. Every command goes through `run`, so relative names
// such as `out.zpak`, `src` and `x` resolve inside that directory.
class GnuTar : public ::testing::Test {
 protected:
  // Runs a shell command in the temporary directory, in UTC, capturing its output.
  CommandRun run(const std::string& command) {
    // Each run writes these two files again, so a later run's output replaces the one before it.
    const auto out = dir_ / "stdout";
    const auto err = dir_ / "stderr";
    // `TZ=UTC` makes a zero mtime list as `1970-01-01 00:00`. `LC_ALL=C` keeps the listing columns
    // and messages in the plain form the tests compare against.
    const auto line = "cd '" + dir_.path().string() + "' && TZ=UTC LC_ALL=C " + command + " >'" +
                      out.string() + "' 2>'" + err.string() + "'";
    CommandRun r;
    const int status = std::system(line.c_str());
    // `std::system` returns a wait status rather than an exit code, so the code is taken out with
    // `WIFEXITED`/`WEXITSTATUS`.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = testing::slurp(out);
    r.err = testing::slurp(err);
    return r;
  }

  testing::ScratchDir dir_;
};

// Splitting on whitespace makes the comparison ignore the column padding that `tar tv` adds
// between fields.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Gives deterministic non-text bytes, byte i being i*7 mod 251. For example, byte 1 is 7 and byte
// 36 is 252 mod 251 = 1. NUL bytes appear, and the pattern repeats every 251 bytes, so it never
// lines up with 512-byte blocks.
std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i * 7 % 251);
  return out;
}

TEST_F(GnuTar, ListsAndExtractsWhatTheWriterWrote) {
  // `blobs/` plus 64 characters is 70 bytes, which fits the 100-byte name field without any
  // extension record.
  const std::string digest_name = "blobs/" + std::string(64, 'a');
  // The bodies cover a partial block (173 bytes), exactly one block (512 bytes, no padding), an
  // empty body, and many blocks that don't end on a boundary (70000 bytes).
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"zpak.toml", "format = 1\npackage_id = \"zpak:00\"\n"},
      {"signed-root", pattern(173)},
      {"manifest.toml", std::string(512, 'm')},
      {"collection.zrc", ""},
      {digest_name, pattern(70000)},
  };
  Bytes archive;
  auto writer = Writer::to_bytes(archive);
  for (const auto& [name, body] : entries) ASSERT_TRUE(writer.append(name, as_bytes(body)));
  ASSERT_TRUE(writer.finish());
  write_file(dir_ / "out.zpak", as_text(archive));

  // Each listed line must show mode `rw-r--r--`, owner `0/0`, the body size, the epoch as mtime
  // and the name, in the order the entries were appended.
  const auto listed = run("tar tvf out.zpak");
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  std::istringstream lines(listed.out);
  for (const auto& [name, body] : entries) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << name;
    EXPECT_EQ(words(line),
              (std::vector<std::string>{"-rw-r--r--", "0/0", std::to_string(body.size()),
                                        "1970-01-01", "00:00", name}));
  }
  // Nothing may follow the last entry, so the end-of-archive blocks must not list as an entry.
  std::string extra;
  EXPECT_FALSE(std::getline(lines, extra)) << extra;

  // GNU tar must create the `blobs/` directory from the entry's path, and each extracted file must
  // match its body byte for byte.
  const auto extracted = run("mkdir x && tar xf out.zpak -C x");
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(extracted.err, "");
  for (const auto& [name, body] : entries)
    EXPECT_EQ(testing::slurp(dir_ / "x" / name), body) << name;
}

struct Expected {
  std::string path;
  std::uint8_t type;
  std::string body;
  friend bool operator==(const Expected&, const Expected&) = default;
};

void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{" << e.path << ", type " << e.type << ", " << e.body.size() << " bytes}";
}

// Calls `next` then `read_body` until `next` yields an empty optional, which is the clean end. A
// failure is recorded as a test failure and returns the entries gathered so far. Each body's
// length is checked against the size in its header.
std::vector<Expected> walk_all(Reader& reader) {
  std::vector<Expected> out;
  while (true) {
    auto entry = reader.next();
    EXPECT_TRUE(entry.has_value()) << entry.error().message();
    // `!entry` is an error, and `!*entry` is the end of the archive.
    if (!entry || !*entry) return out;
    auto body = reader.read_body();
    EXPECT_TRUE(body.has_value());
    if (!body) return out;
    EXPECT_EQ(body->size(), (*entry)->size);
    out.push_back({(*entry)->path_text(), (*entry)->type, std::string(as_text(*body))});
  }
}

TEST_F(GnuTar, ReaderReadsArchivesOfEveryFormat) {
  // Fits ustar only through its prefix field.
  const std::string split_name = std::string(60, 'd') + "/" + std::string(80, 'f');
  // Fits no ustar header at all.
  const std::string deep_name =
      std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');
  // Listed in the order tar is given the names, which is also the order the reader must yield
  // them. Type codes: '0' regular, '5' directory, '2' symbolic link, '1' hard link, '6' FIFO.
  const std::vector<Expected> files = {
      {"short.txt", '0', "hello\n"},
      {"empty", '0', ""},
      {"big.bin", '0', pattern(70000)},
      {"dir/", '5', ""},
      {split_name, '0', "split"},
      {deep_name, '0', "deep"},
      // Links and FIFOs hold no data; a long link target takes a record of its own.
      {"link", '2', ""},
      {"long-link", '2', ""},
      {"hard", '1', ""},
      {"fifo", '6', ""},
  };
  const auto src = dir_ / "src";
  // `short.txt` comes before `hard` in `files`, so the target of the hard link exists when the
  // link is made.
  for (const auto& f : files) {
    if (f.type == '5') {
      fs::create_directories(src / f.path);
    } else if (f.path == "link") {
      fs::create_symlink("short.txt", src / f.path);
    } else if (f.path == "long-link") {
      // A 150-character target overflows the 100-byte linkname field.
      fs::create_symlink(std::string(150, 't'), src / f.path);
    } else if (f.type == '1') {
      fs::create_hard_link(src / "short.txt", src / f.path);
    } else if (f.type == '6') {
      ASSERT_EQ(mkfifo((src / f.path).c_str(), 0644), 0);
    } else {
      write_file(src / f.path, f.body);
    }
  }
  struct Format {
    std::string options;
    bool deep;  // whether the format holds the deepest name and the long link target
  };
  // The pax global variant adds a 'g' header that the reader must pass over. Plain ustar can hold
  // neither the 302-character deep name nor the 150-character link target.
  const Format formats[] = {
      {"", true},
      {"--format=gnu", true},
      {"--format=pax", true},
      {"--format=pax --pax-option=comment=global", true},
      {"--format=ustar", false},
  };
  for (const auto& format : formats) {
    std::vector<Expected> expected;
    std::string names;
    for (const auto& f : files) {
      if ((f.path == deep_name || f.path == "long-link") && !format.deep) continue;
      expected.push_back(f);
      // Each name is single-quoted for the shell and passed in list order.
      names += " '" + f.path + "'";
    }
    const auto made = run("tar -C src -cf made.tar " + format.options + names);
    ASSERT_EQ(made.status, 0) << format.options << ": " << made.err;

    const auto archive = testing::slurp(dir_ / "made.tar");
    // The same archive is read from memory and again through a file descriptor, and both walks
    // must give the same entries.
    auto from_memory = Reader::over_bytes(as_bytes(archive));
    EXPECT_EQ(walk_all(from_memory), expected) << format.options;

    const int fd = open((dir_ / "made.tar").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto from_file = Reader::over_fd(fd);
    EXPECT_EQ(walk_all(from_file), expected) << format.options;
    close(fd);
  }
}

// GNU tar and tarfile expand a sparse file and bsdtar keeps its stored regions: refused.
TEST_F(GnuTar, ReaderRefusesGnuSparseFiles) {
  fs::create_directories(dir_ / "src");
  const int fd = open((dir_ / "src" / "holes").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // More data regions than the header's own sparse map holds.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(pwrite(fd, "data", 4, i * 65536), 4);
  // Extends the file to 786432 bytes, so it ends in a hole after the last 4-byte region at
  // 11*65536.
  ASSERT_EQ(ftruncate(fd, 12 * 65536), 0);
  close(fd);
  for (const std::string format : {"gnu", "pax"}) {
    const auto made =
        run("tar -C src --format=" + format + " --sparse -cf made.tar holes && echo made");
    ASSERT_EQ(made.status, 0) << made.err;
    const auto archive = testing::slurp(dir_ / "made.tar");
    auto reader = Reader::over_bytes(as_bytes(archive));
    // The very first `next` must fail. The sparse entry is refused with `ReadApart` and its name
    // `holes`, not yielded.
    auto holes = reader.next();
    ASSERT_FALSE(holes.has_value()) << format;
    EXPECT_EQ(holes.error().kind, TarError::Kind::ReadApart) << format;
    EXPECT_NE(holes.error().message().find("holes"), std::string::npos)
        << format << ": " << holes.error().message();
  }
}

}  // namespace
}  // namespace vesk::tar
