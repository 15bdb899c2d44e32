// Commands under shortage: no thread to be had, little address space, a file size limit,
// a full or busy file system, other processes at the same file. Each ends with its result
// or a one-line error, never a signal, and leaves nothing behind.
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_registry/testing/test_servers.hpp"
#include "package_format/model/digest.hpp"
#include "pkg_fixture.hpp"
#include "testing/no_threads.hpp"
#include "testing/python.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ProgramRun;
using testing::RunOptions;
using testing::slurp;
using ::testing::StartsWith;

// Payload bytes that differ from file to file and along each file.
std::string filler(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (std::size_t j = 0; j < 8 && i + j < size; ++j)
      bytes[i + j] = static_cast<char>(x >> (8 * j));
  }
  return bytes;
}

std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp") != std::string::npos) names.push_back(name);
  }
  return names;
}

class ShortagesTest : public testing::PkgTest {
 protected:
  // A service of many small files and a few large ones, about `megabytes` in all.
  void make_package(std::size_t megabytes) {
    std::vector<std::pair<std::string, std::string>> files{{"bin/app", "#!/bin/sh\n"}};
    for (unsigned i = 0; i < 200; ++i)
      files.push_back({"small/" + std::to_string(i), filler(3000 + i, i)});
    const std::size_t large = megabytes << 20;
    for (unsigned i = 0; i < 4; ++i)
      files.push_back({"large/" + std::to_string(i), filler(large / 4 + i, 1000 + i)});
    make_app(testing::manifest_text("service", "bin/app"), files);
    keygen();
    pack("app.zpak", "identity.json");
  }

  // Every command that reads the package, each as a user would run it.
  static std::vector<std::vector<std::string>> reading_commands() {
    return {{"verify", "app.zpak"},
            {"inspect", "app.zpak"},
            {"unpack", "--dest", "out", "app.zpak"},
            {"entry", "--url", "https://example.org/app.zpak", "--identity", "identity.json",
             "app.zpak"},
            {"publish", "--registry", "registry", "--identity", "identity.json", "--dry-run",
             "app.zpak"}};
  }
};

// Where no thread can be started, every command runs its work on its own thread; the
// publish that needs its runtime says why it cannot run.
TEST_F(ShortagesTest, WithoutThreadsEveryCommandDoesItsWork) {
  make_package(8);
  const RunOptions no_threads{.env = testing::environment_without_threads()};
  ProgramRun pack = pkg({"pack", "--manifest", "manifest.toml", "--payload", "payload",
                         "--identity", "identity.json", "-o", "again.zpak"},
                        no_threads);
  EXPECT_EQ(pack.status(), 0) << pack.err;
  EXPECT_EQ(slurp(dir / "again.zpak"), slurp(dir / "app.zpak"));
  ProgramRun sign = pkg({"sign", "--identity", "identity.json", "app.zpak"}, no_threads);
  EXPECT_EQ(sign.status(), 0) << sign.err;
  for (const auto& args : reading_commands()) {
    ProgramRun r = pkg(args, no_threads);
    EXPECT_EQ(r.status(), 0) << args[0] << ": " << r.err;
  }
  ProgramRun publish = pkg(
      {"publish", "--registry", "registry", "--identity", "identity.json", "app.zpak"}, no_threads);
  EXPECT_EQ(publish.status(), 1);
  EXPECT_THAT(publish.err, StartsWith("Error: build the asynchronous runtime\n"));
  EXPECT_FALSE(fs::exists(dir / "registry"));
  EXPECT_THAT(temporaries_in(dir.path()), ::testing::IsEmpty());
}

