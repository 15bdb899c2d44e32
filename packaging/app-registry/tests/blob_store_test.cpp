#include "app_registry/blob_store.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <vector>

#include <fmt/format.h>

#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

using testing::ScratchDir;

Bytes read_all(const BlobFile& file) {
  Bytes out(file.size());
  auto got = file.read_at(0, out);
  EXPECT_TRUE(got && *got == out.size());
  return out;
}

std::size_t files_in(const std::filesystem::path& directory) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (!entry.path().filename().string().starts_with('.')) ++count;
  }
  return count;
}

// Runs `step`; one that still waits after ten seconds has the FIFO at `fifo` opened for
// writing and closed, so that a blocking open fails the test instead of hanging it.
template <class Step>
auto without_blocking_on(const std::filesystem::path& fifo, Step step) {
  auto run = std::async(std::launch::async, step);
  if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on the FIFO " << fifo;
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  return run.get();
}

// A package file of `text` beside an empty store, open for reading.
struct StoreBesideFile {
  explicit StoreBesideFile(std::string text) : content(std::move(text)) {
    testing::write_file(dir / "package", content);
    std::filesystem::create_directories(dir / "store");
    store = BlobStore::load(dir / "store");
    fd = ::open((dir / "package").c_str(), O_RDONLY | O_CLOEXEC);
  }

  ScratchDir dir;
  std::string content;
  Result<std::shared_ptr<BlobStore>> store;
  int fd = -1;
};

// The first `size` bytes of `fd` copied into the store and committed under `hash`, the two
// halves in a row.
Result<StoredBlob> add_hashed_file(BlobStore& store, int fd, std::uint64_t size, const Digest& hash,
                                   const std::function<Result<void>()>& unchanged) {
  auto copied = store.copy_file_in(fd, size);
  if (!copied) return std::unexpected(copied.error());
  return store.commit_copy(std::move(*copied), hash, unchanged);
}

// A file already hashed is copied in under that hash; one that moved since, one whose copy
// hashes to another name (rewritten in place, its status unchanged), or one that holds
// fewer bytes than asked for, leaves nothing behind, not even a temporary file.
TEST(BlobStore, StoresAHashedFileOnlyUnderItsOwnHashWhileItIsUnchanged) {
  StoreBesideFile setup(std::string(2 * 1024 * 1024 + 5, 'q'));
  auto& [dir, content, store, fd] = setup;
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_GE(fd, 0);
  const Digest hash = hash_bytes(as_bytes(content));
  auto unchanged = [] { return Result<void>{}; };
  auto moved = [] { return Result<void>(fail("package file changed while it was read")); };

  // Each failure names the store, or the blob's file in it, and the step.
  const std::string store_dir = (dir.path() / "store").string();
  auto refused = add_hashed_file(**store, fd, content.size(), hash, moved);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "write " + store_dir + "/data/" + digest_text(hash) +
                                           ": package file changed while it was read");
  auto short_file = add_hashed_file(**store, fd, content.size() + 1, hash, unchanged);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().message(), "copy the file into the blob store " + store_dir +
                                              ": the file is shorter than when it was opened");
  const Digest other = hash_bytes(as_bytes(content + "!"));
  auto misnamed = add_hashed_file(**store, fd, content.size(), other, unchanged);
  ASSERT_FALSE(misnamed);
  EXPECT_EQ(misnamed.error().message(), "write " + store_dir + "/data/" + digest_text(other) +
                                            ": the copy does not hash to its name");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "store/data"));

  auto added = add_hashed_file(**store, fd, content.size(), hash, unchanged);
  ::close(fd);
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(*added, *(*store)->add_bytes(to_bytes(content)));
  auto opened = (*store)->open_blob(hash);
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ(read_all(**opened), to_bytes(content));
  EXPECT_EQ(files_in(dir.path() / "store/data"), 1u);
}

