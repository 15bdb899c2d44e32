/*
 * Publishes packages built in memory into a registry directory under a fresh scratch directory,
 * then reads index.json back to check its signatures, entry order and error messages. The fixture
 * ties the parts together: FakeStore hands out numbered tickets, publisher_ signs the packages,
 * registry_key_ signs the index, and read_index parses whatever publish left on disk. Failure
 * tests plant bad index or lock files first and then check that the file is left unchanged or that
 * no registry directory was made. The thread tests hold the registry lock, or race publishes, to
 * show that updates of index.json happen one at a time.
 */
#include "app_registry/publish_into_registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app_registry/registry_lock.hpp"
#include "app_registry/testing/zpak_fixture.hpp"
#include "app_registry/unix_time.hpp"
#include "package_format/model/keys.hpp"
#include "registry_types/registry_index.hpp"
#include "registry_types/signing_bytes.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

using fixtures::identity_of;
using fixtures::make_zpak;
using fixtures::manifest_for;
using fixtures::ZpakRecipe;
using testing::slurp;
using testing::write_file;

// A blob store stand-in: every call gives a new ticket, as every run has a new endpoint.
class FakeStore {
 public:
  // The returned callable captures `this`, so the FakeStore must outlive every publish that uses
  // it; the ticket numbers restart at 0 in each test, and the hash is that of exactly the uploaded
  // bytes.
  StorePackage store() {
    return [this](Bytes bytes) -> Result<StoredPackage> {
      int n = calls_.fetch_add(1);
      return StoredPackage{fmt::format("blobticket{}", n), hash_bytes(bytes)};
    };
  }

 private:
  // Atomic because ConcurrentPublishesLoseNoEntry calls the store from twelve threads at once, and
  // fetch_add gives each call its own number.
  std::atomic<int> calls_{0};
};

// Gives false rather than failing when the key text or the hex does not parse, or when the parse
// yields no signature; only then does it verify.
bool signature_verifies(const std::string& key_text, const Bytes& message,
                        const std::string& signature_hex) {
  auto key = parse_public_key(key_text);
  auto signature = parse_signature_hex(signature_hex);
  return key && signature && *signature && verify_signature(*key, message, **signature);
}

class PublishIntoRegistry : public ::testing::Test {
 protected:
  // Each call discards its progress output; by default there is no architecture override and the
  // registry id is "local", and the registry directory need not exist yet.
  Result<LocalPublishOutcome> publish(const fixtures::Zpak& zpak,
                                      std::optional<Arch> arch = std::nullopt,
                                      std::string_view registry_id = "local") {
    StringWriter progress;
    return publish_into_registry(store_.store(), {registry(), zpak.bytes, publisher_, registry_key_,
                                                  registry_id, arch, progress});
  }
  // A publish that still waits after ten seconds has any FIFO planted as index.json
  // opened for writing and closed, so that a blocking open fails the test, not hangs it.
  Result<LocalPublishOutcome> publish_unblocking(const fixtures::Zpak& zpak) {
    auto run = std::async(std::launch::async, [&] { return publish(zpak); });
    if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "publish blocked on index.json";
      ::close(::open(index_path().c_str(), O_WRONLY | O_NONBLOCK));
    }
    // get() is reached on both paths, so the async task never outlives `zpak` or the fixture it
    // captures by reference.
    return run.get();
  }
  std::filesystem::path registry() const { return dir_ / "registry"; }
  std::filesystem::path index_path() const { return registry() / "index.json"; }
  // A parse failure is recorded without stopping the test and yields an empty index, so later size
  // checks fail instead of dereferencing an empty Result.
  RegistryIndex read_index() const {
    auto index = parse_registry_index_json(slurp(index_path()));
    EXPECT_TRUE(index) << index.error().text();
    return index ? *index : RegistryIndex{};
  }
  // Signed by publisher_, whose key the manifest names, so these packages pass the publisher check
  // that FailuresBeforeTheIndexLeaveTheRegistryAlone trips.
  fixtures::Zpak zpak_of(std::string app_id, std::string version = "1.0.0") const {
    return make_zpak(ZpakRecipe(manifest_for(publisher_, PackageKind::App, std::move(app_id),
                                             std::move(version))),
                     publisher_);
  }

  testing::ScratchDir dir_;
  FakeStore store_;
  SigningIdentity publisher_ = identity_of(1);
  // A different seed from publisher_, so the index signature and each entry's publisher signature
  // are checked against different keys.
  SigningIdentity registry_key_ = identity_of(9);
};

