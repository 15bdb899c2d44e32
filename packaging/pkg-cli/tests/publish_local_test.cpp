/*
 * Runs the publish command in-process against a registry given as a local directory, then checks
 * the lines it writes to the error writer, the signed index.json, and the blob store under blobs/
 * with its data and tags folders. Each test starts from PublishFixture's packed service package
 * and identity file, builds options through args, and passes writers that collect the text to
 * run_publish. Helpers list a directory's contents to compare what a failed publish leaves behind,
 * plant files in the store's temporary names or folders, and switch the working directory so
 * relative registry texts resolve inside the scratch directory. The last test runs the command on
 * a thread of its own and stops it with SIGINT.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app_registry/fetch_ticket.hpp"
#include "package_format/model/keys.hpp"
#include "pkg_cli/publish_command.hpp"
#include "publish_fixture.hpp"
#include "registry_types/registry_index.hpp"
#include "support/core/hex.hpp"
#include "support/core/quote.hpp"
#include "support/fs/file_io.hpp"

namespace vesk {
namespace {

using fixtures::identity_of;
using fixtures::write_identity;
using testing::slurp;

// A writer that another thread may read while the command writes.
class SharedWriter final : public Writer {
 public:
  // Appends under the lock, so a reader on another thread never sees the string while it grows.
  void write(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_ += text;
  }
  // Returns a copy taken under the lock, so the caller can poll it while the command is still
  // writing.
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  // Mutable so that the const text() can lock it.
  mutable std::mutex mutex_;
  std::string text_;
};

// Runs the command in a directory of its own, for the relative registry texts.
class WorkingDirectory {
 public:
  // Saves the current directory before changing it, and the destructor puts it back, so a failed
  // ASSERT that returns early still leaves later tests in the original directory.
  explicit WorkingDirectory(const std::filesystem::path& dir)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

class PublishLocal : public fixtures::PublishFixture {
 protected:
  // If index.json fails to parse, this records a test failure and returns a default RegistryIndex,
  // so the caller's own size checks report the problem instead of the parse stopping the test.
  RegistryIndex index_at(const std::filesystem::path& dir) const {
    auto index = parse_registry_index_json(slurp(dir / "index.json"));
    EXPECT_TRUE(index) << index.error().text();
    return index ? *index : RegistryIndex{};
  }
};

TEST_F(PublishLocal, StoresThePackageAndPrintsTheResultLines) {
  auto registry = dir_ / "reg";
  StringWriter out, err;
  auto result = run_publish(args("file://" + registry.string()), out, err);
  ASSERT_TRUE(result) << result.error().message();
  // The digest of the whole package file's bytes; both the content-hash line and the index
  // ticket's blob hash must equal it.
  std::string hash = digest_text(hash_bytes(as_bytes(slurp(package_.path))));
  // Every result line goes to err, and out stays empty.
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(
      err.text(),
      fmt::format("published org.example.svc@1.0.0 ({}) to {}\n"
                  "content-hash: blake3:{}\n"
                  "note: blob uploaded to {}/blobs; re-run with --serve (or run a "
                  "persistent registry node) so the index ticket resolves for clients\n",
                  format_package_id(package_.id), registry.string(), hash, registry.string()));
  RegistryIndex index = index_at(registry);
  // With no registry key given, the publisher's own identity signs the index.
  EXPECT_EQ(index.signer_identity, public_key_text(publisher_.public_key()));
  ASSERT_EQ(index.packages.size(), 1u);
  auto ticket = parse_fetch_ticket(index.packages[0].ticket);
  ASSERT_TRUE(ticket) << index.packages[0].ticket;
  EXPECT_EQ(digest_text(ticket->blob_hash), hash);
  EXPECT_TRUE(std::filesystem::is_directory(registry / "blobs"));
}

// The app id and version are the package author's own texts: their control characters
// are escaped, and a huge one is cut.
TEST_F(PublishLocal, ShowsTheAppIdAndVersionWithoutControlCharacters) {
  // crafted_file is needed here because pack_file would reject these ids and versions, and each
  // case overwrites package_ so that args names the new file.
  for (const auto& c : fixtures::hostile_names()) {
    package_ = fixtures::crafted_file(
        dir_ / "evil.zpak",
        fixtures::manifest_for(publisher_, PackageKind::Service, c.id, c.version), publisher_);
    StringWriter out, err;
    auto result = run_publish(args((dir_ / "reg").string()), out, err);
    ASSERT_TRUE(result) << result.error().message();
    // Only the start of the line is compared: c.shown holds ESC as \033, BEL as \a and non-ASCII
    // bytes as octal escapes, or the text cut with "...".
    EXPECT_TRUE(err.text().starts_with("published " + c.shown + " (")) << err.text();
  }
}

// The registry text is the user's: the result lines quote it escaped and cut.
TEST_F(PublishLocal, ShowsTheRegistryEscapedAndCut) {
  // This 254-byte text is expected to be cut to its first kShownValueBytes bytes, followed by
  // "...".
  const std::string deep = "reg/" + std::string(250, 'd');
  const std::pair<std::string, std::string> cases[] = {
      {"reg\x1b[31m", "reg\\033[31m"},
      {deep, deep.substr(0, kShownValueBytes) + "..."},
  };
  // The registry texts are relative, so the stores they name land inside the scratch directory.
  WorkingDirectory cwd(dir_.path());
  for (const auto& [registry, shown] : cases) {
    StringWriter out, err;
    auto result = run_publish(args(registry), out, err);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(err.text().starts_with("published org.example.svc@1.0.0 (")) << err.text();
    // The same shown form must appear both after "to" and in the note's blobs path.
    EXPECT_NE(err.text().find(fmt::format(") to {}\n", shown)), std::string::npos) << err.text();
    EXPECT_NE(err.text().find(fmt::format("note: blob uploaded to {}/blobs;", shown)),
              std::string::npos)
        << err.text();
  }
}

TEST_F(PublishLocal, SignsTheIndexWithTheRegistryKey) {
  auto a = args((dir_ / "reg").string());
  // A separate registry key signs the index, while the package entry still names the package's
  // publisher as publisher_identity.
  a.registry_key = write_identity(dir_ / "registry.json", identity_of(5));
  a.registry_id = "team";
  StringWriter out, err;
  ASSERT_TRUE(run_publish(a, out, err));
  RegistryIndex index = index_at(dir_ / "reg");
  EXPECT_EQ(index.registry_id, "team");
  EXPECT_EQ(index.signer_identity, public_key_text(identity_of(5).public_key()));
  EXPECT_EQ(index.packages.at(0).publisher_identity, public_key_text(publisher_.public_key()));
}

TEST_F(PublishLocal, TakesTheRegistryTextAsADirectory) {
  const std::pair<std::string, std::filesystem::path> cases[] = {
      {"file://rel", "rel"},
      {"file:/x", "file:/x"},
      {"HTTPS://host", "HTTPS:/host"},
      {"file://file://y", "file:/y"},
      {"File://host", "File:/host"},
      {"./ftp://host", "ftp:/host"},
      {"/" + (dir_ / "abs").string(), dir_ / "abs"},
  };
  WorkingDirectory cwd(dir_.path());
  for (const auto& [registry, dir] : cases) {
    StringWriter out, err;
    auto result = run_publish(args(registry), out, err);
    ASSERT_TRUE(result) << registry << ": " << result.error().message();
    // When dir is absolute, dir_.path() / dir yields dir itself.
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / dir / "index.json")) << registry;
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / dir / "blobs")) << registry;
  }
}

TEST_F(PublishLocal, PassesTheTasksErrorsOnUnchanged) {
  auto other = args((dir_ / "reg").string());
  // Identity 2 is not the manifest's publisher, so the error names both keys in hex, nothing is
  // printed and no index is written.
  other.identity = write_identity(dir_ / "other.json", identity_of(2));
  StringWriter out, err;
  auto foreign = run_publish(other, out, err);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(),
            Error(fmt::format(
                "signing identity ed25519:{} does not match the manifest publisher ed25519:{}",
                encode_hex(identity_of(2).public_key()), encode_hex(publisher_.public_key()))));
  EXPECT_EQ(err.text(), "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "reg" / "index.json"));

  std::filesystem::create_directories(dir_ / "blocked");
  // A plain file named blobs keeps the blob store's directory from being made; the message names
  // that path and carries exactly one cause.
  testing::write_file(dir_ / "blocked" / "blobs", "a file in the way");
  auto blocked = run_publish(args((dir_ / "blocked").string()), out, err);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(),
            fmt::format("create blob store {}", (dir_ / "blocked" / "blobs").string()));
  EXPECT_EQ(blocked.error().causes().size(), 1u);
}

// The store's directory of blob data, as the names in it.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // Reads one level only, and the sort keeps the comparison independent of iteration order.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every directory and file below `root`, as paths relative to it, sorted.
std::vector<std::string> tree_of(const std::filesystem::path& root) {
  std::vector<std::string> found;
  // The recursive iterator lists directories as well as files, so a leftover empty folder also
  // shows up.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    found.push_back(std::filesystem::relative(entry.path(), root).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The store copies the package while it is verified: a package that fails (signed by
// another key, rewritten, an application over its limits) leaves neither a blob nor a
// temporary file behind, and no index; the folders the publish made for the registry and
// its store go too, and a registry folder that was there before stays, with what it held.
TEST_F(PublishLocal, APackageThatFailsLeavesNothingInTheStore) {
  // The three failing packages: a foreign signer, a body rewritten in one byte, and an App over
  // its limits.
  auto foreign = args((dir_ / "foreign").string());
  foreign.identity = write_identity(dir_ / "other.json", identity_of(2));
  std::string corrupt_text = slurp(package_.path);
  const auto body = corrupt_text.find("#!/bin/sh");  // the payload file's body
  ASSERT_NE(body, std::string::npos);
  // Offset 2 of "#!/bin/sh" is the '/', so the file keeps its length while its payload changes.
  corrupt_text[body + 2] = '?';
  testing::write_file(dir_ / "corrupt.zpak", corrupt_text);
  // The parent "new" does not exist yet, so the publish has to make both levels, and the expected
  // tree must show neither.
  auto corrupt = args((dir_ / "new" / "corrupt").string());
  corrupt.file = dir_ / "corrupt.zpak";
  fixtures::ZpakRecipe over_limits(
      fixtures::manifest_for(publisher_, PackageKind::App, "org.example.big", "1.0.0"));
  // Files f0 through f4096, 4097 entries in all, put this App package over its limits.
  for (int n = 0; n <= 4096; ++n) over_limits.files[fmt::format("f{}", n)] = "";
  testing::write_file(dir_ / "big.zpak",
                      as_text(fixtures::make_zpak(over_limits, publisher_).bytes));
  auto big = args("file://" + (dir_ / "big").string());
  big.file = dir_ / "big.zpak";
  // The same failing package again, this time into a registry folder that already exists and holds
  // blobs and an owner's notes file.
  auto existing = big;
  existing.registry = (dir_ / "existing").string();
  std::filesystem::create_directories(dir_ / "existing" / "blobs");
  testing::write_file(dir_ / "existing" / "notes", "the owner's");
  for (const auto& a : {foreign, corrupt, big}) {
    StringWriter out, err;
    auto result = run_publish(a, out, err);
    ASSERT_FALSE(result) << a.registry;
    EXPECT_EQ(err.text(), "") << a.registry;
  }
  StringWriter out, err;
  ASSERT_FALSE(run_publish(existing, out, err));
  // Only what the test made itself remains: no foreign, new or big folder and no temporary, while
  // existing keeps its blobs folder and notes.
  EXPECT_EQ(tree_of(dir_.path()),
            (std::vector<std::string>{"big.zpak", "corrupt.zpak", "existing", "existing/blobs",
                                      "existing/notes", "id.json", "other.json", "svc.zpak",
                                      "svc.zpak.payload", "svc.zpak.payload/bin",
                                      "svc.zpak.payload/bin/svc"}));
}

// Every temporary name the store would take for the blob, taken beforehand: the copy into
// the store fails.
std::vector<std::string> block_blob_temporaries(const std::filesystem::path& registry) {
  // Creates empty files named .tmp-{pid}-{i} for i from 0 to 63 in the data folder, and returns
  // them sorted to compare against names_in.
  std::filesystem::create_directories(registry / "blobs" / "data");
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) {
    // getpid is the test's own process, since run_publish runs in-process.
    names.push_back(fmt::format(".tmp-{}-{}", ::getpid(), i));
    testing::write_file(registry / "blobs" / "data" / names.back(), "");
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A copy that fails after the package verified is the failure reported; when the package
// fails too, its failure is.
TEST_F(PublishLocal, ReportsACopyFailureOnlyForAPackageThatVerified) {
  const auto registry = dir_ / "reg";
  const auto planted = block_blob_temporaries(registry);
  StringWriter out, err;
  auto blocked = run_publish(args(registry.string()), out, err);
  ASSERT_FALSE(blocked);
  // The message nests the add_bytes context, the copy into the store, and the OS text for EEXIST.
  EXPECT_EQ(blocked.error().message(),
            fmt::format("add_bytes: copy the file into the blob store {}: create a temporary file "
                        "there: {}",
                        (registry / "blobs").string(), os_error_text(EEXIST)));
  EXPECT_EQ(err.text(), "");
  // The planted files are untouched, and no other file has appeared beside them.
  EXPECT_EQ(names_in(registry / "blobs" / "data"), planted);
  EXPECT_FALSE(std::filesystem::exists(registry / "index.json"));

  auto foreign = args(registry.string());
  foreign.identity = write_identity(dir_ / "other.json", identity_of(2));
  // This package fails both its signer check and the copy, and only the signer mismatch is
  // reported.
  auto both = run_publish(foreign, out, err);
  ASSERT_FALSE(both);
  EXPECT_EQ(
      both.error().message(),
      fmt::format("signing identity ed25519:{} does not match the manifest publisher ed25519:{}",
                  encode_hex(identity_of(2).public_key()), encode_hex(publisher_.public_key())));
  EXPECT_EQ(names_in(registry / "blobs" / "data"), planted);
}

// A directory in the way of the blob's data or its tag, which the store does not remove,
// fails the addition as any store failure does, naming the directory for the registry's
// owner to clear; the index is not written.
TEST_F(PublishLocal, ReportsAStoreThatCannotNameTheBlobAsAddBytes) {
  // The store names the blob by the digest text of the package file's bytes.
  const std::string hash = digest_text(hash_bytes(as_bytes(slurp(package_.path))));
  for (const std::string& planted : {"data/" + hash, "tags/blob-" + hash}) {
    // The two registries become reg-data and reg-tags, taken from the first four characters of
    // each planted path.
    const auto registry = dir_ / ("reg-" + planted.substr(0, 4));
    std::filesystem::create_directories(registry / "blobs" / planted);
    StringWriter out, err;
    auto result = run_publish(args(registry.string()), out, err);
    ASSERT_FALSE(result) << planted;
    EXPECT_EQ(result.error().message(),
              fmt::format("add_bytes: write {}: a directory is in the way, which the store did "
                          "not make and does not remove; remove it to store the blob",
                          (registry / "blobs" / planted).string()));
    // There is no cause beneath it; the message alone names the directory.
    EXPECT_TRUE(result.error().causes().empty());
    EXPECT_EQ(err.text(), "");
    EXPECT_TRUE(std::filesystem::is_directory(registry / "blobs" / planted));
    EXPECT_FALSE(std::filesystem::exists(registry / "index.json"));
  }
}

// The package stored by one publish, its data file since removed: another package still
// publishes, and publishing the first again puts its blob back.
TEST_F(PublishLocal, RestoresABlobRemovedFromTheStore) {
  const auto registry = dir_ / "reg";
  const std::string text = slurp(package_.path);
  const auto blob = registry / "blobs" / "data" / digest_text(hash_bytes(as_bytes(text)));
  StringWriter out, err;
  ASSERT_TRUE(run_publish(args(registry.string()), out, err));
  // The index still lists the package, but its data file is now gone.
  ASSERT_TRUE(std::filesystem::remove(blob));

  auto other = args(registry.string());
  other.file = fixtures::pack_file(dir_ / "other.zpak",
                                   fixtures::manifest_for(publisher_, PackageKind::Service,
                                                          "org.example.other", "1.0.0"),
                                   publisher_)
                   .path;
  // A different package still publishes while the first one's data is missing.
  auto after = run_publish(other, out, err);
  ASSERT_TRUE(after) << after.error().message();
  // Publishing the first package again writes its blob back byte for byte, and the index still
  // lists only the two packages.
  auto again = run_publish(args(registry.string()), out, err);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(slurp(blob), text);
  EXPECT_EQ(index_at(registry).packages.size(), 2u);
}

// What lies in the store's folders that the store did not put there stays, and blocks no
// publish.
TEST_F(PublishLocal, PublishesPastEntriesOfTheStoreThatAreNotItsOwn) {
  using Plant = std::function<void(const std::filesystem::path&)>;
  // Entries the store did not make: a regular file, a directory, and a FIFO, which would block any
  // open for reading until a writer appears.
  const std::pair<const char*, Plant> plants[] = {
      {"README", [](const auto& p) { testing::write_file(p, "notes\n"); }},
      {"directory", [](const auto& p) { std::filesystem::create_directory(p); }},
      {"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  for (const char* folder : {"tags", "data"}) {
    for (const auto& [name, plant] : plants) {
      SCOPED_TRACE(fmt::format("{}/{}", folder, name));
      // Each of the six folder and entry combinations gets a registry of its own.
      const auto registry = dir_ / fmt::format("reg-{}-{}", folder, name);
      std::filesystem::create_directories(registry / "blobs" / folder);
      plant(registry / "blobs" / folder / name);
      StringWriter out, err;
      auto result = run_publish(args(registry.string()), out, err);
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(index_at(registry).packages.size(), 1u);
      // symlink_status checks that the entry is still there without following or opening it.
      EXPECT_TRUE(std::filesystem::exists(
          std::filesystem::symlink_status(registry / "blobs" / folder / name)));
    }
  }
}

TEST_F(PublishLocal, ServesUntilCtrlC) {
  auto a = args((dir_ / "reg").string());
  a.serve = true;
  SharedWriter out, err;
  // Starts as a failure, so if the thread never assigns it the check after join fails.
  Result<void> result = fail("not run");
  // The lambda captures a, the writers and result by reference; join below keeps them alive until
  // the thread ends.
  std::thread command([&] { result = run_publish(a, out, err); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls err every 20 ms for up to 30 seconds; SharedWriter allows this read while the command
  // writes.
  while (err.text().find("serving blobs") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The serving line must come last, and with serve set the note about re-running with --serve is
  // left out.
  ASSERT_TRUE(err.text().ends_with("\nserving blobs \u2014 Ctrl-C to stop\n")) << err.text();
  EXPECT_EQ(err.text().find("note:"), std::string::npos);
  ::kill(::getpid(), SIGINT);
  command.join();
  EXPECT_TRUE(result) << result.error().message();
}

}  // namespace
}  // namespace vesk