TEST(BlobStore, StoresUnderTheBlake3HashAndReopens) {
  ScratchDir dir;
  Bytes bytes = to_bytes("hello blob store");
  Digest expected = hash_bytes(bytes);
  {
    auto store = BlobStore::load(dir.path());
    ASSERT_TRUE(store) << store.error().message();
    auto first = (*store)->add_bytes(bytes);
    auto second = (*store)->add_bytes(bytes);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->hash, expected);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(first->format, 0);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "data" / digest_text(expected)));
  EXPECT_EQ(files_in(dir.path() / "data"), 1u);
  EXPECT_EQ(files_in(dir.path() / "tags"), 1u);
  EXPECT_TRUE(
      std::filesystem::is_regular_file(dir.path() / "tags" / ("blob-" + digest_text(expected))));

  auto reopened = BlobStore::load(dir.path());
  ASSERT_TRUE(reopened) << reopened.error().message();
  auto file = (*reopened)->open_blob(expected);
  ASSERT_TRUE(file && *file);
  EXPECT_EQ(read_all(**file), bytes);
}

TEST(BlobStore, TwoStoresOnOneDirectoryBothAdd) {
  // Both stores start numbering their temporary files alike; a taken name moves on.
  ScratchDir dir;
  auto first = BlobStore::load(dir.path());
  auto second = BlobStore::load(dir.path());
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(::mkdir((dir.path() / "data" / (".tmp-" + std::to_string(::getpid()) + "-0")).c_str(),
                      0700) == 0);
  auto a = (*first)->add_bytes(to_bytes("first"));
  auto b = (*second)->add_bytes(to_bytes("second"));
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(files_in(dir.path() / "data"), 2u);
}

TEST(BlobStore, UnknownHashIsNotAnError) {
  ScratchDir dir;
  auto store = BlobStore::load(dir.path());
  ASSERT_TRUE(store);
  auto file = (*store)->open_blob(hash_bytes("never stored"));
  ASSERT_TRUE(file);
  EXPECT_FALSE(*file);
}

TEST(BlobStore, EmptyBlobIsStored) {
  ScratchDir dir;
  auto store = BlobStore::load(dir.path());
  ASSERT_TRUE(store);
  auto added = (*store)->add_bytes({});
  ASSERT_TRUE(added);
  auto file = (*store)->open_blob(added->hash);
  ASSERT_TRUE(file && *file);
  EXPECT_EQ((*file)->size(), 0u);
}

TEST(BlobStore, RewritesADamagedCopyOnTheNextAddition) {
  ScratchDir dir;
  auto store = BlobStore::load(dir.path());
  ASSERT_TRUE(store);
  Bytes bytes = to_bytes("the real content");
  auto added = (*store)->add_bytes(bytes);
  ASSERT_TRUE(added);
  auto path = dir.path() / "data" / digest_text(added->hash);
  std::filesystem::remove(path);
  std::ofstream(path) << "the fake content";  // same length, other bytes
  ASSERT_TRUE((*store)->add_bytes(bytes));
  auto file = (*store)->open_blob(added->hash);
  ASSERT_TRUE(file && *file);
  EXPECT_EQ(read_all(**file), bytes);
}

// The tag that keeps the blob of `bytes`, as the store writes it.
std::string tag_of(ByteView bytes) {
  Digest hash = hash_bytes(bytes);
  return std::string("VTAG\x01\x00", 6) + std::string(hash.bytes.begin(), hash.bytes.end());
}