// An HTTP publish needs no thread of its own: where none can be started it is made all the
// same, on the program's one thread.
TEST_F(ShortagesTest, WithoutThreadsAnHttpPublishIsMade) {
  make_package(1);
  testing::PythonServer registry(testing::test_server("http_registry_server.py"),
                                 {"--record", (dir / "requests.jsonl").string()});
  ASSERT_NE(registry.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(registry.port());
  ProgramRun publish =
      pkg({"publish", "--registry", url, "--identity", "identity.json", "app.zpak"},
          {.env = testing::environment_without_threads()});
  EXPECT_EQ(publish.status(), 0) << publish.err;
  EXPECT_THAT(publish.err, StartsWith("emitted signed entry for "));
}

// The program without sanitizers, whose address space a limit can bound: the test command
// builds it beside the sanitized one.
std::optional<std::string> plain_program() {
  const char* path = std::getenv("VESK_PLAIN_PKG");
  if (!path || !fs::exists(path)) return std::nullopt;
  return std::string(path);
}

// Within 512 MiB of address space every command works; with less, it works or ends with
// its error report, never by a signal.
TEST_F(ShortagesTest, WithLittleAddressSpaceCommandsWorkOrSaySo) {
  auto program = plain_program();
  if (!program) GTEST_SKIP() << "VESK_PLAIN_PKG names no program built without sanitizers";
  make_package(64);
  auto run = [&](const std::vector<std::string>& args, rlim_t mib) {
    fs::remove_all(dir / "out");
    return testing::run_program(*program, args,
                                {.cwd = dir.path().string(), .limits = {{RLIMIT_AS, mib << 20}}});
  };
  auto commands = reading_commands();
  commands.push_back({"sign", "--identity", "identity.json", "app.zpak"});
  commands.push_back({"pack", "--manifest", "manifest.toml", "--payload", "payload", "--identity",
                      "identity.json", "-o", "again.zpak"});
  for (const auto& args : commands) {
    ProgramRun enough = run(args, 512);
    EXPECT_EQ(enough.status(), 0) << args[0] << ": " << enough.err;
    for (rlim_t mib : {16, 24, 32, 48, 64, 96, 128, 192, 256, 384}) {
      ProgramRun r = run(args, mib);
      EXPECT_EQ(r.signal, 0) << args[0] << " at " << mib << " MiB: " << r.err;
      if (r.status() != 0) {
        EXPECT_EQ(r.status(), 1) << args[0] << " at " << mib << " MiB";
        EXPECT_THAT(r.err, StartsWith("Error: ")) << args[0] << " at " << mib << " MiB";
      }
    }
  }
  EXPECT_THAT(temporaries_in(dir.path()), ::testing::IsEmpty());
}

// With few file descriptors to be had, a pack works or says which opening failed and why;
// a file that could not be opened is not one that changed, and its name from the payload
// reaches the terminal escaped, as GNU tar lists it. (Only the program without sanitizers:
// their runtime needs descriptors of its own to report anything.)
TEST_F(ShortagesTest, WithFewDescriptorsPackSaysWhichOpenFailed) {
  auto program = plain_program();
  if (!program) GTEST_SKIP() << "VESK_PLAIN_PKG names no program built without sanitizers";
  const struct {
    std::string path;
    std::string in_toml;  // the path as the manifest's TOML writes it
    std::string shown;
  } cases[] = {{"a/b/f", "a/b/f", "a/b/f"}, {"z\x1b[31mf", "z\\u001b[31mf", "z\\033[31mf"}};
  keygen();
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir / "payload");
    make_app(testing::manifest_text("service", std::nullopt,
                                    "\n[entrypoint]\nbin = \"" + c.in_toml + "\"\n"),
             {{c.path, "#!/bin/sh\n"}});
    const std::string blob = "blobs/" + digest_text(hash_bytes(std::string_view("#!/bin/sh\n")));
    const std::string open_failed = "Error: write tar entry " + blob +
                                    "\n\nCaused by:\n    0: open payload file payload/" + c.shown +
                                    "\n    1: Too many open files (os error 24)\n";
    bool said_so = false;
    bool packed = false;
    for (rlim_t descriptors = 3; descriptors <= 12; ++descriptors) {
      RunOptions options;
      options.cwd = dir.path().string();
      options.limits = {{RLIMIT_NOFILE, descriptors}};
      ProgramRun r =
          testing::run_program(*program,
                               {"pack", "--manifest", "manifest.toml", "--payload", "payload",
                                "--identity", "identity.json", "-o", "app.zpak"},
                               options);
      EXPECT_EQ(r.signal, 0) << descriptors << ": " << r.err;
      // Too few for the system's loader to map the program's libraries: it never ran.
      if (r.status() == 127) continue;
      EXPECT_THAT(r.err, Not(HasSubstr("changed while packing"))) << descriptors;
      EXPECT_THAT(r.err, Not(HasSubstr("\x1b"))) << descriptors;
      if (r.status() == 0) {
        packed = true;
        continue;
      }
      EXPECT_EQ(r.status(), 1) << descriptors << ": " << r.err;
      EXPECT_THAT(r.err, StartsWith("Error: ")) << descriptors;
      EXPECT_THAT(r.err, HasSubstr("Too many open files (os error 24)")) << descriptors;
      said_so = said_so || r.err == open_failed;
    }
    EXPECT_TRUE(said_so) << c.shown;
    EXPECT_TRUE(packed) << c.shown;
    EXPECT_THAT(temporaries_in(dir.path()), ::testing::IsEmpty());
  }
}

