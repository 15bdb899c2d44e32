/*
 * Tests verify_bundle_contents on a bundle directory in a scratch folder. The fixture writes the
 * payload files, lists each one with its file hash and size in an in-memory manifest, and reseals
 * the root hash. Each test then edits the tree or the manifest and compares the text of the first
 * error. The expected messages pin down the order of checks: the arch requirement comes before any
 * payload file, each listed entry's path, kind and hash come next, and unlisted entries come only
 * after every listed file has passed. Names that come from the tree or from the manifest are shown
 * with their control, bidirectional and C1 characters escaped.
 */
#include "runtime_bundle/verify/verify_bundle_contents.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "runtime_bundle/bundle/bundle_hashes.hpp"
#include "test_support.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;
using Kind = BundleError::Kind;

// A bundle directory with a few payload files and the manifest that lists them.
class VerifyContents : public ::testing::Test {
 protected:
  // Three files at two depths, one of them under a nested lib/lib64 directory. Each add reseals,
  // so the manifest is consistent once SetUp ends.
  void SetUp() override {
    add("etc/ld.so.cache", "cache");
    add("lib/lib64/libc.so.6", "libc");
    add("lib/libx.so", "x");
  }

  // The bundle root is a subdirectory of the scratch folder, so a test can place entries beside
  // it, as the outside-directory case does.
  std::string dir() const { return tmp / "bundle"; }

  // Writes the file and lists it with its computed hash and byte size. It then reseals, so the
  // root hash matches the grown list.
  void add(const std::string& path, std::string_view content) {
    write_file(dir() + "/" + path, content);
    // The listed hash is the computed hex digest, so only a later edit of the file or of the
    // manifest can make it mismatch.
    BundleFile file{path, hash_file(dir() + "/" + path)->hex, content.size()};
    manifest.files.push_back(file);
    seal();
  }

  // Recomputes the root hash over the sorted list, as build does.
  void seal() {
    // Sorts a copy, so the manifest keeps its listed order. The reversed-list test relies on this
    // to show that verification does not depend on that order.
    auto files = manifest.files;
    sort_by_path(files);
    manifest.root_hash = compute_root_hash(files);
  }

  // Reduces the result to "ok" or the error message, so each expectation compares the first
  // failure as text. The default requirements name no arch.
  std::string verdict(const VerifyRequirements& requirements = {}) const {
    auto r = verify_bundle_contents(dir(), manifest, requirements);
    return r ? "ok" : r.error().message();
  }

  // The path must be listed, because the find result is dereferenced without comparing it to end.
  // The reference lets a test edit the entry in place.
  BundleFile& listed(std::string_view path) {
    return *std::find_if(manifest.files.begin(), manifest.files.end(),
                         [&](const BundleFile& f) { return f.path == path; });
  }

  // Holds the bundle directory and, in one test, a sibling directory outside it.
  ScratchDir tmp;
  // Version 1.2, arch x86_64, an empty root hash until the first seal, no files, production time
  // 7, and neither publisher nor signature set.
  BundleManifest manifest{"1.2", "x86_64", "", {}, 7, std::nullopt, std::nullopt};
};

// A stray bundle.toml at the root and empty directories are not reported as unlisted. Reversing
// the list keeps the root hash valid because the hash is computed over a sorted copy.
TEST_F(VerifyContents, SoundBundleInAnyListOrder) {
  write_file(dir() + "/bundle.toml", "not read here");
  make_dirs(dir() + "/empty/sub");
  EXPECT_EQ(verdict(), "ok");
  std::reverse(manifest.files.begin(), manifest.files.end());
  EXPECT_EQ(verdict(), "ok");
  // Sizes and the production time are outside every check.
  manifest.files[0].size = 12345;
  manifest.produced_at = 99;
  EXPECT_EQ(verdict(), "ok");
}