// Whatever lies in the store's folders that the store did not put there, or that names a
// blob whose data is not a regular file, blocks neither opening nor adding, and stays; the
// blob such an entry names reads as absent.
TEST(BlobStore, OpensPastEntriesThatAreNotItsOwnAndLeavesThem) {
  const Bytes kept = to_bytes("a blob held all along");
  const Bytes named = to_bytes("a blob the planted entry names");
  const std::string data_name = "data/" + digest_text(hash_bytes(named));
  const std::string tag_name = "tags/blob-" + digest_text(hash_bytes(named));
  using Plant = std::function<void(const std::filesystem::path&)>;
  const Plant text = [](const auto& p) { testing::write_file(p, "not a tag"); };
  const Plant directory = [](const auto& p) { std::filesystem::create_directory(p); };
  const Plant fifo = [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); };
  const Plant tag = [&](const auto& p) { testing::write_file(p, tag_of(named)); };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Plant>> planted;
  };
  const Case cases[] = {
      {"text file among the tags", {{"tags/README", text}}},
      {"directory among the tags", {{"tags/blob-dir", directory}}},
      {"FIFO among the tags", {{"tags/fifo", fifo}}},
      {"tag whose blob is missing", {{tag_name, tag}}},
      {"text file among the data", {{"data/README", text}}},
      {"directory under a blob's name", {{tag_name, tag}, {data_name, directory}}},
      {"FIFO under a blob's name", {{tag_name, tag}, {data_name, fifo}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    {
      auto store = BlobStore::load(dir.path());
      ASSERT_TRUE(store);
      ASSERT_TRUE((*store)->add_bytes(kept));
    }
    for (const auto& [path, plant] : c.planted) plant(dir.path() / path);
    const std::filesystem::path last = dir.path() / c.planted.back().first;
    auto store = without_blocking_on(last, [&] { return BlobStore::load(dir.path()); });
    ASSERT_TRUE(store) << store.error().message();
    auto held = (*store)->open_blob(hash_bytes(kept));
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(read_all(**held), kept);
    auto absent = without_blocking_on(last, [&] { return (*store)->open_blob(hash_bytes(named)); });
    ASSERT_TRUE(absent) << absent.error().message();
    EXPECT_FALSE(*absent);
    auto other = (*store)->add_bytes(to_bytes("added afterwards"));
    ASSERT_TRUE(other) << other.error().message();
    for (const auto& [path, plant] : c.planted) {
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / path)))
          << path;
    }
  }
}

// A blob whose data is removed while its tag stays counts as absent, and adding it again
// brings it back under the same one tag.
TEST(BlobStore, TakesBackABlobWhoseDataWasRemoved) {
  ScratchDir dir;
  const Bytes bytes = to_bytes("removed and added again");
  const Digest hash = hash_bytes(bytes);
  {
    auto store = BlobStore::load(dir.path());
    ASSERT_TRUE(store && (*store)->add_bytes(bytes));
  }
  std::filesystem::remove(dir.path() / "data" / digest_text(hash));
  auto store = BlobStore::load(dir.path());
  ASSERT_TRUE(store) << store.error().message();
  auto absent = (*store)->open_blob(hash);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  auto added = (*store)->add_bytes(bytes);
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(added->hash, hash);
  auto file = (*store)->open_blob(hash);
  ASSERT_TRUE(file && *file);
  EXPECT_EQ(read_all(**file), bytes);
  EXPECT_EQ(files_in(dir.path() / "tags"), 1u);
  EXPECT_TRUE(BlobStore::load(dir.path()));
}

