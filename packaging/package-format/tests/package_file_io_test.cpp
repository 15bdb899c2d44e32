/*
 * Tests writing a package archive and reading it back, both into memory and as a streamed file.
 * `write_package` must produce the same bytes on every run and keep the size limit, and a failed
 * write must leave the previous output and no temporary file. The readers
 * (`testing::read_package`, `PackageFile::open` and `load_package`) must refuse broken archives
 * with the same messages. Where a file is rewritten after indexing, a streamed verify must report
 * the change rather than use the new bytes.
 */
#include "package_format/package_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "package_format/load_package.hpp"
#include "package_format/package_descriptor.hpp"
#include "package_format/package_file.hpp"
#include "package_format/testing/package_fixtures.hpp"
#include "package_format/testing/read_package.hpp"
#include "package_format/verify.hpp"
#include "package_format/write_package.hpp"
#include "support/tar/writer.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

// Only the last extension is replaced by ".zpak" and then ".tmp.<pid>" is appended. Examples:
// "a.tar.gz" keeps ".tar"; ".zpak" is a dot-file with no extension, so ".zpak" is added; "..x" has
// stem "." and extension ".x". A trailing separator is dropped. "", "/" and "a/.." have no file
// name to work from, so they come back unchanged.
TEST(TemporaryPackagePath, ReplacesOrAddsTheExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"out/pkg.zpak", "out/pkg.zpak.tmp.4242"},
      {"pkg", "pkg.zpak.tmp.4242"},
      {"a.tar.gz", "a.tar.zpak.tmp.4242"},
      {"pkg.", "pkg.zpak.tmp.4242"},
      {".zpak", ".zpak.zpak.tmp.4242"},
      {"..x", "..zpak.tmp.4242"},
      {"dir/pkg.zpak/", "dir/pkg.zpak.tmp.4242"},
      {"", ""},
      {"/", "/"},
      {"a/..", "a/.."},
  };
  for (const auto& [output, temp] : cases) {
    EXPECT_EQ(temporary_package_path(output, 4242).string(), temp) << output;
  }
}

class PackageWriterTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;
  SigningIdentity identity_ = fixtures::test_identity();
  fs::path out_ = dir_ / "pkg.zpak";

  // Names of everything in the scratch directory, used to show that no temporary file outlived a
  // write.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }
};

// The payload entry "copy" has the same bytes as the manifest, so it has the same digest and is
// one map entry.
TEST_F(PackageWriterTest, WritesDeterministicallyAndReadsBack) {
  std::string manifest_text = *encode_manifest(fixtures::app_manifest(identity_));
  // One payload file has the manifest's bytes: it travels once, as manifest.toml.
  auto p = fixtures::build_package(fixtures::app_manifest(identity_),
                                   {{"bin/app", "run"}, {"copy", manifest_text}, {"empty", ""}},
                                   identity_);
  ASSERT_TRUE(write_package(out_, p.id, p.blobs));
  std::string first = slurp(out_);
  // Writing the same id and blobs to a second path must give byte-identical output.
  ASSERT_TRUE(write_package(dir_ / "again.zpak", p.id, p.blobs));
  EXPECT_EQ(first, slurp(dir_ / "again.zpak"));
  // A tar header begins with the entry name, so the descriptor must be the first entry.
  EXPECT_EQ(first.substr(0, 9), "zpak.toml");
  // Tar works in 512-byte blocks, so the whole archive, end marker included, is a whole number of
  // blocks.
  EXPECT_EQ(first.size() % 512, 0u);

  auto read = testing::read_package(out_);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->package_id, p.id);
  EXPECT_EQ(read->blobs.size(), p.blobs.size());
  // Presence by digest is checked; the bodies themselves are not compared here.
  for (const auto& [digest, bytes] : p.blobs) EXPECT_NE(read->blobs.find(digest), nullptr);

  // `load_package` reads from an in-memory byte buffer rather than a path, and it also decodes the
  // manifest.
  auto loaded = load_package(as_bytes(first));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->package_id, p.id);
  EXPECT_EQ(loaded->manifest, fixtures::app_manifest(identity_));
}