// The missing lib/libx.so would fail on its own. Getting the arch message first shows that the
// arch check runs before any payload check. The check is case-sensitive: "X86_64" does not match
// "x86_64".
TEST_F(VerifyContents, ArchIsCheckedBeforeAnyPayloadFile) {
  ::unlink((dir() + "/lib/libx.so").c_str());
  VerifyRequirements req;
  req.require_arch = "X86_64";
  EXPECT_EQ(verdict(req), "bundle arch \"x86_64\" does not match host arch \"X86_64\"");
  // Once the arch matches, the missing file is the next failure.
  req.require_arch = "x86_64";
  EXPECT_EQ(verdict(req), "file listed in bundle.toml is missing from the payload: lib/libx.so");
}

// Each bad path is inserted first so it is checked before any valid entry. The cases cover an
// empty path, a backslash, the manifest's own name at the root, an absolute path, a trailing or
// doubled slash, and "." or ".." components.
TEST_F(VerifyContents, PathRules) {
  for (std::string path : {"", "lib\\x", "bundle.toml", "/lib/x", "lib/x/", "lib//x", "./x",
                           "lib/../x", "lib/.", ".."}) {
    manifest.files.insert(manifest.files.begin(), {path, std::string(64, '0'), 0});
    EXPECT_EQ(verdict(), "invalid payload path in bundle.toml: " + path);
    manifest.files.erase(manifest.files.begin());
  }
  // Three dots form an ordinary name, and so does a last component that starts with a dot.
  add("a/.../.x", "dots are names");
  EXPECT_EQ(verdict(), "ok");
}

// The copy is appended after the original, so the error is raised at the later entry. Resealing
// covers the doubled list, so only the duplicate can fail.
TEST_F(VerifyContents, PathListedTwiceFailsAtItsSecondOccurrence) {
  manifest.files.push_back(listed("lib/libx.so"));
  seal();
  EXPECT_EQ(verdict(), "invalid payload path in bundle.toml: lib/libx.so");
}

TEST_F(VerifyContents, ControlCharactersInListedPathsAreRefused) {
  for (std::string name : {"lib/a\tb", "lib/a\nb",
                           "lib/a\x1b"
                           "b"}) {
    add(name, "x");
    EXPECT_EQ(verdict(),
              "bundle path holds a control character: " +
                  std::string(name.find('\t') != std::string::npos   ? "\"lib/a\\tb\""
                              : name.find('\n') != std::string::npos ? "\"lib/a\\nb\""
                                                                     : "\"lib/a\\u{1b}b\""));
    // Drops the entry that add appended. The stale root hash is recomputed by the next add.
    manifest.files.pop_back();
    ::unlink((dir() + "/" + name).c_str());
  }
}

// A symlink, a directory or a FIFO is refused as not a regular file. A dangling link, an absent
// file and a path that runs through a regular file are reported as missing.
TEST_F(VerifyContents, ListedEntriesMustBeRegularFilesInsideTheBundle) {
  struct Case {
    std::string path;
    std::function<void(const std::string&)> make;
    std::string message;
  };
  // Sibling of the bundle directory, reachable only through the out symlink.
  std::string outside = tmp / "outside";
  write_file(outside + "/libevil.so", "x");
  const Case cases[] = {
      {"lib/link.so", [](const std::string& p) { make_symlink("libx.so", p); },
       "payload entry is not a regular file: lib/link.so"},
      {"lib/dangling.so", [](const std::string& p) { make_symlink("nowhere.so", p); },
       "file listed in bundle.toml is missing from the payload: lib/dangling.so"},
      {"lib/dir", [](const std::string& p) { make_dirs(p); },
       "payload entry is not a regular file: lib/dir"},
      {"lib/fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); },
       "payload entry is not a regular file: lib/fifo"},
      {"lib/absent.so", [](const std::string&) {},
       "file listed in bundle.toml is missing from the payload: lib/absent.so"},
      {"lib/libx.so/inner", [](const std::string&) {},
       "file listed in bundle.toml is missing from the payload: lib/libx.so/inner"},
      // A linked directory on the way would lead outside the bundle: never followed.
      {"out/libevil.so", [&](const std::string&) { make_symlink(outside, dir() + "/out"); },
       "payload entry is not a regular file: out/libevil.so"},
  };
  for (const auto& c : cases) {
    // Creates the case's entry at its full path. Cases with an empty setup leave the path absent.
    c.make(dir() + "/" + c.path);
    // Listed with the hash of a real file, so only the kind of entry can fail.
    manifest.files.push_back({c.path, listed("lib/libx.so").hash, 1});
    seal();
    EXPECT_EQ(verdict(), c.message) << c.path;
    // The created entry stays in the tree as an unlisted one. Unlisted entries are reported only
    // after every listed file passes, so each later case's own error still comes first.
    manifest.files.pop_back();
  }
}