// A command that memory runs short for, and the starts its error report may have.
struct MemoryShortCase {
  std::vector<std::string> args;
  std::vector<std::string> starts;
};

// Wherever memory runs out in an unpack or a pack, the report keeps its step's words:
// reading the package names it, the unpacking says "unpack: ", the pack "pack failed: ",
// writing the package names it; no file is left behind in part.
TEST_F(ShortagesTest, ACommandShortOfMemoryKeepsItsPrefixAndLeavesNoFileInPart) {
  auto program = plain_program();
  if (!program) GTEST_SKIP() << "VESK_PLAIN_PKG names no program built without sanitizers";
  make_package(8);
  const MemoryShortCase cases[] = {
      {{"unpack", "--dest", "out", "app.zpak"}, {"Error: unpack: I/O: ", "Error: read app.zpak\n"}},
      {{"pack", "--manifest", "manifest.toml", "--payload", "payload", "--identity",
        "identity.json", "-o", "again.zpak"},
       {"Error: pack failed: ", "Error: write package again.zpak\n"}},
  };
  for (const auto& c : cases) {
    bool failed = false;
    for (rlim_t mib = 12; mib <= 48; ++mib) {
      SCOPED_TRACE(c.args[0] + " at " + std::to_string(mib) + " MiB");
      fs::remove_all(dir / "out");
      ProgramRun r = testing::run_program(
          *program, c.args, {.cwd = dir.path().string(), .limits = {{RLIMIT_AS, mib << 20}}});
      // Too little for the system's loader to map the program's libraries: it never ran.
      if (r.status() == 127) continue;
      EXPECT_EQ(r.signal, 0) << r.err;
      if (r.status() != 0) {
        failed = true;
        EXPECT_EQ(r.status(), 1);
        EXPECT_TRUE(std::ranges::any_of(c.starts, [&](const std::string& start) {
          return r.err.starts_with(start);
        })) << r.err;
      }
      EXPECT_THAT(temporaries_in(dir.path()), ::testing::IsEmpty());
      fs::remove(dir / "again.zpak");
      if (!fs::exists(dir / "out")) continue;
      for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) {
        const fs::path rel = fs::relative(entry.path(), dir / "out");
        if (!entry.is_regular_file() || rel == "manifest.toml") continue;
        EXPECT_TRUE(slurp(entry.path()) == slurp(dir / "payload" / rel)) << rel << " is in part";
      }
    }
    EXPECT_TRUE(failed) << c.args[0] << ": no limit was low enough to fail it";
  }
}

// A start with scarcely room, from the least address space the system's loader can map
// the program in: the C++ runtime may not have had room for its reserve for exceptions,
// and still the command ends with its error, never an abort. (Only the program without
// sanitizers, whose runtime needs far more. A library's own start-up may say a line of its
// own before it: GnuTLS does when it has no room.)
TEST_F(ShortagesTest, AStartWithScarcelyRoomEndsWithItsError) {
  auto program = plain_program();
  if (!program) GTEST_SKIP() << "VESK_PLAIN_PKG names no program built without sanitizers";
  auto verify = [&](rlim_t kib) {
    return testing::run_program(*program, {"verify", "missing.zpak"},
                                {.cwd = dir.path().string(), .limits = {{RLIMIT_AS, kib << 10}}});
  };
  rlim_t kib = 8000;
  while (kib < 64000 && verify(kib).status() == 127) kib += 25;
  ASSERT_LT(kib, 64000u) << "the program never started";
  for (const rlim_t last = kib + 300; kib <= last; kib += 25) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    ProgramRun r = verify(kib);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status(), 1);
    EXPECT_THAT(r.err, ::testing::ContainsRegex("(^|\n)Error: [^\n]*\n$")) << r.err;
  }
}