TEST_F(PackageWriterTest, GnuTarListsThePackage) {
  auto p =
      fixtures::build_package(fixtures::app_manifest(identity_), {{"bin/app", "run"}}, identity_);
  ASSERT_TRUE(write_package(out_, p.id, p.blobs));
  std::string listing;
  // Runs the system `tar` so the archive is checked against an outside reader and not only against
  // this project's reader.
  FILE* pipe = ::popen(("tar tvf " + out_.string()).c_str(), "r");
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) listing += buf;
  EXPECT_EQ(::pclose(pipe), 0);
  // Entries are written with mode 0644, uid and gid 0 and an mtime of the epoch, which is what
  // keeps the bytes the same across runs.
  EXPECT_TRUE(listing.starts_with("-rw-r--r-- 0/0 ")) << listing;
  EXPECT_NE(listing.find(" 96 1970-01-01 00:00 zpak.toml\n"), std::string::npos) << listing;
  // The descriptor and the signed root have fixed sizes of 96 and 173 bytes for this fixture;
  // payload blobs are stored under "blobs/" plus their digest text.
  EXPECT_NE(listing.find(" 173 1970-01-01 00:00 signed-root"), std::string::npos);
  EXPECT_NE(listing.find("blobs/" + digest_text(hash_bytes(std::string_view("run")))),
            std::string::npos);
}

TEST_F(PackageWriterTest, ApplicationSizeLimit) {
  // The archive holds five headers, the bodies padded to blocks and the end marker; the
  // payload is sized so the file lands exactly on the limit, then one block over.
  auto size_for = [&](std::size_t payload) {
    auto p = fixtures::build_package(fixtures::app_manifest(identity_),
                                     {{"bin/app", std::string(payload, 'x')}}, identity_);
    EXPECT_TRUE(write_package(out_, p.id, p.blobs));
    return fs::file_size(out_);
  };
  // A 512-byte payload fills exactly one block. Because `base` and the limit are both whole
  // blocks, adding their difference to the payload grows the file by exactly that much.
  std::uint64_t base = size_for(512);
  std::size_t fits = 512 + (5242880 - base);
  // 5242880 is the limit named in the error text below; the file must be allowed to reach it
  // exactly.
  EXPECT_EQ(size_for(fits), 5242880u);

  // Stale contents at the output path must survive a refused write.
  std::ofstream(out_) << "previous";
  auto p = fixtures::build_package(fixtures::app_manifest(identity_),
                                   {{"bin/app", std::string(fits + 1, 'x')}}, identity_);
  // One byte more needs a further padded block: 5242880 + 512 = 5243392, the size the message
  // reports.
  auto r = write_package(out_, p.id, p.blobs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "application zpak is 5243392 bytes; limit is 5242880 bytes");
  EXPECT_EQ(slurp(out_), "previous");
  // Neither the output nor a temporary beside it may change, so "pkg.zpak" is the only name left.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"pkg.zpak"});
}

TEST_F(PackageWriterTest, FailuresLeaveNothingBehind) {
  auto p = fixtures::build_package(fixtures::app_manifest(identity_), {}, identity_);
  // A blob map without the manifest blob cannot be written.
  BlobMap no_manifest = fixtures::without(p.blobs, p.root.manifest_hash);
  auto r = write_package(out_, p.id, no_manifest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "manifest blob missing");
  // The write fails before anything is created: no output file and no temporary file.
  EXPECT_TRUE(leftovers().empty());
}

// A leftover at the temporary's name (a run killed outright, with this pid) makes the write
// take the next free one of "<name>.1", "<name>.2", ... up to ".100", and stays as it was;
// with every one of them taken, the write fails as it did when the first name was all.
TEST_F(PackageWriterTest, TakenTemporaryNamesAreLeftAloneAndTheNextFreeOneTaken) {
  auto p = fixtures::build_package(fixtures::app_manifest(identity_), {}, identity_);
  const fs::path first = temporary_package_path(out_, ::getpid());
  auto suffixed = [&](int from, int to) {
    std::vector<std::string> names;
    for (int n = from; n <= to; ++n)
      names.push_back(first.filename().string() + "." + std::to_string(n));
    return names;
  };
  struct Case {
    std::string what;
    std::vector<std::string> taken;  // beside the first name
    bool written;
  };
  const Case cases[] = {
      {"the first taken, and some after it", {suffixed(1, 1)[0], suffixed(3, 3)[0]}, true},
      {"all but the last", suffixed(1, 99), true},
      {"all", suffixed(1, 100), false},
  };
  for (const Case& c : cases) {
    testing::ScratchDir dir;
    const fs::path out = dir / out_.filename();
    std::vector<std::string> taken = c.taken;
    // In every case the unsuffixed temporary name is also occupied.
    taken.push_back(first.filename());
    for (const auto& name : taken) std::ofstream(dir / name) << "left by " << name;
    auto r = write_package(out, p.id, p.blobs);
    EXPECT_EQ(r.has_value(), c.written) << c.what;
    if (!r) {
      // The error always names the first temporary path, even after every suffixed name was tried.
      EXPECT_EQ(r.error().message(),
                "create temporary package " + (dir / first.filename()).string())
          << c.what;
    }
    for (const auto& name : taken) EXPECT_EQ(slurp(dir / name), "left by " + name) << c.what;
    // On success only the output is added; the temporary file the write used is no longer present.
    if (c.written) taken.push_back(out.filename());
    // `dir.names()` is compared with this sorted list, so it must return names in sorted order.
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(dir.names(), taken) << c.what;
  }
}

