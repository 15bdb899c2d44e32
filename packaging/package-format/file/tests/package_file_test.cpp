#include "package_format/file/package_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "package_format/file/copied_entries.hpp"
#include "package_format/file/package_writer.hpp"
#include "package_format/model/package_descriptor.hpp"
#include "package_format/ops/load_package.hpp"
#include "package_format/ops/verify.hpp"
#include "package_format/ops/write_package.hpp"
#include "package_format/testing/package_fixtures.hpp"
#include "package_format/testing/read_package.hpp"
#include "support/tar/header.hpp"
#include "support/tar/reader.hpp"
#include "support/tar/writer.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

using fixtures::tar_of;

namespace fs = std::filesystem;
using Payload = PackageFile::Payload;

using testing::slurp;

void spill(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// Where each entry of an archive starts, its header included, and where it ends, its
// padding included.
std::vector<std::pair<std::size_t, std::size_t>> entry_spans(const std::string& archive) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t at = 0;
  tar::Reader reader = tar::Reader::over_bytes(as_bytes(archive));
  while (true) {
    auto entry = reader.next();
    if (!entry || !*entry) break;
    std::size_t end = at + 512 + ((*entry)->size + 511) / 512 * 512;
    spans.emplace_back(at, end);
    at = end;
  }
  return spans;
}

class PackageFileTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;
  fs::path file_ = dir_ / "pkg.zpak";
  SigningIdentity identity_ = fixtures::test_identity();
  fixtures::BuiltPackage package_ =
      fixtures::build_package(fixtures::app_manifest(identity_),
                              {{"bin/app", std::string(700, 'a')}, {"share/b", "bee"}}, identity_);

  void SetUp() override { ASSERT_TRUE(write_package(file_, package_.id, package_.blobs)); }
};

// Every cut of a package file inside an entry, the descriptor's body included, is the tar
// reader's truncation error of that entry, for every reader; no cut is read as bad TOML.
TEST_F(PackageFileTest, EveryCutInsideAnEntryIsItsTruncation) {
  const std::string whole = slurp(file_);
  const auto spans = entry_spans(whole);
  ASSERT_EQ(spans.size(), 6u);
  fs::path cut = dir_ / "cut.zpak";
  for (std::size_t length = 1; length < spans.back().second; ++length) {
    std::string expected;
    for (const auto& [start, end] : spans) {
      if (length > start && length < end) {
        expected =
            length - start < 512 ? "failed to read entire block" : "unexpected EOF during skip";
      }
    }
    if (expected.empty()) continue;  // an archive may end between entries
    const std::string bytes = whole.substr(0, length);
    spill(cut, bytes);
    for (Payload mode : {Payload::Skip, Payload::Hash}) {
      auto read = PackageFile::open(cut, mode);
      ASSERT_FALSE(read) << length;
      EXPECT_EQ(read.error(), Error(expected)) << length;
    }
    auto held = testing::read_package(cut);
    ASSERT_FALSE(held) << length;
    EXPECT_EQ(held.error(), Error(expected)) << length;
    auto loaded = load_package(as_bytes(bytes));
    ASSERT_FALSE(loaded) << length;
    EXPECT_EQ(loaded.error(), Error("read zpak tar entry", {expected})) << length;
  }
}

TEST_F(PackageFileTest, IndexesSmallBlobsWholeAndPayloadByPlace) {
  for (Payload mode : {Payload::Skip, Payload::Hash, Payload::HashAll}) {
    auto file = PackageFile::open(file_, mode);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->package_id(), package_.id);
    EXPECT_EQ(file->held().size(), 3u);
    // Passed over, the payload is not known at all.
    EXPECT_EQ(file->payload().size(), mode == Payload::Skip ? 0u : 2u);
    if (mode == Payload::Skip) continue;
    for (const auto& [digest, bytes] : package_.blobs) {
      auto got = file->get_blob(digest);
      ASSERT_TRUE(got && *got);
      EXPECT_EQ(**got, bytes);
      EXPECT_EQ(*file->blob_size(digest), std::optional<std::uint64_t>(bytes.size()));
    }
    EXPECT_EQ(file->file_digest().has_value(), mode == Payload::HashAll);
    if (mode == Payload::HashAll) {
      EXPECT_EQ(*file->file_digest(), hash_bytes(as_bytes(slurp(file_))));
    }
  }
}

