#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app_registry/fetch_ticket.hpp"
#include "package_format/keys.hpp"
#include "pkg_cli/publish_command.hpp"
#include "publish_fixture.hpp"
#include "registry_types/registry_index.hpp"
#include "support/fs/file_io.hpp"
#include "support/core/hex.hpp"

namespace vesk {
namespace {

using fixtures::pack_file;
using fixtures::seeded_identity;
using fixtures::service_manifest;
using fixtures::slurp;
using fixtures::write_identity;

// A writer that another thread may read while the command writes.
class SharedWriter final : public Writer {
 public:
  void write(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_ += text;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Runs the command in a directory of its own, for the relative registry texts.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

class PublishLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = pack_file(dir_ / "svc.zpak", service_manifest(publisher_), publisher_);
  }
  Command::Publish args(std::string registry) const {
    Command::Publish a;
    a.registry = std::move(registry);
    a.identity = identity_;
    a.registry_id = "local";
    a.file = package_.path;
    return a;
  }
  RegistryIndex index_at(const std::filesystem::path& dir) const {
    auto index = parse_registry_index_json(slurp(dir / "index.json"));
    EXPECT_TRUE(index) << index.error().text();
    return index ? *index : RegistryIndex{};
  }

  fixtures::ScratchDir dir_;
  SigningIdentity publisher_ = seeded_identity(1);
  std::filesystem::path identity_ = write_identity(dir_ / "id.json", publisher_);
  fixtures::PackedFile package_;
};

TEST_F(PublishLocal, StoresThePackageAndPrintsTheResultLines) {
  auto registry = dir_ / "reg";
  StringWriter out, err;
  auto result = run_publish(args("file://" + registry.string()), out, err);
  ASSERT_TRUE(result) << result.error().message();
  std::string hash = digest_text(hash_bytes(as_bytes(slurp(package_.path))));
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(
      err.text(),
      fmt::format("published org.example.svc@1.0.0 ({}) to {}\n"
                  "content-hash: blake3:{}\n"
                  "note: blob uploaded to {}/blobs; re-run with --serve (or run a "
                  "persistent registry node) so the index ticket resolves for clients\n",
                  format_package_id(package_.id), registry.string(), hash, registry.string()));
  RegistryIndex index = index_at(registry);
  EXPECT_EQ(index.signer_identity, public_key_text(publisher_.public_key()));
  ASSERT_EQ(index.packages.size(), 1u);
  auto ticket = parse_fetch_ticket(index.packages[0].ticket);
  ASSERT_TRUE(ticket) << index.packages[0].ticket;
  EXPECT_EQ(digest_text(ticket->blob_hash), hash);
  EXPECT_TRUE(std::filesystem::is_directory(registry / "blobs"));
}

TEST_F(PublishLocal, SignsTheIndexWithTheRegistryKey) {
  auto a = args((dir_ / "reg").string());
  a.registry_key = write_identity(dir_ / "registry.json", seeded_identity(5));
  a.registry_id = "team";
  StringWriter out, err;
  ASSERT_TRUE(run_publish(a, out, err));
  RegistryIndex index = index_at(dir_ / "reg");
  EXPECT_EQ(index.registry_id, "team");
  EXPECT_EQ(index.signer_identity, public_key_text(seeded_identity(5).public_key()));
  EXPECT_EQ(index.packages.at(0).publisher_identity, public_key_text(publisher_.public_key()));
}

TEST_F(PublishLocal, TakesTheRegistryTextAsADirectory) {
  const std::pair<std::string, std::filesystem::path> cases[] = {
      {"file://rel", "rel"},          {"file:/x", "file:/x"}, {"HTTPS://host", "HTTPS:/host"},
      {"file://file://y", "file:/y"}, {"file://", ""},
  };
  WorkingDirectory cwd(dir_.path());
  for (const auto& [registry, dir] : cases) {
    StringWriter out, err;
    auto result = run_publish(args(registry), out, err);
    ASSERT_TRUE(result) << registry << ": " << result.error().message();
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / dir / "index.json")) << registry;
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / dir / "blobs")) << registry;
  }
}

TEST_F(PublishLocal, PassesTheTasksErrorsOnUnchanged) {
  auto other = args((dir_ / "reg").string());
  other.identity = write_identity(dir_ / "other.json", seeded_identity(2));
  StringWriter out, err;
  auto foreign = run_publish(other, out, err);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(),
            Error(fmt::format(
                "signing identity ed25519:{} does not match the manifest publisher ed25519:{}",
                encode_hex(seeded_identity(2).public_key()), encode_hex(publisher_.public_key()))));
  EXPECT_EQ(err.text(), "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "reg" / "index.json"));

  std::filesystem::create_directories(dir_ / "blocked");
  fixtures::spill(dir_ / "blocked" / "blobs", "a file in the way");
  auto blocked = run_publish(args((dir_ / "blocked").string()), out, err);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(),
            fmt::format("create blob store {}", (dir_ / "blocked" / "blobs").string()));
  EXPECT_EQ(blocked.error().causes().size(), 1u);
}

TEST_F(PublishLocal, ServesUntilCtrlC) {
  auto a = args((dir_ / "reg").string());
  a.serve = true;
  SharedWriter out, err;
  Result<void> result = fail("not run");
  std::thread command([&] { result = run_publish(a, out, err); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (err.text().find("serving blobs") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(err.text().ends_with("\nserving blobs \u2014 Ctrl-C to stop\n")) << err.text();
  EXPECT_EQ(err.text().find("note:"), std::string::npos);
  ::kill(::getpid(), SIGINT);
  command.join();
  EXPECT_TRUE(result) << result.error().message();
}

}  // namespace
}  // namespace vesk