// Builds an in-memory tar with the entries in the given order, repeated names included. A failed
// append or finish fails the calling test.
Bytes tar_of(std::initializer_list<std::pair<std::string, std::string>> entries) {
  Bytes out;
  auto w = tar::Writer::to_bytes(out);
  for (const auto& [name, body] : entries) EXPECT_TRUE(w.append(name, as_bytes(body)));
  EXPECT_TRUE(w.finish());
  return out;
}

// Each case is written to `out_` and read by both readers; both must fail with the same message
// and, where given, the same first cause.
TEST_F(PackageWriterTest, ReaderRefusals) {
  auto write_bytes = [&](const Bytes& b) {
    std::ofstream(out_, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  };
  const std::string id_text = "zpak:" + std::string(64, 'a');
  const struct {
    Bytes archive;
    std::string message;
    std::string cause_prefix;
  } cases[] = {
      {{}, ".zpak is missing zpak.toml", ""},
      {tar_of({{"other", "x"}}), ".zpak is missing zpak.toml", ""},
      {tar_of({{"zpak.toml", "package_id = \"zpak:abc\"\nformat = 7\n"}}),
       "bad package id \"zpak:abc\": hex decode failed: Odd number of digits", ""},
      {tar_of({{"zpak.toml", "package_id = \"a\"\npackage_id = \"b\"\nformat = 1\n"}}),
       "toml decode zpak.toml", "TOML parse error at line 2"},
      {tar_of({{"zpak.toml", "format = 1\n"}}), "toml decode zpak.toml", "TOML parse error"},
      {tar_of({{"zpak.toml", "nonsense ["},
               {"zpak.toml", "package_id = \"" + id_text + "\"\nformat = 1\n"}}),
       "toml decode zpak.toml", "TOML parse error"},
  };
  // Both readers refuse alike: the one that streams payload blobs only keeps them apart.
  auto read_error = [&](bool streamed) -> Error {
    // Hash mode streams payload bodies and hashes them instead of holding them.
    if (streamed) return PackageFile::open(out_, PackageFile::Payload::Hash).error();
    return testing::read_package(out_).error();
  };
  for (const auto& c : cases) {
    write_bytes(c.archive);
    for (bool streamed : {false, true}) {
      // The read is done once to show it fails and again inside `read_error` to get the error.
      ASSERT_FALSE(streamed ? bool(PackageFile::open(out_, PackageFile::Payload::Hash))
                            : bool(testing::read_package(out_)));
      Error e = read_error(streamed);
      EXPECT_EQ(e.message(), c.message) << streamed;
      if (!c.cause_prefix.empty()) {
        ASSERT_EQ(e.causes().size(), 1u);
        EXPECT_TRUE(e.causes()[0].starts_with(c.cause_prefix)) << e.causes()[0];
      }
    }
  }
  // A payload body cut short is the tar reader's error, unchanged, for both.
  Bytes cut = tar_of({{"zpak.toml", "package_id = \"" + id_text + "\"\nformat = 1\n"},
                      {"blobs/x", std::string(2000, 'x')}});
  // Three blocks keep the descriptor header, the descriptor body and the blob header. The
  // 2000-byte body of "blobs/x" is gone, so the reader fails while skipping it.
  cut.resize(512 * 3);
  write_bytes(cut);
  EXPECT_EQ(read_error(false).message(), read_error(true).message());
  EXPECT_EQ(read_error(true).message(), "unexpected EOF during skip");
  // The last descriptor counts; names are compared exactly.
  write_bytes(
      tar_of({{"zpak.toml", "package_id = \"zpak:00\"\nformat = 1\n"},
              {"./signed-root", "ignored"},
              {"blobs/not-hex", "kept"},
              {"zpak.toml", "format = 2\npackage_id = \"" + id_text + "\"\nextra = [1]\n"}}));
  auto ok = testing::read_package(out_);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(format_package_id(ok->package_id), id_text);
  EXPECT_EQ(ok->blobs.size(), 1u);
  // Blobs are keyed by the hash of their body, so "blobs/not-hex" is kept under the digest of
  // "kept" and not under its name.
  EXPECT_NE(ok->blobs.find(hash_bytes(std::string_view("kept"))), nullptr);

  auto missing = testing::read_package(dir_ / "absent.zpak");
  ASSERT_FALSE(missing);
  // A missing file is reported as "open <path>" by both readers.
  EXPECT_EQ(missing.error().message(), "open " + (dir_ / "absent.zpak").string());
  EXPECT_EQ(PackageFile::open(dir_ / "absent.zpak", PackageFile::Payload::Hash).error().message(),
            missing.error().message());
}

// The archive of a package with every blob but the signed root under "blobs/", so the
// manifest and the collection can only be found by their digests.
Bytes tar_with_blobs_only(const fixtures::BuiltPackage& p, std::size_t& manifest_offset) {
  Bytes out;
  auto w = tar::Writer::to_bytes(out);
  EXPECT_TRUE(w.append("zpak.toml", as_bytes(encode_package_descriptor(p.id))));
  EXPECT_TRUE(w.append("signed-root", *p.blobs.find(Digest{p.id.bytes})));
  for (const auto& [digest, bytes] : p.blobs) {
    if (digest == Digest{p.id.bytes}) continue;
    // The recorded offset is the body's start, one 512-byte header past the current end of the
    // archive.
    if (digest == p.root.manifest_hash) manifest_offset = out.size() + 512;
    EXPECT_TRUE(w.append("blobs/" + digest_text(digest), bytes));
  }
  EXPECT_TRUE(w.finish());
  return out;
}

// The 300000-byte payload is large enough that the streamed reader keeps it by place in the file
// and not as bytes.
TEST_F(PackageWriterTest, StreamedReadVerifiesLikeTheBlobMap) {
  auto p =
      fixtures::build_package(fixtures::app_manifest(identity_),
                              {{"bin/app", std::string(300000, 'a')}, {"b", "bee"}}, identity_);
  std::size_t manifest_at = 0;
  Bytes archive = tar_with_blobs_only(p, manifest_at);
  std::ofstream(out_, std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), archive.size());
  const PublicKey key = identity_.public_key();

  auto held = testing::read_package(out_);
  auto streamed = PackageFile::open(out_, PackageFile::Payload::Hash);
  ASSERT_TRUE(held && streamed);
  EXPECT_EQ(streamed->package_id(), p.id);
  // `{&key, 1}` is a span holding a single trusted key; the in-memory result must be `Trusted`.
  VerifyOutcome expected = verify_package(held->blobs, held->package_id, {&key, 1});
  EXPECT_EQ(expected.kind, VerifyOutcome::Kind::Trusted);
  // The streamed verify must produce the same outcome, compared through its debug text.
  EXPECT_EQ(debug_verify_outcome(verify_package(*streamed, p.id, {&key, 1})),
            debug_verify_outcome(expected));

  // A blob read again from the file must still be the bytes that were hashed.
  {
    // The file is opened for update, so it keeps its length and only one byte of the manifest body
    // changes.
    std::fstream f(out_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(manifest_at));
    f.put('#');
  }
  // The streamed verify reads the manifest from the file again, and the changed bytes are reported
  // as an I/O error instead of being trusted.
  EXPECT_EQ(debug_verify_outcome(verify_package(*streamed, p.id, {&key, 1})),
            "StoreError(\"I/O error: package file changed while it was read\")");
}

// `load_package` refuses what the file readers let through: format 2 and a descriptor without
// `format`. Its messages differ from theirs, for example "Hex(OddLength)" for a 63-digit id.
TEST(LoadPackage, Refusals) {
  const std::string id_text = "zpak:" + std::string(64, 'a');
  const struct {
    Bytes archive;
    std::string message;
  } cases[] = {
      {tar_of({{"zpak.toml", "package_id = \"" + id_text + "\"\nformat = 2\n"}}),
       "unsupported zpak format 2; expected 1"},
      {tar_of({{"zpak.toml", "package_id = \"" + id_text + "\"\n"}}), "decode zpak.toml"},
      {tar_of({{"zpak.toml", "package_id = \"zpak:" + std::string(63, 'a') + "\"\nformat = 1\n"}}),
       "bad package id \"zpak:" + std::string(63, 'a') + "\": Hex(OddLength)"},
      {tar_of({{"zpak.toml", "package_id = \"" + id_text + "\"\nformat = 1\n"}}),
       "signed-root blob missing"},
  };
  for (const auto& c : cases) {
    auto r = load_package(c.archive);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace
}  // namespace vesk