// A directory at the name a blob or its tag takes is none of the store's: adding that blob,
// from bytes or from a file, fails naming the directory, which stays for its owner to clear;
// once it is gone the blob is added.
TEST(BlobStore, NamesADirectoryInTheWayOfABlobAndLeavesIt) {
  const std::string content = "a blob with a directory in its way";
  const Digest hash = hash_bytes(as_bytes(content));
  const std::string cases[] = {"data/" + digest_text(hash), "tags/blob-" + digest_text(hash)};
  using Add = std::function<Result<StoredBlob>(BlobStore&, int)>;
  const std::pair<const char*, Add> ways[] = {
      {"from bytes", [&](BlobStore& store, int) { return store.add_bytes(to_bytes(content)); }},
      {"from a file",
       [&](BlobStore& store, int fd) {
         return add_hashed_file(store, fd, content.size(), hash, [] { return Result<void>{}; });
       }},
  };
  for (const auto& c : cases) {
    for (const auto& [way, add] : ways) {
      SCOPED_TRACE(c + ", " + way);
      StoreBesideFile setup(content);
      ASSERT_TRUE(setup.store) << setup.store.error().message();
      const std::filesystem::path in_the_way = setup.dir.path() / "store" / c;
      std::filesystem::create_directories(in_the_way / "kept");
      auto refused = add(**setup.store, setup.fd);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(),
                fmt::format("write {}: a directory is in the way, which the store did not make and "
                            "does not remove; remove it to store the blob",
                            in_the_way.string()));
      EXPECT_TRUE(std::filesystem::is_directory(in_the_way / "kept"));
      std::filesystem::remove_all(in_the_way);
      auto added = add(**setup.store, setup.fd);
      ASSERT_TRUE(added) << added.error().message();
      EXPECT_EQ(added->hash, hash);
      ::close(setup.fd);
    }
  }
}

// A link planted as the store's data or tags folder is not followed, and the message says
// that it is a link.
TEST(BlobStore, RefusesALinkPlantedAsItsDataOrTagsFolder) {
  for (const std::string folder : {"data", "tags"}) {
    SCOPED_TRACE(folder);
    ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "elsewhere");
    std::filesystem::create_directories(dir.path() / "store");
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere",
                                              dir.path() / "store" / folder);
    auto store = BlobStore::load(dir.path() / "store");
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(),
              fmt::format("open {}: {} is a symbolic link, which the store does not follow", folder,
                          (dir.path() / "store" / folder).string()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "elsewhere"));
  }
}

TEST(BlobStore, NeverFollowsALinkPlantedForABlob) {
  ScratchDir dir;
  auto store = BlobStore::load(dir.path());
  ASSERT_TRUE(store);
  std::ofstream(dir.path() / "secret") << "not a blob";
  Digest hash = hash_bytes("x");
  std::filesystem::create_symlink(dir.path() / "secret", dir.path() / "data" / digest_text(hash));
  auto opened = (*store)->open_blob(hash);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_FALSE(*opened);
}

TEST(BlobStore, RefusesALinkPlantedAsItsDirectory) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "elsewhere");
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "blobs");
  auto store = BlobStore::load(dir.path() / "blobs");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message(),
            fmt::format("open store directory {}: Too many levels of symbolic links (os error 40)",
                        (dir.path() / "blobs").string()));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "elsewhere"));
}

TEST(BlobStore, NeverWaitsOnAFifoPlantedInIt) {
  ScratchDir dir;
  ASSERT_TRUE(BlobStore::load(dir.path()));
  Bytes bytes = to_bytes("a blob");
  Digest hash = hash_bytes(bytes);
  auto data_fifo = dir.path() / "data" / digest_text(hash);
  ASSERT_EQ(::mkfifo(data_fifo.c_str(), 0644), 0);
  auto store = BlobStore::load(dir.path());
  ASSERT_TRUE(store);
  auto opened = without_blocking_on(data_fifo, [&] { return (*store)->open_blob(hash); });
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_FALSE(*opened);
  // Adding the blob puts the real bytes in the FIFO's place.
  auto added = without_blocking_on(data_fifo, [&] { return (*store)->add_bytes(bytes); });
  ASSERT_TRUE(added) << added.error().message();
  auto file = (*store)->open_blob(hash);
  ASSERT_TRUE(file && *file);
  EXPECT_EQ(read_all(**file), bytes);

  auto tag_fifo = dir.path() / "tags" / "t";
  ASSERT_EQ(::mkfifo(tag_fifo.c_str(), 0644), 0);
  auto reloaded = without_blocking_on(tag_fifo, [&] { return BlobStore::load(dir.path()); });
  ASSERT_TRUE(reloaded) << reloaded.error().message();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(tag_fifo)));
}

}  // namespace
}  // namespace vesk