TEST_F(PublishIntoRegistry, CreatesASignedIndexInAMissingDirectory) {
  auto zpak = zpak_of("org.example.app");
  // Taken before the publish, so generated_unix must fall between this and the time read after it.
  std::uint64_t before = unix_now();
  auto outcome = publish(zpak);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->app_id, "org.example.app");
  EXPECT_EQ(outcome->version, "1.0.0");
  EXPECT_EQ(outcome->zpak_hash, digest_text(hash_bytes(zpak.bytes)));
  EXPECT_EQ(outcome->package_id, zpak.id);

  std::string text = slurp(index_path());
  // Pins the writer's layout: two-space indentation, with format and registry_id first.
  EXPECT_TRUE(text.starts_with("{\n  \"format\": 1,\n  \"registry_id\": \"local\",\n")) << text;
  EXPECT_TRUE(text.ends_with("\n}")) << "no final newline";
  RegistryIndex index = read_index();
  EXPECT_GE(index.generated_unix, before);
  EXPECT_LE(index.generated_unix, unix_now());
  EXPECT_EQ(index.signer_identity, public_key_text(registry_key_.public_key()));
  EXPECT_TRUE(signature_verifies(index.signer_identity, *encode_index_signing_bytes(index),
                                 index.signature));
  ASSERT_EQ(index.packages.size(), 1u);
  const IndexEntry& entry = index.packages[0];
  // The first store call in this fixture, so the counter gives 0.
  EXPECT_EQ(entry.ticket, "blobticket0");
  EXPECT_EQ(entry.package_id, format_package_id(zpak.id));
  EXPECT_TRUE(signature_verifies(entry.publisher_identity, *encode_entry_signing_bytes(entry),
                                 entry.publisher_signature));
  // Writing the parsed index back must reproduce the file byte for byte, so the file is in the
  // writer's own form.
  EXPECT_EQ(write_registry_index_json(index), text);
}

TEST_F(PublishIntoRegistry, RepublishingReplacesTheEntryAndMovesItToTheEnd) {
  auto a = zpak_of("org.example.a");
  ASSERT_TRUE(publish(a));
  IndexEntry first = read_index().packages.at(0);
  ASSERT_TRUE(publish(zpak_of("org.example.b")));
  // The third store call gives "blobticket2", so the ticket differs from the first "blobticket0"
  // while the rest of the entry is rebuilt identically.
  ASSERT_TRUE(publish(a));

  RegistryIndex index = read_index();
  ASSERT_EQ(index.packages.size(), 2u);
  EXPECT_EQ(index.packages[0].app_id, "org.example.b");
  IndexEntry again = index.packages[1];
  EXPECT_NE(again.ticket, first.ticket);
  again.ticket = first.ticket;
  EXPECT_EQ(again, first) << "only the ticket differs";
}

TEST_F(PublishIntoRegistry, KeepsEntriesThatDifferInArchitectureOrIsaLevel) {
  // Same app id and version each time; only the x86_64 level differs.
  auto make = [&](X86Level level) {
    ZpakRecipe recipe(manifest_for(publisher_));
    recipe.manifest.package.isa.x86_64 = level;
    return make_zpak(recipe, publisher_);
  };
  ASSERT_TRUE(publish(make(X86Level::V2)));
  ASSERT_TRUE(publish(make(X86Level::V3)));
  // The arch argument gives the entry the isa "aarch64" despite the manifest's V3 level, and it
  // adds a third entry rather than replacing the V3 one.
  ASSERT_TRUE(publish(make(X86Level::V3), Arch::AArch64));
  RegistryIndex index = read_index();
  ASSERT_EQ(index.packages.size(), 3u);
  EXPECT_EQ(index.packages[0].isa, "x86_64-v2");
  EXPECT_EQ(index.packages[1].isa, "x86_64-v3");
  EXPECT_EQ(index.packages[2].isa, "aarch64");
}