// With few file descriptors to be had, a publish into a local registry works or says what
// it could not open or make; no failure is the system's text alone, and nothing is left
// behind. (Only the program without sanitizers, as above.)
TEST_F(ShortagesTest, WithFewDescriptorsPublishSaysWhatItCouldNotOpen) {
  auto program = plain_program();
  if (!program) GTEST_SKIP() << "VESK_PLAIN_PKG names no program built without sanitizers";
  make_package(1);
  bool published = false;
  for (rlim_t descriptors = 3; descriptors <= 24; ++descriptors) {
    SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
    fs::remove_all(dir / "registry");
    ProgramRun r = testing::run_program(
        *program, {"publish", "--registry", "registry", "--identity", "identity.json", "app.zpak"},
        {.cwd = dir.path().string(), .limits = {{RLIMIT_NOFILE, descriptors}}});
    if (r.status() == 127) continue;
    EXPECT_EQ(r.signal, 0) << r.err;
    if (r.status() == 0) {
      published = true;
      continue;
    }
    EXPECT_EQ(r.status(), 1);
    EXPECT_THAT(r.err, StartsWith("Error: "));
    EXPECT_THAT(r.err, HasSubstr("Too many open files (os error 24)"));
    EXPECT_NE(r.err.substr(0, r.err.find('\n')), "Error: Too many open files (os error 24)");
    EXPECT_THAT(temporaries_in(dir.path()), ::testing::IsEmpty());
  }
  EXPECT_TRUE(published);
}

// An index.json of gigabytes (a hole, taking no disk) is refused by its size before any of
// it is read, and one that fits no memory left is named: within 1 GiB of address space a
// publish says which file it could not read, and leaves it as it was.
TEST_F(ShortagesTest, AHugeIndexIsNamedWithinLittleAddressSpace) {
  auto program = plain_program();
  if (!program) GTEST_SKIP() << "VESK_PLAIN_PKG names no program built without sanitizers";
  make_package(1);
  struct Case {
    std::uint64_t index_bytes;
    rlim_t address_space;
    std::string cause;
  };
  const Case cases[] = {
      {std::uint64_t{3} << 30, rlim_t{1} << 30,
       "the file is 3221225472 bytes, more than the 268435456 bytes an index may hold"},
      {std::uint64_t{200} << 20, rlim_t{160} << 20, "Cannot allocate memory (os error 12)"},
  };
  for (const auto& c : cases) {
    fs::create_directories(dir / "registry");
    testing::write_file(dir / "registry/index.json", "");
    fs::resize_file(dir / "registry/index.json", c.index_bytes);
    ProgramRun r = testing::run_program(
        *program, {"publish", "--registry", "registry", "--identity", "identity.json", "app.zpak"},
        {.cwd = dir.path().string(), .limits = {{RLIMIT_AS, c.address_space}}});
    EXPECT_EQ(r.status(), 1) << c.index_bytes;
    EXPECT_EQ(r.err, "Error: read index.json\n\nCaused by:\n    " + c.cause + "\n");
    EXPECT_EQ(fs::file_size(dir / "registry/index.json"), c.index_bytes);
    EXPECT_THAT(temporaries_in(dir.path()), ::testing::IsEmpty());
  }
}

// Bytes after the archive's end, a hole of gigabytes, are neither read nor copied: a file
// size limit far below the hole does not stop a sign, and the file comes back whole.
TEST_F(ShortagesTest, SignCopiesNothingPastTheArchivesEnd) {
  make_package(1);
  const std::string archive = slurp(dir / "app.zpak");
  fs::resize_file(dir / "app.zpak", std::uint64_t{4} << 30);
  ProgramRun verify = pkg({"verify", "app.zpak"});
  EXPECT_EQ(verify.status(), 0) << verify.out;
  ProgramRun sign = pkg({"sign", "--identity", "identity.json", "app.zpak"},
                        {.limits = {{RLIMIT_FSIZE, rlim_t{64} << 20}}});
  ASSERT_EQ(sign.status(), 0) << sign.err;
  EXPECT_EQ(slurp(dir / "app.zpak"), archive);
}

struct FileSizeLimitCase {
  std::vector<std::string> args;
  std::string error_start;  // the first line of the report, up to what varies
};

