#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "package_format/ops/pack.hpp"
#include "package_format/ops/write_package.hpp"
#include "package_format/testing/package_fixtures.hpp"
#include "testing/bind_mount.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

class StreamedPackageFile : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;
  fs::path payload_ = dir_ / "payload";
  fs::path out_dir_ = dir_ / "out";
  fs::path out_ = out_dir_ / "pkg.zpak";
  SigningIdentity identity_ = fixtures::test_identity();
  Manifest manifest_ = fixtures::app_manifest(identity_);

  void SetUp() override {
    fs::create_directories(payload_);
    fs::create_directories(out_dir_);
  }

  void write(const fs::path& path, const std::string& text) { testing::write_file(path, text); }

  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_dir_)) names.push_back(e.path().filename());
    return names;
  }

  // The file that the package held in memory gives, and the streamed one.
  std::pair<std::string, std::string> both_files(const Manifest& manifest, const fs::path& dir) {
    auto held = pack_package(manifest, dir, identity_);
    EXPECT_TRUE(held) << held.error().message();
    auto streamed = pack_package_streamed(manifest, dir, identity_);
    EXPECT_TRUE(streamed) << streamed.error().message();
    if (!held || !streamed) return {};
    EXPECT_TRUE(write_package(dir_ / "held.zpak", held->package_id, held->blobs));
    auto written = write_streamed_package(out_, *streamed);
    EXPECT_TRUE(written) << written.error().message();
    return {slurp(dir_ / "held.zpak"), slurp(out_)};
  }
};

TEST_F(StreamedPackageFile, IsByteIdenticalToThePackageHeldInMemory) {
  write(payload_ / "bin/app", "run");
  write(payload_ / "a", "same");
  write(payload_ / "d/b", "same");
  write(payload_ / "empty", "");
  // Travels once, as manifest.toml, not as a blob of its own.
  write(payload_ / "manifest-copy", *encode_manifest(manifest_));
  write(payload_ / "big", std::string((600 << 10) + 5, 'x'));  // more than one buffer
  auto [held, streamed] = both_files(manifest_, payload_);
  EXPECT_EQ(streamed.size(), held.size());
  EXPECT_TRUE(streamed == held);
}

// Many small files are read back ahead of the writer, more than it holds at a time: they
// still come out whole and in their places.
TEST_F(StreamedPackageFile, ManySmallFilesReadAheadComeOutInPlace) {
  write(payload_ / "bin/app", "run");
  for (int i = 0; i < 700; ++i) {
    write(payload_ / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)),
          std::to_string(i) + std::string(static_cast<std::size_t>(i * 37 % 3000), 'a' + i % 26));
  }
  auto [held, streamed] = both_files(manifest_, payload_);
  EXPECT_FALSE(streamed.empty());
  EXPECT_TRUE(streamed == held);
}

// A file whose size, as its file system reports it, is not its length (none for a file of
// /proc, a page for one of /sys) has not changed: the bytes read and hashed are packed, as
// the package held in memory packs them. Only where the test may mount (as root).
TEST_F(StreamedPackageFile, AFileOfAnotherReportedSizePacksTheBytesRead) {
  for (const fs::path source : {"/proc/version", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) continue;
    fs::remove_all(payload_);
    write(payload_ / "bin/app", "run");
    write(payload_ / "etc/version", "");
    std::string why_not;
    auto bound = testing::BindMount::mount(source, payload_ / "etc/version", why_not);
    if (!bound) GTEST_SKIP() << why_not;
    const std::string bytes = slurp(payload_ / "etc/version");
    ASSERT_NE(static_cast<std::uint64_t>(st.st_size), bytes.size()) << source;
    auto [held, streamed] = both_files(manifest_, payload_);
    EXPECT_NE(streamed.find(bytes), std::string::npos) << source;
    EXPECT_TRUE(streamed == held) << source;
  }
}

// A file that reports no size and reads on without end (/proc/self/pagemap reads some
// hundreds of gigabytes) is read no further than the bound for such files and refused,
// named, by either pack. Below a payload directory only a file bound there can stand for
// it: links are not followed.
TEST_F(StreamedPackageFile, AFileThatReportsNoSizeIsReadOnlyToABound) {
  const std::string refusal = "I/O: payload file " + (payload_ / "etc/map").string() +
                              " reads past 67108864 bytes, yet the size the file system "
                              "reports for it is 0 bytes: pack reads no further into such a file";
  write(payload_ / "bin/app", "run");
  write(payload_ / "etc/map", "");
  std::string why_not;
  auto bound = testing::BindMount::mount("/proc/self/pagemap", payload_ / "etc/map", why_not);
  if (!bound) GTEST_SKIP() << why_not;
  auto held = pack_package(manifest_, payload_, identity_);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message(), refusal);
  auto streamed = pack_package_streamed(manifest_, payload_, identity_);
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().message(), refusal);
}

TEST_F(StreamedPackageFile, AFileChangedSincePackingIsRefused) {
  const fs::path changed = payload_ / "a";
  std::string content;
  const struct {
    const char* what;
    std::function<void(PackedPackage&)> change;
  } cases[] = {
      {"other bytes", [&](PackedPackage&) { write(changed, std::string(content.size(), 'o')); }},
      {"longer", [&](PackedPackage&) { write(changed, content + "!"); }},
      {"shorter", [&](PackedPackage&) { write(changed, content.substr(1)); }},
      {"gone", [&](PackedPackage&) { fs::remove(changed); }},
      {"a link",
       [&](PackedPackage&) {
         write(dir_ / "outside", content);
         fs::remove(changed);
         fs::create_symlink(dir_ / "outside", changed);
       }},
      {"a FIFO",
       [&](PackedPackage&) {
         fs::remove(changed);
         ASSERT_EQ(::mkfifo(changed.c_str(), 0644), 0);
       }},
      // Its opening fails (ENXIO), for another file in its place.
      {"a socket",
       [&](PackedPackage&) {
         fs::remove(changed);
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(s, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(changed.string().size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, changed.c_str());
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(s);
       }},
      {"recorded size wrong", [&](PackedPackage& p) { ++p.payload.at(hash_bytes(content)).size; }},
  };
  // A file of one buffer is read on the writing thread, a larger one ahead of it.
  for (const std::string& original : {std::string("same"), std::string((300 << 10) + 1, 's')}) {
    content = original;
    for (const auto& c : cases) {
      fs::remove_all(payload_);
      write(payload_ / "bin/app", "run");
      write(changed, content);
      auto packed = pack_package_streamed(manifest_, payload_, identity_);
      ASSERT_TRUE(packed) << packed.error().message();
      c.change(*packed);
      std::ofstream(out_) << "previous";

      auto r = write_streamed_package(out_, *packed);
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), "write tar entry blobs/" + digest_text(hash_bytes(content)))
          << c.what;
      EXPECT_EQ(r.error().causes(), std::vector<std::string>{"payload file " + changed.string() +
                                                             " changed while packing"})
          << c.what;
      EXPECT_EQ(slurp(out_), "previous") << c.what;
      EXPECT_EQ(leftovers(), std::vector<std::string>{"pkg.zpak"}) << c.what;
    }
  }
}

}  // namespace
}  // namespace vesk
