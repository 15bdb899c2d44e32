/*
 * Checks the atomic index writer. This covers the naming of temporary files beside the target,
 * writing through a directory descriptor, replacing content, how the shared attempt counter
 * advances past names already taken, the limit on attempts, cleanup after a failed write or
 * rename, the file mode, and many threads writing at once. The fixture gives every case a scratch
 * directory, an index.json target inside it and its own counter.
 */
#include "registry_types/atomic_index_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/core/error.hpp"
#include "support/fs/unique_fd.hpp"
#include "testing/file_text.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// The temporary sits in the target's directory and is named "." plus the last path component, the
// pid, the attempt number and ".tmp". A trailing slash or "." falls back to the previous
// component. A ".." or "/" with no usable name uses "file". An invalid byte becomes the UTF-8
// replacement character.
TEST(AtomicTempPath, NamesBesideTheTarget) {
  const std::tuple<std::string, std::uint64_t, std::string> cases[] = {
      {"/srv/registry/index.json", 0, "/srv/registry/.index.json.4711.0.tmp"},
      {"index.json", 7, ".index.json.4711.7.tmp"},
      {"/index.json", 1, "/.index.json.4711.1.tmp"},
      {"dir//index.json", 2, "dir/.index.json.4711.2.tmp"},
      {"dir/sub/", 3, "dir/.sub.4711.3.tmp"},
      {"dir/sub/.", 3, "dir/.sub.4711.3.tmp"},
      {"dir/..", 4, "dir/.file.4711.4.tmp"},
      {"/", 5, "/.file.4711.5.tmp"},
      {"..", 6, ".file.4711.6.tmp"},
      {"dir/\xff.json", 8, "dir/.\xef\xbf\xbd.json.4711.8.tmp"},
  };
  for (const auto& [target, n, temp] : cases) {
    EXPECT_EQ(atomic_temp_path(target, 4711, n).native(), temp) << target;
  }
}

class AtomicIndexWrite : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;
  fs::path target_ = dir_ / "index.json";
  // The counter is shared by every write in a case and moves on by one for each temporary name
  // tried, so after one clean write current() is 1.
  AtomicWriteCounter counter_;

  // These are the names the writer tries in this process, which lets a case take a name before
  // writing.
  fs::path temp_name(std::uint64_t n) const { return atomic_temp_path(target_, ::getpid(), n); }

  static void put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  static std::string contents(const fs::path& path) { return testing::slurp(path); }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  // The fixture's counter is passed so that the attempt numbers in each case are predictable.
  Result<void> write(const std::string& text) {
    return write_index_atomically(target_, as_bytes(text), counter_);
  }
};

// Written at a descriptor, the file goes into the directory that was opened, even once its
// path names another folder: the temporary, the rename and the flush all reach it.
TEST_F(AtomicIndexWrite, AtADescriptorWritesIntoTheDirectoryOpened) {
  // The directory is opened, then renamed, and its old path is replaced by a symlink to another
  // directory. The write must follow the descriptor, not the path.
  fs::create_directories(dir_ / "reg");
  fs::create_directories(dir_ / "other");
  UniqueFd reg(::open((dir_ / "reg").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fs::rename(dir_ / "reg", dir_ / "reg.moved");
  fs::create_directory_symlink(dir_ / "other", dir_ / "reg");
  ASSERT_TRUE(write_index_atomically_at(reg.get(), "index.json", as_bytes("{}")));
  EXPECT_EQ(contents(dir_ / "reg.moved" / "index.json"), "{}");
  EXPECT_TRUE(fs::is_empty(dir_ / "other"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "reg.moved")) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"index.json"});
}

TEST_F(AtomicIndexWrite, ReplacesContentAndLeavesNoTemporary) {
  ASSERT_TRUE(write("{\n  \"format\": 1\n}"));
  EXPECT_EQ(contents(target_), "{\n  \"format\": 1\n}");
  ASSERT_TRUE(write("second"));
  EXPECT_EQ(contents(target_), "second");
  ASSERT_TRUE(write(""));
  EXPECT_EQ(contents(target_), "");
  EXPECT_EQ(fs::file_size(target_), 0u);
  EXPECT_EQ(names(), std::set<std::string>{"index.json"});
  EXPECT_EQ(counter_.current(), 3u);
}