TEST_F(PublishIntoRegistry, KeepsAnExistingIndexsOwnFieldsAndEntriesAndReSignsIt) {
  IndexEntry foreign;
  foreign.app_id = "org.other";
  foreign.version = "9";
  foreign.package_id = "zpak:" + std::string(64, '0');
  foreign.zpak_hash = std::string(64, '1');
  foreign.isa = "x86_64";
  foreign.publisher_identity = "ed25519:" + std::string(64, '2');
  foreign.publisher_signature = std::string(128, '3');
  foreign.ticket = "blobold";
  // Format 2, registry id "team", time 5 and filler signer and signature fields, all of which
  // publish must keep or replace.
  RegistryIndex old{2,        "team", 5, "ed25519:" + std::string(64, 'f'), std::string(128, 'e'),
                    {foreign}};
  std::filesystem::create_directories(registry());
  write_file(index_path(), write_registry_index_json(old));

  // "other-id" is passed but "team" survives: an existing index keeps its own format and registry
  // id, and only signer and signature are replaced.
  ASSERT_TRUE(publish(zpak_of("org.example.app"), std::nullopt, "other-id"));
  RegistryIndex index = read_index();
  EXPECT_EQ(index.format, 2u);
  EXPECT_EQ(index.registry_id, "team");
  EXPECT_EQ(index.signer_identity, public_key_text(registry_key_.public_key()));
  EXPECT_TRUE(signature_verifies(index.signer_identity, *encode_index_signing_bytes(index),
                                 index.signature));
  ASSERT_EQ(index.packages.size(), 2u);
  // The foreign entry is kept as written, filler signature and all, ahead of the new one.
  EXPECT_EQ(index.packages[0], foreign);
}

TEST_F(PublishIntoRegistry, RefusesAnExistingIndexItCannotDecode) {
  // A huge value that the reader quotes is cut.
  const std::string long_text(100'000, 'x');
  // A minus sign and 100000 ones; the expected message quotes its first 200 characters, the sign
  // and 199 ones, then "...".
  const std::string long_number = "-" + std::string(100'000, '1');
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"format": 1, "registry_id": "r"})",
       "missing field `generated_unix` at line 1 column 33"},
      {R"({"format": 1, "registry_id": "r", "generated_unix": 0} x)",
       "trailing characters at line 1 column 56"},
      {R"({"format": ")" + long_text + "\"}", "invalid type: string \"" + std::string(200, 'x') +
                                                  "\"..., expected u32 at line 1 column 100013"},
      // Beyond 64 bits, the number reads as a floating point one.
      {R"({"format": )" + long_number + "}", "invalid type: floating point `" +
                                                 long_number.substr(0, 200) +
                                                 "...`, expected u32 at line 1 column 100012"},
  };
  std::filesystem::create_directories(registry());
  // Each case replaces index.json; the publish must fail with the decode message and exactly one
  // cause, and leave the planted text as it was.
  for (const auto& [text, cause] : cases) {
    write_file(index_path(), text);
    auto outcome = publish(zpak_of("org.example.app"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "decode existing index.json");
    EXPECT_EQ(outcome.error().causes(), std::vector<std::string>{cause});
    EXPECT_EQ(slurp(index_path()), text);
  }
}