// A file size limit below the package ends each command that writes with its error report
// and the system error as its last line, never by SIGXFSZ, and leaves no temporary file
// behind and the package, the output and the registry's index as they were.
TEST_F(ShortagesTest, AFileSizeLimitEndsEachCommandWithItsError) {
  make_package(8);
  const std::string archive = slurp(dir / "app.zpak");
  const FileSizeLimitCase cases[] = {
      {{"pack", "--manifest", "manifest.toml", "--payload", "payload", "--identity",
        "identity.json", "-o", "again.zpak"},
       "Error: write tar entry blobs/"},
      {{"sign", "--identity", "identity.json", "app.zpak"}, "Error: write tar entry blobs/"},
      {{"unpack", "--dest", "out", "app.zpak"}, "Error: unpack: "},
      {{"publish", "--registry", "registry", "--identity", "identity.json", "app.zpak"},
       "Error: add_bytes: copy the file into the blob store registry/blobs: copy its bytes: "},
  };
  RunOptions limited;
  limited.limits = {{RLIMIT_FSIZE, rlim_t{1} << 20}};
  for (const auto& c : cases) {
    ProgramRun r = pkg(c.args, limited);
    EXPECT_EQ(r.status(), 1) << c.args[0] << ": " << r.err;
    EXPECT_THAT(r.err, StartsWith(c.error_start)) << c.args[0];
    EXPECT_THAT(r.err, ::testing::EndsWith("File too large (os error 27)\n")) << c.args[0];
    EXPECT_THAT(temporaries_in(dir.path()), ::testing::IsEmpty()) << c.args[0];
    EXPECT_EQ(slurp(dir / "app.zpak"), archive) << c.args[0];
    EXPECT_FALSE(fs::exists(dir / "again.zpak")) << c.args[0];
    EXPECT_FALSE(fs::exists(dir / "registry/index.json")) << c.args[0];
  }
}

// Ten signs of one file at once, and names of the file made and dropped while it is
// signed, change no byte of it. Each such name, and each sign that replaces the file
// another is reading, moves the file's change time, which counts as a change, as for GNU
// tar: each sign succeeds or fails so, and the file is whole and verifies.
TEST_F(ShortagesTest, OthersAtTheSameFileChangeNoByteOfIt) {
  make_package(8);
  std::atomic<bool> done{false};
  std::thread linker([&] {
    for (int i = 0; !done; ++i) {
      const fs::path link = dir / ("link" + std::to_string(i % 4));
      std::error_code ec;
      fs::create_hard_link(dir / "app.zpak", link, ec);
      fs::remove(link, ec);
    }
  });
  std::vector<std::thread> signers;
  std::vector<ProgramRun> runs(10);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    signers.emplace_back([&, i] {
      runs[i] = pkg({"sign", "--identity", "identity.json", "app.zpak"});
    });
  }
  for (auto& t : signers) t.join();
  done = true;
  linker.join();
  for (const ProgramRun& r : runs) {
    if (r.status() != 0) {
      EXPECT_EQ(r.err, "Error: package file changed while it was read\n");
    }
  }
  EXPECT_EQ(pkg({"verify", "app.zpak"}).status(), 0);
  EXPECT_THAT(temporaries_in(dir.path()), ::testing::IsEmpty());
}

// A small file system of its own, mounted for the test and gone after it.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, std::uint64_t bytes) : at_(at) {
    fs::create_directories(at);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool unmount() {
    mounted_ = !(::umount(at_.c_str()) == 0);
    return !mounted_;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The file a sign replaces is freed before the command ends: on a file system with room
// for one more copy, signs follow each other without running out of room, and the file
// system can be unmounted right after.
TEST_F(ShortagesTest, ASignFreesTheFileItReplacesBeforeItEnds) {
  make_package(8);
  const std::uint64_t size = fs::file_size(dir / "app.zpak");
  SmallFileSystem small(dir / "small", size * 2 + (size / 4));
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  fs::copy_file(dir / "app.zpak", dir / "small/app.zpak");
  fs::copy_file(dir / "identity.json", dir / "small/identity.json");
  for (int i = 0; i < 10; ++i) {
    ProgramRun sign = pkg({"sign", "--identity", "small/identity.json", "small/app.zpak"});
    ASSERT_EQ(sign.status(), 0) << "sign " << i << ": " << sign.err;
  }
  EXPECT_TRUE(small.unmount()) << std::strerror(errno);
}

}  // namespace
}  // namespace vesk
