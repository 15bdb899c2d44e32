// Writing a package from the entries of another package file gives the file that
// writing the package held in memory gives, whatever the old file's layout: entries
// copied together by range only where their old bytes are the ones needed.
#include "package_format/file/copied_entries.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "package_format/file/package_file.hpp"
#include "package_format/file/package_writer.hpp"
#include "package_format/model/package_descriptor.hpp"
#include "package_format/model/signed_root.hpp"
#include "package_format/ops/write_package.hpp"
#include "package_format/testing/package_fixtures.hpp"
#include "package_format/testing/read_package.hpp"
#include "support/tar/header.hpp"
#include "support/tar/writer.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

void spill(const fs::path& p, ByteView bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void put_checksum(std::uint8_t* header) {
  tar::Block block;
  std::copy_n(header, tar::kBlockSize, block.begin());
  const std::string sum = fmt::format("{:07o}", tar::header_checksum(block));
  std::copy_n(sum.c_str(), 8, header + tar::kChecksum.offset);
}

// An archive built entry by entry, remembering where each header starts.
struct Archive {
  Bytes bytes;
  tar::Writer writer = tar::Writer::to_bytes(bytes);
  std::vector<std::size_t> headers;

  void add(std::string_view name, ByteView body) {
    headers.push_back(bytes.size());
    ASSERT_TRUE(writer.append(name, body));
  }
  // A GNU long-name record: the next entry's name, whatever its header says.
  void long_name(std::string_view name) {
    std::string body(name);
    body.push_back('\0');
    const std::size_t at = bytes.size();
    ASSERT_TRUE(writer.append("././@LongLink", as_bytes(body)));
    bytes[at + tar::kTypeflag.offset] = tar::kGnuLongName;
    put_checksum(bytes.data() + at);
  }
};

class CopiedEntriesTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;
  SigningIdentity identity_ = fixtures::test_identity();
  // Bodies shorter and longer than a block, one exactly two blocks, one empty.
  fixtures::BuiltPackage package_ = fixtures::build_package(fixtures::app_manifest(identity_),
                                                            {{"bin/app", std::string(700, 'a')},
                                                             {"share/b", "bee"},
                                                             {"share/c", std::string(1024, 'c')},
                                                             {"share/d", std::string(3000, 'd')},
                                                             {"share/e", ""},
                                                             {"share/f", std::string(513, 'f')},
                                                             {"share/g", "gee"}},
                                                            identity_);

  // The payload blobs in digest order, as the writer lays them out.
  std::vector<std::pair<Digest, ByteView>> payload() const {
    std::vector<std::pair<Digest, ByteView>> out;
    const Digest own[] = {Digest{package_.id.bytes}, package_.root.manifest_hash,
                          package_.root.payload_root_hash};
    for (const auto& [digest, bytes] : package_.blobs) {
      if (std::find(std::begin(own), std::end(own), digest) == std::end(own))
        out.emplace_back(digest, ByteView(bytes));
    }
    return out;
  }

  // The descriptor and the small blobs as the writer lays them out.
  void add_front(Archive& a) const {
    a.add("zpak.toml", as_bytes(encode_package_descriptor(package_.id)));
    a.add("signed-root", *package_.blobs.find(Digest{package_.id.bytes}));
    a.add("manifest.toml", *package_.blobs.find(package_.root.manifest_hash));
    a.add("collection.zrc", *package_.blobs.find(package_.root.payload_root_hash));
  }
};