TEST_F(PublishIntoRegistry, ReportsAnIndexItCannotRead) {
  // A FIFO would block the open, and a link to /dev/zero would never end, both while
  // the registry lock is held.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    std::string cause;
  };
  const Case cases[] = {
      {"directory", [](const auto& p) { std::filesystem::create_directories(p); },
       "Is a directory (os error 21)"},
      {"FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "not a regular file"},
      {"link to a device", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "not a regular file"},
      // Sparse: it takes no disk, and none of it is read.
      {"file larger than any index",
       [](const auto& p) {
         // An empty file is extended with resize_file, so 3 << 30 = 3221225472 bytes are claimed
         // without being written, the size quoted in the expected cause.
         write_file(p, "");
         std::filesystem::resize_file(p, std::uint64_t{3} << 30);
       },
       "the file is 3221225472 bytes, more than the 268435456 bytes an index may hold"},
  };
  // Each case starts from a registry directory holding only the planted path.
  for (const auto& c : cases) {
    std::filesystem::remove_all(registry());
    std::filesystem::create_directories(registry());
    c.plant(index_path());
    for (int attempt = 0; attempt < 2; ++attempt) {  // the lock is not left held
      // publish_unblocking, so the FIFO case fails the test instead of hanging.
      auto outcome = publish_unblocking(zpak_of("org.example.app"));
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error(), Error("read index.json", {c.cause})) << c.name;
    }
  }
}

TEST_F(PublishIntoRegistry, FailuresBeforeTheIndexLeaveTheRegistryAlone) {
  auto zpak = zpak_of("org.example.app");
  auto failing = [](Bytes) -> Result<StoredPackage> { return fail("add_bytes: disk full"); };
  // Returns an empty digest, which cannot match the entry's package hash.
  auto wrong_hash = [](Bytes) -> Result<StoredPackage> { return StoredPackage{"blobx", {}}; };
  // A seed other than publisher_'s, so signing with it contradicts the manifest's publisher.
  auto other = identity_of(2);
  struct Case {
    StorePackage store;
    // A reference member: it binds to publisher_ or `other`, both alive through the loop.
    const SigningIdentity& publisher;
    std::string message;
  };
  const Case cases[] = {
      {failing, publisher_, "add_bytes: disk full"},
      {wrong_hash, publisher_, "internal: uploaded blob hash disagrees with the built entry"},
      {store_.store(), other,
       fmt::format("signing identity ed25519:{} does not match the manifest publisher ed25519:{}",
                   encode_hex(other.public_key()), encode_hex(publisher_.public_key()))},
  };
  for (const auto& c : cases) {
    StringWriter progress;
    auto outcome = publish_into_registry(c.store, {registry(), zpak.bytes, c.publisher,
                                                   registry_key_, "local", std::nullopt, progress});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), Error(c.message));
    // No case makes the registry directory, so storing, the hash check and the identity check all
    // come before any change on disk.
    EXPECT_FALSE(std::filesystem::exists(registry()));
  }
}