// A "blobs/" name says nothing: every body counts under the digest of its own bytes, as
// when the file is read into memory, whatever names the entries have and however often.
TEST_F(PackageFileTest, NamesAreNotTakenForDigests) {
  const Bytes& root = *package_.blobs.find(Digest{package_.id.bytes});
  const Bytes& manifest = *package_.blobs.find(package_.root.manifest_hash);
  const Bytes& collection = *package_.blobs.find(package_.root.payload_root_hash);
  const std::string a_body(700, 'a');
  const std::string a = "blobs/" + digest_text(hash_bytes(a_body));
  const std::string b = "blobs/" + digest_text(hash_bytes(std::string_view("bee")));
  using Entries = std::vector<std::pair<std::string, std::string>>;
  auto text = [](const Bytes& bytes) { return std::string(as_text(bytes)); };
  const Entries head = {{"zpak.toml", encode_package_descriptor(package_.id)},
                        {"signed-root", text(root)},
                        {"manifest.toml", text(manifest)},
                        {"collection.zrc", text(collection)}};
  auto with_head = [&](Entries rest) {
    Entries all = head;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  const struct {
    const char* name;
    Entries entries;
    bool directory_first = false;  // the first "blobs/" entry is a directory
  } cases[] = {
      {"an empty body under a blob's name, in front of it",
       with_head({{a, ""}, {a, a_body}, {b, "bee"}})},
      {"a directory under a blob's name, in front of it",
       with_head({{a, ""}, {a, a_body}, {b, "bee"}}), true},
      {"other bytes under a blob's name, that blob absent", with_head({{a, "other"}, {b, "bee"}})},
      {"two names swapped", with_head({{a, "bee"}, {b, a_body}})},
      {"junk under the manifest's name, the manifest under another",
       {{"zpak.toml", encode_package_descriptor(package_.id)},
        {"signed-root", text(root)},
        {"blobs/" + digest_text(package_.root.manifest_hash), "junk"},
        {"blobs/elsewhere", text(manifest)},
        {"collection.zrc", text(collection)},
        {a, a_body},
        {b, "bee"}}},
      {"the signed root and the collection under names of others",
       {{"zpak.toml", encode_package_descriptor(package_.id)},
        {"blobs/" + digest_text(package_.root.payload_root_hash), text(root)},
        {"manifest.toml", text(manifest)},
        {"blobs/" + digest_text(Digest{package_.id.bytes}), text(collection)},
        {a, a_body},
        {b, "bee"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes archive;
    auto writer = tar::Writer::to_bytes(archive);
    bool first_blob = true;
    for (const auto& [name, body] : c.entries) {
      const std::size_t at = archive.size();
      ASSERT_TRUE(writer.append(name, as_bytes(body)));
      if (c.directory_first && first_blob && name.starts_with("blobs/")) {
        archive[at + tar::kTypeflag.offset] = '5';
        tar::Block header;
        std::copy_n(archive.begin() + static_cast<std::ptrdiff_t>(at), 512, header.begin());
        const std::string sum = fmt::format("{:07o}", tar::header_checksum(header));
        std::copy_n(sum.c_str(), 8, archive.begin() + static_cast<std::ptrdiff_t>(at + 148));
        first_blob = false;
      }
    }
    ASSERT_TRUE(writer.finish());
    spill(file_, as_text(archive));
    auto memory = testing::read_package(file_);
    ASSERT_TRUE(memory) << memory.error().message();
    for (Payload mode : {Payload::Hash, Payload::HashAll}) {
      auto streamed = PackageFile::open(file_, mode);
      ASSERT_TRUE(streamed) << streamed.error().message();
      std::map<Digest, std::uint64_t> found, expected;
      for (const auto& [digest, bytes] : streamed->held()) found.emplace(digest, bytes.size());
      for (const auto& body : streamed->payload()) found.emplace(body.digest, body.place.size);
      for (const auto& [digest, bytes] : memory->blobs) expected.emplace(digest, bytes.size());
      EXPECT_EQ(found, expected);
    }
    // Passed over, the payload still yields the small blobs that are there.
    auto skipped = PackageFile::open(file_, Payload::Skip);
    ASSERT_TRUE(skipped) << skipped.error().message();
    for (const Digest& d : {Digest{package_.id.bytes}, package_.root.manifest_hash,
                            package_.root.payload_root_hash}) {
      EXPECT_EQ(skipped->held().find(d) != nullptr, memory->blobs.find(d) != nullptr);
    }
  }
}

// Each way of reading the file again after it was indexed fails on a file that moved
// under it, never handing out a mix of the two versions. Its status shows the move also
// when the modification time is put back, and a change of its mode counts as one, as for
// GNU tar.
TEST_F(PackageFileTest, AFileChangedAfterIndexingIsRefused) {
  const Digest payload = package_.blobs.put_blob(as_bytes(std::string(700, 'a'))).value();
  const std::string changed = "package file changed while it was read";
  auto rewrite = [&](const struct timespec& mtime) {
    std::string bytes = slurp(file_);
    bytes[bytes.find(std::string(700, 'a'))] = 'b';
    spill(file_, bytes);
    struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    ::utimensat(AT_FDCWD, file_.c_str(), times, 0);
  };
  auto modified = [&] {
    struct stat st {};
    ::stat(file_.c_str(), &st);
    return st.st_mtim;
  };
  const struct {
    const char* name;
    std::function<void()> change;
    bool bytes_moved;  // a read of a body finds it changed
  } changes[] = {
      {"shortened", [&] { fs::resize_file(file_, 2048); }, true},
      {"lengthened", [&] { fs::resize_file(file_, fs::file_size(file_) + 512); }, false},
      {"rewritten",
       [&] {
         rewrite({1, 0});
       },
       true},
      {"rewritten, its time put back", [&] { rewrite(modified()); }, true},
      {"its mode changed", [&] { fs::permissions(file_, fs::perms::owner_read); }, false},
  };
  for (const auto& c : changes) {
    ASSERT_TRUE(write_package(file_, package_.id, package_.blobs));
    auto file = PackageFile::open(file_, Payload::Hash);
    ASSERT_TRUE(file);
    c.change();
    auto same = file->check_unchanged();
    ASSERT_FALSE(same) << c.name;
    EXPECT_EQ(same.error(), Error(changed)) << c.name;
    if (c.bytes_moved) {
      auto got = file->get_blob(payload);
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().io_message(), changed) << c.name;
    }
    // A copy of its entries is never installed: it reads short, or its bytes or its
    // status moved.
    fs::path copy = dir_ / "copy.zpak";
    auto entries = CopiedEntries::of(*file, Digest{});
    auto written = entries
                       ? write_package_file(
                             copy, {.id = package_.id, .held = &file->held(), .bodies = &*entries})
                       : Result<void>(std::unexpected(entries.error()));
    ASSERT_FALSE(written) << c.name;
    EXPECT_FALSE(fs::exists(copy)) << c.name;
  }
}

// A name of the file made, or its name dropped, moves its change time and no byte of it:
// with its count of names moved, the file still counts as the one that was read.
TEST_F(PackageFileTest, ANameMadeOrDroppedIsNoChange) {
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"a name made", [&] { fs::create_hard_link(file_, dir_ / "second-name.zpak"); }},
      {"its name dropped", [&] { fs::remove(file_); }},
  };
  for (const auto& [name, change] : changes) {
    fs::remove(dir_ / "second-name.zpak");
    ASSERT_TRUE(write_package(file_, package_.id, package_.blobs));
    auto file = PackageFile::open(file_, Payload::Hash);
    ASSERT_TRUE(file);
    change();
    EXPECT_TRUE(file->check_unchanged()) << name;
  }
}

TEST_F(PackageFileTest, ReaderRefusals) {
  auto write_bytes = [&](const Bytes& b) {
    std::ofstream(file_, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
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
    if (streamed) return PackageFile::open(file_, PackageFile::Payload::Hash).error();
    return testing::read_package(file_).error();
  };
  for (const auto& c : cases) {
    write_bytes(c.archive);
    for (bool streamed : {false, true}) {
      ASSERT_FALSE(streamed ? bool(PackageFile::open(file_, PackageFile::Payload::Hash))
                            : bool(testing::read_package(file_)));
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
  auto ok = testing::read_package(file_);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(format_package_id(ok->package_id), id_text);
  EXPECT_EQ(ok->blobs.size(), 1u);
  EXPECT_NE(ok->blobs.find(hash_bytes(std::string_view("kept"))), nullptr);

  auto missing = testing::read_package(dir_ / "absent.zpak");
  ASSERT_FALSE(missing);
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
    if (digest == p.root.manifest_hash) manifest_offset = out.size() + 512;
    EXPECT_TRUE(w.append("blobs/" + digest_text(digest), bytes));
  }
  EXPECT_TRUE(w.finish());
  return out;
}

TEST_F(PackageFileTest, StreamedReadVerifiesLikeTheBlobMap) {
  auto p =
      fixtures::build_package(fixtures::app_manifest(identity_),
                              {{"bin/app", std::string(300000, 'a')}, {"b", "bee"}}, identity_);
  std::size_t manifest_at = 0;
  Bytes archive = tar_with_blobs_only(p, manifest_at);
  std::ofstream(file_, std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), archive.size());
  const PublicKey key = identity_.public_key();

  auto held = testing::read_package(file_);
  auto streamed = PackageFile::open(file_, PackageFile::Payload::Hash);
  ASSERT_TRUE(held && streamed);
  EXPECT_EQ(streamed->package_id(), p.id);
  VerifyOutcome expected = verify_package(held->blobs, held->package_id, {&key, 1});
  EXPECT_EQ(expected.kind(), VerifyOutcome::Kind::Trusted);
  EXPECT_EQ(debug_verify_outcome(verify_package(*streamed, p.id, {&key, 1})),
            debug_verify_outcome(expected));

  // A blob read again from the file must still be the bytes that were hashed.
  {
    std::fstream f(file_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(manifest_at));
    f.put('#');
  }
  EXPECT_EQ(debug_verify_outcome(verify_package(*streamed, p.id, {&key, 1})),
            "StoreError(\"I/O error: package file changed while it was read\")");
}

}  // namespace
}  // namespace vesk