// Each case lays out the old file; the new file must be what writing the old file's
// blobs, read into memory, gives.
TEST_F(CopiedEntriesTest, WritesWhatThePackageHeldInMemoryGives) {
  const auto blobs = payload();
  ASSERT_GE(blobs.size(), 6u);
  auto name = [](const Digest& d) { return "blobs/" + digest_text(d); };
  struct Case {
    const char* name;
    std::function<void(Archive&)> lay_out;
  };
  const std::vector<Case> cases = {
      {"as written",
       [&](Archive& a) {
         for (const auto& [d, body] : blobs) a.add(name(d), body);
       }},
      {"entries out of order",
       [&](Archive& a) {
         for (auto it = blobs.rbegin(); it != blobs.rend(); ++it)
           a.add(name(it->first), it->second);
       }},
      {"unknown entry inside the run",
       [&](Archive& a) {
         for (std::size_t i = 0; i < blobs.size(); ++i) {
           if (i == 3) a.add("unknown", as_bytes(std::string_view("dropped")));
           a.add(name(blobs[i].first), blobs[i].second);
         }
       }},
      {"long-name record inside the run",
       [&](Archive& a) {
         for (std::size_t i = 0; i < blobs.size(); ++i) {
           if (i == 3) a.long_name(name(blobs[i].first));
           a.add(i == 3 ? std::string("short") : name(blobs[i].first), blobs[i].second);
         }
       }},
      {"header with another mode inside the run",
       [&](Archive& a) {
         for (const auto& [d, body] : blobs) a.add(name(d), body);
         std::uint8_t* header = a.bytes.data() + a.headers[4 + 3];
         std::copy_n("0000755", 8, header + tar::kMode.offset);
         put_checksum(header);
       }},
      {"padding that is not zero inside the run",
       [&](Archive& a) {
         for (const auto& [d, body] : blobs) a.add(name(d), body);
         std::size_t i = 0;
         while (blobs[i].second.size() % 512 == 0) ++i;
         a.bytes[a.headers[4 + i] + 512 + blobs[i].second.size()] = 'x';
       }},
      {"body that is not what its name says inside the run",
       [&](Archive& a) {
         for (const auto& [d, body] : blobs) a.add(name(d), body);
         std::size_t i = 0;
         while (blobs[i].second.empty()) ++i;
         a.bytes[a.headers[4 + i] + 512] ^= 0x01;
       }},
      {"name that is not a digest inside the run",
       [&](Archive& a) {
         for (std::size_t i = 0; i < blobs.size(); ++i)
           a.add(i == 2 ? std::string("blobs/other") : name(blobs[i].first), blobs[i].second);
       }},
      {"unknown entry after the run",
       [&](Archive& a) {
         for (const auto& [d, body] : blobs) a.add(name(d), body);
         a.add("unknown", as_bytes(std::string(3000, 'u')));
       }},
      {"a name given twice, an empty body first",
       [&](Archive& a) {
         a.add(name(blobs[2].first), {});
         for (const auto& [d, body] : blobs) a.add(name(d), body);
       }},
      {"a body under another's name, and that one's under its own",
       [&](Archive& a) {
         for (std::size_t i = 0; i < blobs.size(); ++i) {
           a.add(name(blobs[i == 1 ? 2 : i].first), blobs[i].second);
         }
       }},
  };
  const fs::path old_file = dir_ / "old.zpak";
  const fs::path expected = dir_ / "expected.zpak";
  const fs::path written = dir_ / "new.zpak";
  for (const Case& c : cases) {
    for (bool bytes_after_the_end : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.name << (bytes_after_the_end ? ", bytes after" : ""));
      Archive a;
      add_front(a);
      c.lay_out(a);
      ASSERT_TRUE(a.writer.finish());
      // Bytes after the end, which nothing reads and no new file keeps.
      if (bytes_after_the_end) a.bytes.insert(a.bytes.end(), 700, 't');
      spill(old_file, a.bytes);

      auto held = testing::read_package(old_file);
      ASSERT_TRUE(held) << held.error().message();
      ASSERT_TRUE(write_package(expected, held->package_id, held->blobs));

      auto file = PackageFile::open(old_file, PackageFile::Payload::Hash);
      ASSERT_TRUE(file) << file.error().message();
      auto entries = CopiedEntries::of(*file, Digest{});
      ASSERT_TRUE(entries) << entries.error().message();
      auto done = write_package_file(
          written, {.id = file->package_id(), .held = &file->held(), .bodies = &*entries});
      ASSERT_TRUE(done) << done.error().message();
      EXPECT_TRUE(slurp(written) == slurp(expected));
      EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3);
    }
  }
}