TEST_F(PublishIntoRegistry, ConcurrentPublishesLoseNoEntry) {
  constexpr int kPublishers = 12;
  std::vector<fixtures::Zpak> packages;
  for (int i = 0; i < kPublishers; ++i) packages.push_back(zpak_of(fmt::format("org.app{}", i)));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (const auto& zpak : packages) {
    // Each thread holds a reference into `packages`, which is not resized after threads start, so
    // the references stay valid until join.
    threads.emplace_back([&] {
      if (!publish(zpak)) failures.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Twelve entries show that no publish overwrote another's read and rewrite of index.json.
  EXPECT_EQ(read_index().packages.size(), static_cast<std::size_t>(kPublishers));
}

TEST_F(PublishIntoRegistry, WaitsForTheRegistryLock) {
  std::filesystem::create_directories(registry());
  int fd = ::open((registry() / kRegistryLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // An exclusive flock on the lock file, held the way another publisher would hold it.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    EXPECT_TRUE(publish(zpak_of("org.example.app")));
    done = true;
  });
  // After 300 ms the publish must still be waiting, with no index written.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  EXPECT_FALSE(std::filesystem::exists(index_path()));
  ::close(fd);
  publisher.join();
  EXPECT_EQ(read_index().packages.size(), 1u);
}

TEST_F(PublishIntoRegistry, NeverFollowsALinkPlantedAsTheLockFile) {
  std::filesystem::create_directories(registry());
  // The link points to a path that does not exist, so opening through it with create would make
  // "elsewhere".
  std::filesystem::create_symlink(dir_ / "elsewhere", registry() / kRegistryLockName);
  auto outcome = publish(zpak_of("org.example.app"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            fmt::format("lock {}", (registry() / kRegistryLockName).string()));
  // The target was never made, so the lock file was not opened through the link.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere"));
  EXPECT_FALSE(std::filesystem::exists(index_path()));
}

TEST_F(PublishIntoRegistry, RefusesAFifoPlantedAsTheLockFile) {
  std::filesystem::create_directories(registry());
  // A FIFO would block an ordinary open; the publish must refuse it as "not a regular file"
  // instead.
  ASSERT_EQ(::mkfifo((registry() / kRegistryLockName).c_str(), 0644), 0);
  auto outcome = publish(zpak_of("org.example.app"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            Error(fmt::format("lock {}", (registry() / kRegistryLockName).string()),
                  {"not a regular file"}));
  EXPECT_FALSE(std::filesystem::exists(index_path()));
}

TEST(UnixSeconds, DropsTheFractionAndClampsTimesBeforeTheEpoch) {
  using namespace std::chrono;
  // 1999 ms gives 1: the fraction is dropped, not rounded.
  EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(1999))), 1u);
  // Five seconds before the epoch gives 0 rather than a negative value.
  EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(-5))), 0u);
}

// The package published from its file, read in one streamed pass, gives what the bytes
// in memory give; a file that changes before the store has taken it is refused and the
// index stays as it was.
TEST_F(PublishIntoRegistry, FromAFileAsFromItsBytesAndNeverFromAChangedOne) {
  const fixtures::Zpak zpak = zpak_of("org.example.file");
  const std::filesystem::path file = dir_ / "app.zpak";
  write_file(file, as_text(zpak.bytes));
  // Rereads the file from disk on every call, so in the changed case it hashes the rewritten
  // bytes.
  auto hash_of_file = [&](const PackageFile&) -> Result<StoredPackage> {
    return StoredPackage{"blobticket", hash_bytes(as_bytes(slurp(file)))};
  };
  // Goes through open_unindexed and RegistryDir rather than publish, so the package is read from
  // the file, not held in memory.
  auto from_file = [&](const StorePackageFile& store) {
    auto package = PackageFile::open_unindexed(file);
    EXPECT_TRUE(package);
    StringWriter progress;
    auto opened = RegistryDir::open(registry());
    EXPECT_TRUE(opened);
    return publish_file_into_registry(
        store, {*opened, *package, publisher_, registry_key_, "local", std::nullopt, progress});
  };
  auto streamed = from_file(hash_of_file);
  ASSERT_TRUE(streamed) << streamed.error().message();
  // The same package published from memory must report the same hash, id and app id as the one
  // streamed from the file.
  auto held = publish(zpak);
  ASSERT_TRUE(held);
  EXPECT_EQ(streamed->zpak_hash, held->zpak_hash);
  EXPECT_EQ(streamed->package_id, held->package_id);
  EXPECT_EQ(streamed->app_id, held->app_id);

  const std::string index_before = slurp(index_path());
  // The store rewrites the file before hashing it, so the file changed after it was opened and
  // before the publish finished.
  auto changed = from_file([&](const PackageFile& package) {
    Bytes other = zpak.bytes;
    other.back() ^= 1;  // past the archive: only the file's hash sees it
    write_file(file, as_text(other));
    return hash_of_file(package);
  });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), Error("package file " + file.string() + " changed while it was read"));
  // The index is byte for byte what the earlier publishes left.
  EXPECT_EQ(slurp(index_path()), index_before);
}

}  // namespace
}  // namespace vesk