// Uppercasing the hex makes the file check fail, so hashes are compared case-sensitively. The
// message gives the listed value first, then the computed one.
TEST_F(VerifyContents, HashesAreComparedAsWritten) {
  std::string real = listed("lib/libx.so").hash;
  std::string shouted = real;
  for (auto& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  listed("lib/libx.so").hash = shouted;
  EXPECT_EQ(verdict(), "hash mismatch: expected " + shouted + " in bundle.toml, computed " + real);

  // With the file hash restored and resealed, only the uppercased root hash differs, and the root
  // mismatch uses the same message form.
  listed("lib/libx.so").hash = real;
  seal();
  std::string root = manifest.root_hash;
  std::string shouted_root = root;
  for (auto& ch : shouted_root)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  manifest.root_hash = shouted_root;
  EXPECT_EQ(verdict(),
            "hash mismatch: expected " + shouted_root + " in bundle.toml, computed " + root);
}

// Same name with new content: the hash that add recorded no longer matches.
TEST_F(VerifyContents, EditedFileFailsItsHash) {
  std::string before = listed("lib/libx.so").hash;
  write_file(dir() + "/lib/libx.so", "tampered");
  EXPECT_EQ(verdict(), "hash mismatch: expected " + before + " in bundle.toml, computed " +
                           hash_file(dir() + "/lib/libx.so")->hex);
}

// With two unlisted files and a missing listed one, the missing one is reported first. After it is
// rewritten with its old content, so its hash matches again, "aa" is reported although "zz" was
// written first.
TEST_F(VerifyContents, UnlistedEntriesAreReportedAfterEveryListedFilePassed) {
  write_file(dir() + "/zz", "z");
  write_file(dir() + "/aa", "a");
  ::unlink((dir() + "/lib/libx.so").c_str());
  EXPECT_EQ(verdict(), "file listed in bundle.toml is missing from the payload: lib/libx.so");
  write_file(dir() + "/lib/libx.so", "x");
  EXPECT_EQ(verdict(), "file present in payload but not listed in bundle.toml: aa");
}

// The bundle comes from outside: a name from its tree or a text from its bundle.toml
// reaches the terminal with its control characters escaped.
TEST_F(VerifyContents, NamesFromTheBundleAreShownWithControlCharactersEscaped) {
  // The escape byte is shown in octal as \033. Unlinking afterwards leaves one stray name per
  // check.
  write_file(dir() + "/a\x1b[31mRED", "x");
  EXPECT_EQ(verdict(), "file present in payload but not listed in bundle.toml: a\\033[31mRED");
  ::unlink((dir() + "/a\x1b[31mRED").c_str());
  write_file(dir() + "/new\nline", "x");
  EXPECT_EQ(verdict(), "file present in payload but not listed in bundle.toml: new\\nline");
  ::unlink((dir() + "/new\nline").c_str());

  // The backslash makes the path invalid. The message shows the backslash doubled and the escape
  // and bell bytes escaped, so listed text is escaped too.
  manifest.files.push_back({"lib\\\x1b]0;title\a", listed("lib/libx.so").hash, 1});
  EXPECT_EQ(verdict(), "invalid payload path in bundle.toml: lib\\\\033]0;title\\a");
  manifest.files.pop_back();

  // The listed hash is text from bundle.toml, and it is escaped in the mismatch message as well.
  listed("lib/libx.so").hash = "\x1b[2J";
  EXPECT_EQ(verdict(), "hash mismatch: expected \\033[2J in bundle.toml, computed " +
                           hash_file(dir() + "/lib/libx.so")->hex);
}

// A name that reorders the text around it is shown in octal, byte by byte, as a control
// character is: whether the bundle tree has it or bundle.toml lists it. So is a C1 control
// in the tree (bundle.toml may list none).
TEST_F(VerifyContents, BidirectionalAndC1ControlsInNamesAreShownEscaped) {
  // Each pair is a name and its expected display, where the character's UTF-8 bytes are shown in
  // octal. Each name is tried once as an unlisted file and once as a listed but missing one.
  const std::pair<std::string, std::string> names[] = {
      {"lib/rlo\u202Eos.6", "lib/rlo\\342\\200\\256os.6"},
      {"lri\u2066x\u2069", "lri\\342\\201\\246x\\342\\201\\251"},
      {"alm\u061C lrm\u200E", "alm\\330\\234 lrm\\342\\200\\216"},
  };
  for (const auto& [name, shown] : names) {
    write_file(dir() + "/" + name, "x");
    EXPECT_EQ(verdict(), "file present in payload but not listed in bundle.toml: " + shown);
    ::unlink((dir() + "/" + name).c_str());
    manifest.files.push_back({name, listed("lib/libx.so").hash, 1});
    // Resealing after each push and pop leaves the missing file as the only fault.
    seal();
    EXPECT_EQ(verdict(), "file listed in bundle.toml is missing from the payload: " + shown);
    manifest.files.pop_back();
    seal();
  }
  // A two-byte C1 control in a tree name is shown in octal, byte by byte.
  write_file(dir() + "/csi\xc2\x9bm", "x");
  EXPECT_EQ(verdict(), "file present in payload but not listed in bundle.toml: csi\\302\\233m");
}

// A socket, a symlink, a FIFO in a new nested directory and a nested bundle.toml are each reported
// as unlisted. Only the top-level bundle.toml is exempt.
TEST_F(VerifyContents, EveryKindOfUnlistedEntryCounts) {
  std::string sock_path = dir() + "/s";
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path has a fixed size, and the zeroed address supplies the terminator, so the path must be
  // shorter than the array.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  // bind creates the socket file, which is the entry under test.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(verdict(), "file present in payload but not listed in bundle.toml: s");
  ::close(sock);
  ::unlink(sock_path.c_str());

  const std::pair<std::string, std::function<void(const std::string&)>> cases[] = {
      {"lib/link", [](const std::string& p) { make_symlink("/etc", p); }},
      {"deep/er/fifo",
       [](const std::string& p) {
         make_dirs(p.substr(0, p.rfind('/')));
         ::mkfifo(p.c_str(), 0644);
       }},
      {"sub/bundle.toml", [](const std::string& p) { write_file(p, ""); }},
  };
  // Unlinking leaves the deep/er and sub directories behind. Empty directories are not reported,
  // so the next case still sees a single unlisted entry.
  for (const auto& [path, make] : cases) {
    make(dir() + "/" + path);
    EXPECT_EQ(verdict(), "file present in payload but not listed in bundle.toml: " + path);
    ::unlink((dir() + "/" + path).c_str());
  }
}

// The invalid byte is shown as U+FFFD. Listing that shown name does not match the real file, so it
// is reported missing, and such a file cannot be listed.
TEST_F(VerifyContents, NamesThatAreNotUtf8CanNeverBeListed) {
  write_file(dir() + "/lib/bad\xff.so", "x");
  EXPECT_EQ(verdict(), "file present in payload but not listed in bundle.toml: lib/bad\uFFFD.so");
  manifest.files.push_back({"lib/bad\uFFFD.so", listed("lib/libx.so").hash, 1});
  seal();
  EXPECT_EQ(verdict(), "file listed in bundle.toml is missing from the payload: lib/bad\uFFFD.so");
}

}  // namespace
}  // namespace vesk