// Re-signed in place, a file in the writer's layout comes out as writing the re-signed
// package held in memory gives; so does one whose descriptor holds a key more, which
// shifts everything after it.
TEST_F(CopiedEntriesTest, ReSignedInPlaceAsInMemory) {
  SignedRoot other = package_.root;
  other.publisher_key[0] ^= 0x40;
  other.signature = Signature{};
  other.signature->fill(7);
  const SignedRootEncoding encoded = encode_signed_root(other);
  const PackageId new_id = compute_package_id(other);
  const Digest old_root{package_.id.bytes};
  BlobMap blobs;
  for (const auto& [digest, bytes] : package_.blobs) {
    if (digest != old_root) {
      ASSERT_TRUE(blobs.put_blob(ByteView(bytes)));
    }
  }
  ASSERT_TRUE(blobs.put_blob(ByteView(encoded)));
  const fs::path old_file = dir_ / "old.zpak";
  const fs::path expected = dir_ / "expected.zpak";
  ASSERT_TRUE(write_package(expected, new_id, blobs));
  for (bool longer_descriptor : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "longer descriptor " << longer_descriptor);
    Archive a;
    std::string descriptor = encode_package_descriptor(package_.id);
    if (longer_descriptor) descriptor += std::string(600, '#') + "\n";
    a.add("zpak.toml", as_bytes(descriptor));
    a.add("signed-root", *package_.blobs.find(old_root));
    a.add("manifest.toml", *package_.blobs.find(package_.root.manifest_hash));
    a.add("collection.zrc", *package_.blobs.find(package_.root.payload_root_hash));
    for (const auto& [d, body] : payload()) a.add("blobs/" + digest_text(d), body);
    ASSERT_TRUE(a.writer.finish());
    spill(old_file, a.bytes);

    auto file = PackageFile::open(old_file, PackageFile::Payload::Hash);
    ASSERT_TRUE(file);
    BlobMap small;
    for (const auto& [digest, bytes] : blobs) {
      if (file->held().find(digest) || digest == Digest{new_id.bytes}) {
        ASSERT_TRUE(small.put_blob(ByteView(bytes)));
      }
    }
    auto entries = CopiedEntries::of(*file, old_root);
    ASSERT_TRUE(entries);
    auto done = write_package_file(old_file, {.id = new_id, .held = &small, .bodies = &*entries});
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_TRUE(slurp(old_file) == slurp(expected));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
  }
}

// Passes every write straight on, onto an output with room for `room` bytes: a write past
// that fails, the output stopping at `room`.
class FullAt final : public tar::Sink {
 public:
  explicit FullAt(std::uint64_t room) : room_(room) {}
  Result<void> write(ByteView bytes) override {
    if (out_ + bytes.size() > room_) {
      out_ = room_;
      return fail(os_error(ENOSPC));
    }
    out_ += bytes.size();
    return {};
  }
  std::uint64_t reached() const override { return out_; }

 private:
  std::uint64_t room_;
  std::uint64_t out_ = 0;
};

// The entries of a file in the writer's layout go out as one copy; an output that fills
// up inside it names the entry whose bytes did not fit, not the first of the copy.
TEST_F(CopiedEntriesTest, AFullOutputNamesTheEntryItStoppedIn) {
  Archive a;
  add_front(a);
  const auto blobs = payload();
  for (const auto& [d, body] : blobs) a.add("blobs/" + digest_text(d), body);
  ASSERT_TRUE(a.writer.finish());
  const fs::path old_file = dir_ / "old.zpak";
  spill(old_file, a.bytes);
  auto file = PackageFile::open(old_file, PackageFile::Payload::Hash);
  ASSERT_TRUE(file) << file.error().message();
  auto entries = CopiedEntries::of(*file, Digest{});
  ASSERT_TRUE(entries) << entries.error().message();
  const std::vector<Digest> digests = entries->digests();
  ASSERT_EQ(digests.size(), blobs.size());

  // Where each entry begins and ends in the output, which begins with the copy.
  const std::size_t start = a.headers[4];
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const std::uint64_t begins = a.headers[4 + i] - start;
    const std::uint64_t ends =
        (i + 1 < blobs.size() ? a.headers[4 + i + 1] : a.bytes.size() - 1024) - start;
    for (std::uint64_t room : {begins, begins + 511, ends - 1}) {
      tar::Writer archive(std::make_unique<FullAt>(room));
      auto r = entries->write(archive, digests);
      ASSERT_FALSE(r) << room;
      EXPECT_EQ(r.error().message(), "write tar entry blobs/" + digest_text(blobs[i].first))
          << room;
      EXPECT_EQ(r.error().causes(),
                std::vector<std::string>{"No space left on device (os error 28)"})
          << room;
    }
  }
}

}  // namespace
}  // namespace vesk