// Name 0 is taken, so the write uses name 1 and leaves the stale file as it was, which makes the
// counter 2.
TEST_F(AtomicIndexWrite, StaleTemporaryIsSkippedAndKept) {
  put(temp_name(0), "stale");
  ASSERT_TRUE(write("new"));
  EXPECT_EQ(counter_.current(), 2u);
  EXPECT_EQ(contents(target_), "new");
  EXPECT_EQ(contents(temp_name(0)), "stale");
  EXPECT_EQ(names(), (std::set<std::string>{"index.json", temp_name(0).filename().string()}));
}

// Names 0 to 31 are all taken, so the write gives up with the target unchanged and the counter at
// 32.
TEST_F(AtomicIndexWrite, GivesUpAfterThirtyTwoTakenNames) {
  put(target_, "old");
  for (int n = 0; n < kAtomicWriteAttempts; ++n) put(temp_name(n), "stale");
  auto r = write("new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error("could not allocate a unique atomic-write temporary file"));
  EXPECT_EQ(counter_.current(), 32u);
  EXPECT_EQ(contents(target_), "old");
  EXPECT_EQ(names().size(), 33u);

  // The next write goes on from 32.
  ASSERT_TRUE(write("new"));
  EXPECT_EQ(counter_.current(), 33u);
  EXPECT_EQ(contents(target_), "new");
}

// A missing directory fails on the first attempt without trying another name, so the counter stops
// at 1.
TEST_F(AtomicIndexWrite, MissingDirectoryFailsAtOnce) {
  auto r = write_index_atomically(dir_ / "missing" / "index.json", as_bytes("x"), counter_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error("No such file or directory (os error 2)"));
  EXPECT_EQ(counter_.current(), 1u);
}

// The working directory is restored before the assertions, so a failed assertion cannot leave it
// changed for later cases.
TEST_F(AtomicIndexWrite, BareNameWritesInTheWorkingDirectory) {
  auto old_cwd = fs::current_path();
  fs::current_path(dir_);
  auto r = write_index_atomically("index.json", as_bytes("here"), counter_);
  fs::current_path(old_cwd);
  ASSERT_TRUE(r);
  EXPECT_EQ(contents(target_), "here");
  EXPECT_EQ(names(), std::set<std::string>{"index.json"});
}

// SIGXFSZ is ignored so that going past the 4-byte limit fails the write with EFBIG instead of
// ending the process. The limit and the handler are restored before any assertion can return.
TEST_F(AtomicIndexWrite, FailedWriteRemovesTheTemporaryAndKeepsTheTarget) {
  put(target_, "old content");
  // A file-size limit makes the write fail part-way, as a full disk would.
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = write("much more than four bytes");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, SIG_DFL);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error("File too large (os error 27)"));
  EXPECT_EQ(contents(target_), "old content");
  EXPECT_EQ(names(), std::set<std::string>{"index.json"});
}

// The target is a non-empty directory, so the rename fails with EISDIR. The temporary must be gone
// and the directory left untouched.
TEST_F(AtomicIndexWrite, FailedRenameRemovesTheTemporary) {
  fs::create_directories(target_ / "occupied");
  auto r = write("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error("Is a directory (os error 21)"));
  EXPECT_EQ(names(), std::set<std::string>{"index.json"});
  EXPECT_TRUE(fs::is_directory(target_ / "occupied"));
}

// The old target has mode 0600, but each new file gets 0666 without the umask bits, so umask 022
// gives 0644. This shows the old mode is not copied.
TEST_F(AtomicIndexWrite, ModeComesFromTheUmaskNotTheOldTarget) {
  put(target_, "old");
  fs::permissions(target_, fs::perms::owner_read | fs::perms::owner_write);
  for (auto [mask, mode] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {0, 0666}}) {
    mode_t saved = ::umask(mask);
    auto r = write("new");
    ::umask(saved);
    ASSERT_TRUE(r);
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode) << std::oct << mask;
  }
}

// Eight threads each make 25 writes through the overload without a counter, and every write must
// succeed. The final file must be exactly one thread's 1000 identical bytes, never a mix of two,
// and no temporary may be left behind.
TEST_F(AtomicIndexWrite, ConcurrentWritersOfTheProcessNeverCollide) {
  constexpr int kThreads = 8;
  constexpr int kWrites = 25;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string text(1000, static_cast<char>('a' + t));
      for (int i = 0; i < kWrites; ++i) {
        if (!write_index_atomically(target_, as_bytes(text))) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  auto final_text = contents(target_);
  ASSERT_EQ(final_text.size(), 1000u);
  EXPECT_EQ(std::count(final_text.begin(), final_text.end(), final_text[0]), 1000);
  EXPECT_EQ(names(), std::set<std::string>{"index.json"});
}

}  // namespace
}  // namespace vesk
