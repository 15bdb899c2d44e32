/*
 * Tests build_bundle on scratch host roots. It checks which files each arch's source table copies
 * and where they land, the exact error texts for refused arches, missing sources, bad includes,
 * planted links and FIFOs, bad SOURCE_DATE_EPOCH values and absent identity files, and what is
 * left on disk after each failure. The BuildBundle fixture keeps a root and an output directory
 * under a ScratchDir, builds requests with a fixed version, and can lay out a small x86-64 host or
 * write a fresh signing identity. A fixed SOURCE_DATE_EPOCH keeps manifests reproducible, and one
 * test builds from the real host root and verifies the result.
 */
#include "runtime_bundle/build/build_bundle.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "runtime_bundle/bundle/bundle_hashes.hpp"
#include "runtime_bundle/bundle/bundle_manifest_writer.hpp"
#include "runtime_bundle/host/host_sources.hpp"
#include "runtime_bundle/keys/identity_file.hpp"
#include "runtime_bundle/verify/bundle_signature.hpp"
#include "runtime_bundle/verify/verify_bundle.hpp"
#include "runtime_bundle/verify/verify_bundle_contents.hpp"
#include "support/fs/path_parts.hpp"
#include "test_support.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// A fixed timestamp so that produced_at is predictable. CopiesTheX86_64SetSortedAndHashed checks
// it back as 1700000000.
constexpr std::string_view kEpoch = "1700000000";

FixedEnvironment epoch_env(std::string_view epoch = kEpoch) {
  return FixedEnvironment({{"SOURCE_DATE_EPOCH", std::string(epoch)}}, std::nullopt);
}

// Keeps the paths in manifest order, so comparing these vectors also checks the sort.
std::vector<std::string> paths_of(const BundleManifest& m) {
  std::vector<std::string> out;
  for (const auto& f : m.files) out.push_back(f.path);
  return out;
}

class BuildBundle : public ::testing::Test {
 protected:
  std::string root() const { return tmp / "root"; }
  std::string out() const { return tmp / "out"; }

  // Every request builds from root() into out(). Tests change from, out, include or identity on
  // the returned copy.
  BuildRequest request(std::optional<std::string> arch = "x86_64") const {
    BuildRequest r;
    r.version = "1.2";
    r.out = out();
    r.from = root();
    r.arch = std::move(arch);
    return r;
  }

  // A small x86-64 host: the loader reached through a relative link, two libraries and
  // the loader cache.
  void make_x86_64_host() {
    write_file(root() + "/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "loader", 0755);
    make_symlink("../lib/x86_64-linux-gnu/ld-linux-x86-64.so.2",
                 root() + "/lib64/ld-linux-x86-64.so.2");
    write_file(root() + "/lib/x86_64-linux-gnu/libc.so.6", "libc", 0644);
    write_file(root() + "/lib/x86_64-linux-gnu/libm.so.6", "libm", 0644);
    write_file(root() + "/etc/ld.so.cache", "cache", 0644);
  }

  // Makes a new key on each call and remembers its public hex in public_hex_ for later comparison.
  // EXPECT rather than ASSERT lets the function still return the path when the write fails.
  std::string identity_file() {
    auto key = generate_signing_key();
    std::string path = tmp / "id.json";
    EXPECT_TRUE(write_identity_file(path, key).has_value());
    public_hex_ = key.public_hex();
    return path;
  }

  ScratchDir tmp;
  std::string public_hex_;
};

TEST_F(BuildBundle, UnsupportedArchCreatesNothing) {
  // "X86_64" is refused as well, showing that arch names are matched case for case.
  for (auto arch : {"riscv64", "X86_64"}) {
    auto r = build_bundle(request(arch), epoch_env());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), std::string("no host source table for arch ") + arch +
                                       " \u2014 supported: x86_64, aarch64");
  }
  // A refused arch is caught before the output directory is created.
  EXPECT_FALSE(exists(out()));
}

TEST_F(BuildBundle, CopiesTheX86_64SetSortedAndHashed) {
  make_x86_64_host();
  auto r = build_bundle(request(), epoch_env());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const auto& m = r->manifest;
  // Table sources land under "lib/" followed by their path below the root, and the loader cache
  // under "etc/". The real loader and its lib64 link each get their own entry, and the list is
  // sorted by path.
  EXPECT_EQ(paths_of(m), (std::vector<std::string>{
                             "etc/ld.so.cache",
                             "lib/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2",
                             "lib/lib/x86_64-linux-gnu/libc.so.6",
                             "lib/lib/x86_64-linux-gnu/libm.so.6",
                             "lib/lib64/ld-linux-x86-64.so.2",
                         }));
  for (const auto& f : m.files) {
    // Each listed hash and size is checked against the copied file on disk.
    EXPECT_EQ(f.hash, b3sum(out() + "/" + f.path)) << f.path;
    EXPECT_EQ(f.size, slurp(out() + "/" + f.path).size()) << f.path;
  }
  EXPECT_EQ(m.version, "1.2");
  EXPECT_EQ(m.arch, "x86_64");
  EXPECT_EQ(m.produced_at, 1700000000u);
  EXPECT_EQ(m.root_hash, compute_root_hash(m.files));
  EXPECT_FALSE(m.publisher_hex || m.signature_hex);
  // bundle.toml holds exactly the encoder's output for the returned manifest.
  EXPECT_EQ(slurp(out() + "/bundle.toml"), *encode_bundle_manifest(m));

  // The linked loader is stored as a regular file with its target's bytes and mode.
  std::string loader = out() + "/lib/lib64/ld-linux-x86-64.so.2";
  struct stat st {};
  // lstat looks at the stored entry itself, so a link written into the output would fail S_ISREG.
  ASSERT_EQ(::lstat(loader.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(slurp(loader), "loader");
  // The 07777 mask drops the file-type bits and keeps the permission and set-id bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // Five files are counted, and an unsigned build prints no publisher line.
  EXPECT_EQ(format_build_summary(*r), "built bundle at " + out() +
                                          "\n  version  : 1.2\n  arch     : x86_64\n"
                                          "  files    : 5\n  root-hash: blake3:" +
                                          m.root_hash + "\n");
}

TEST_F(BuildBundle, CopiesTheAarch64Set) {
  write_file(root() + "/lib/ld-linux-aarch64.so.1", "loader", 0755);
  write_file(root() + "/usr/lib64/libc.so.6", "libc");
  write_file(root() + "/lib/aarch64-linux-gnu/libm.so.6", "libm");
  // x86-64 files are no part of an aarch64 bundle.
  write_file(root() + "/lib/x86_64-linux-gnu/libc.so.6", "other");
  auto r = build_bundle(request("aarch64"), epoch_env());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(paths_of(r->manifest), (std::vector<std::string>{
                                       "lib/lib/aarch64-linux-gnu/libm.so.6",
                                       "lib/lib/ld-linux-aarch64.so.1",
                                       "lib/usr/lib64/libc.so.6",
                                   }));
  EXPECT_EQ(r->manifest.arch, "aarch64");
}

// A trailing slash on from must not change any path or hash, so the two manifests compare equal.
TEST_F(BuildBundle, RootSpellingsGiveTheSameSources) {
  make_x86_64_host();
  auto plain = build_bundle(request(), epoch_env());
  auto with_slash = request();
  with_slash.from = root() + "/";
  with_slash.out = tmp / "out2";
  auto slashed = build_bundle(with_slash, epoch_env());
  ASSERT_TRUE(plain && slashed);
  EXPECT_EQ(plain->manifest, slashed->manifest);
}

// With nothing in the root the build fails with NoSources. The message lists root() joined with
// each table entry in table order: 19 paths for x86_64 and 25 for aarch64.
TEST_F(BuildBundle, EmptyHostListsEveryCheckedPath) {
  make_dirs(root());
  for (auto arch : {"x86_64", "aarch64"}) {
    auto r = build_bundle(request(arch), epoch_env());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, BundleError::Kind::NoSources);
    auto table = *host_source_table(arch);
    std::string expected = "no bundle sources found \u2014 checked [";
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += "\"" + root() + std::string(table[i]) + "\"";
    }
    EXPECT_EQ(r.error().message(), expected + "]");
    EXPECT_EQ(r.error().paths.size(), std::string_view(arch) == "x86_64" ? 19u : 25u);
  }
  // The failure leaves out/lib already created but writes no bundle.toml.
  EXPECT_TRUE(exists(out() + "/lib"));
  EXPECT_FALSE(exists(out() + "/bundle.toml"));
}

// Either the loader cache alone or a single include is enough for a bundle. An include is stored
// as "lib/" followed by its file name.
TEST_F(BuildBundle, LoaderCacheAloneOrOneIncludeAloneIsABundle) {
  write_file(root() + "/etc/ld.so.cache", "cache");
  auto cache_only = build_bundle(request(), epoch_env());
  ASSERT_TRUE(cache_only.has_value());
  EXPECT_EQ(paths_of(cache_only->manifest), std::vector<std::string>{"etc/ld.so.cache"});

  auto include_only = request();
  include_only.from = tmp / "empty";
  include_only.out = tmp / "out2";
  make_dirs(tmp / "empty");
  write_file(tmp / "extra/libfoo.so", "foo");
  include_only.include = {tmp / "extra/libfoo.so"};
  auto r = build_bundle(include_only, epoch_env());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(paths_of(r->manifest), std::vector<std::string>{"lib/libfoo.so"});
}

TEST_F(BuildBundle, IncludeRefusals) {
  make_x86_64_host();
  make_dirs(tmp / "somedir");
  struct Case {
    std::string include;
    std::string message;
  };
  // Three refusals: a path that does not exist, a path ending in ".." that has no file name, and a
  // directory named with a trailing slash.
  const Case cases[] = {
      {tmp / "absent.so",
       "extra lib to include is missing from the host: " + (tmp / "absent.so").string()},
      {tmp / "..", "extra lib to include has no file name: " + (tmp / "..").string()},
      {tmp / "somedir/",
       "i/o: the source path is neither a regular file nor a symlink to a "
       "regular file"},
  };
  for (const auto& c : cases) {
    auto req = request();
    req.include = {c.include};
    auto r = build_bundle(req, epoch_env());
    ASSERT_FALSE(r.has_value()) << c.include;
    EXPECT_EQ(r.error().message(), c.message);
    // The table files were copied before the include failed; no bundle.toml was written.
    EXPECT_TRUE(exists(out() + "/lib/lib/x86_64-linux-gnu/libc.so.6"));
    EXPECT_FALSE(exists(out() + "/bundle.toml"));
  }
}

TEST_F(BuildBundle, RelativeIncludeIsTakenFromTheWorkingDirectory) {
  make_x86_64_host();
  write_file(tmp / "cwd/libx.so", "from cwd");
  write_file(root() + "/libx.so", "from root");
  // The working directory is restored before the result is asserted, so a failed build cannot
  // leave later tests in the wrong directory.
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir((tmp / "cwd").c_str()), 0);
  auto req = request();
  req.include = {"./libx.so"};
  auto r = build_bundle(req, epoch_env());
  ASSERT_EQ(::chdir(saved), 0);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The working directory's copy wins over a file of the same name in the root.
  EXPECT_EQ(slurp(out() + "/lib/libx.so"), "from cwd");
}

TEST_F(BuildBundle, IncludesOfOneFileNameKeepOneEntry) {
  make_x86_64_host();
  write_file(tmp / "a/libx.so", "first");
  write_file(tmp / "b/libx.so", "second");
  auto req = request();
  req.include = {tmp / "a/libx.so", tmp / "b/libx.so"};
  auto r = build_bundle(req, epoch_env());
  ASSERT_TRUE(r.has_value());
  auto paths = paths_of(r->manifest);
  // The later include replaces the earlier one: one entry remains, it holds the second file's
  // bytes, and the bundle still verifies.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "lib/libx.so"), 1);
  EXPECT_EQ(slurp(out() + "/lib/libx.so"), "second");
  EXPECT_TRUE(verify_bundle_contents(out(), r->manifest, {}).has_value());
}

TEST_F(BuildBundle, IncludeNameWithAControlCharacterIsRefused) {
  make_x86_64_host();
  // Covers ASCII controls, DEL and a multibyte sequence. In each case the file is refused and
  // never copied into the output.
  for (std::string name : {"lib\tx.so", "lib\nx.so", "lib\x7fx.so", "lib\xc2\x85x.so"}) {
    write_file(tmp / name, "x");
    auto req = request();
    req.include = {tmp / name};
    auto r = build_bundle(req, epoch_env());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, BundleError::Kind::ControlCharacterInPath);
    EXPECT_FALSE(exists(out() + "/lib/" + name));
  }
}

// An include that is already the destination file is refused, and that file keeps its bytes.
TEST_F(BuildBundle, NeverCopiesAFileOntoItself) {
  make_x86_64_host();
  write_file(out() + "/lib/libown.so", "keep me");
  auto req = request();
  req.include = {out() + "/lib/libown.so"};
  auto r = build_bundle(req, epoch_env());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "i/o: the source and the destination are the same file");
  EXPECT_EQ(slurp(out() + "/lib/libown.so"), "keep me");
}

TEST_F(BuildBundle, LinksPlantedInOutAreNeverFollowed) {
  make_x86_64_host();
  write_file(tmp / "victim/libc.so.6", "precious");
  write_file(tmp / "victim/bundle.toml", "precious");
  struct Case {
    std::string link;
    std::string target;
  };
  // Links are planted at the output's lib directory, at a nested directory, at a file destination
  // and at bundle.toml. Each must fail with ELOOP (os error 40) and leave the victim files
  // untouched.
  const Case cases[] = {
      {"lib", tmp / "victim"},
      {"lib/lib/x86_64-linux-gnu", tmp / "victim"},
      {"lib/lib/x86_64-linux-gnu/libc.so.6", tmp / "victim/libc.so.6"},
      {"bundle.toml", tmp / "victim/bundle.toml"},
  };
  for (const auto& c : cases) {
    // A fresh scratch directory for each case, so a link from one case cannot affect the next.
    ScratchDir fresh;
    std::string out = fresh / "out";
    make_symlink(c.target, out + "/" + c.link);
    auto req = request();
    req.out = out;
    auto r = build_bundle(req, epoch_env());
    ASSERT_FALSE(r.has_value()) << c.link;
    EXPECT_EQ(r.error().message(), "i/o: Too many levels of symbolic links (os error 40)")
        << c.link;
    EXPECT_EQ(slurp(tmp / "victim/libc.so.6"), "precious");
    EXPECT_EQ(slurp(tmp / "victim/bundle.toml"), "precious");
  }
  // The output directory itself may be reached through a link the user named.
  make_dirs(tmp / "real-out");
  // Only the output directory the user names is followed. The build writes into its target.
  make_symlink(tmp / "real-out", tmp / "named-link");
  auto req = request();
  req.out = tmp / "named-link";
  ASSERT_TRUE(build_bundle(req, epoch_env()).has_value());
  EXPECT_TRUE(exists(tmp / "real-out/bundle.toml"));
}

TEST_F(BuildBundle, HostFifoFailsInsteadOfHanging) {
  make_dirs(root() + "/lib64");
  // A FIFO stands in for a host library. The build must refuse it rather than block on opening it.
  ASSERT_EQ(::mkfifo((root() + "/lib64/libc.so.6").c_str(), 0644), 0);
  auto r = build_bundle(request(), epoch_env());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "i/o: the source path is neither a regular file nor a symlink to a regular file");
}

TEST_F(BuildBundle, FifoPlantedInTheOutputFailsInsteadOfHanging) {
  make_x86_64_host();
  for (std::string planted : {"lib/lib/x86_64-linux-gnu/libc.so.6", "bundle.toml"}) {
    ScratchDir fresh;
    std::string fifo = fresh / planted;
    make_dirs(parent_path(fifo));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto req = request();
    req.out = fresh.path();
    // The build runs on its own thread with a ten-second bound, so an open that blocks on the FIFO
    // turns into a failure instead of a hung run.
    auto build = std::async(std::launch::async, [&] { return build_bundle(req, epoch_env()); });
    if (build.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // A build blocked on a FIFO cannot be freed from here: end the run as failed.
      ADD_FAILURE() << "build blocked on the FIFO " << planted;
      std::fflush(stdout);
      // _Exit is used because the destructor of a future from std::async waits for the blocked
      // thread. Flushing first keeps the failure text.
      std::_Exit(1);
    }
    auto r = build.get();
    ASSERT_FALSE(r.has_value()) << planted;
    EXPECT_EQ(r.error().message(), "i/o: the destination path is not a regular file") << planted;
  }
}

// The identity file is read only after copying, so the copied files are on disk but bundle.toml is
// not.
TEST_F(BuildBundle, IdentityFailureComesAfterCopying) {
  make_x86_64_host();
  auto req = request();
  req.identity = tmp / "absent.json";
  auto r = build_bundle(req, epoch_env());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "identity file: No such file or directory (os error 2)");
  EXPECT_TRUE(exists(out() + "/etc/ld.so.cache"));
  EXPECT_FALSE(exists(out() + "/bundle.toml"));
}

TEST_F(BuildBundle, SourceDateEpochFailures) {
  make_x86_64_host();
  // "-1" is refused when SOURCE_DATE_EPOCH is read. The u64 maximum is accepted by
  // resolve_produced_at, as the ProducedAt tests show, yet the build still fails with a manifest
  // error, and no bundle.toml is written in either case.
  auto bad = build_bundle(request(), epoch_env("-1"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "SOURCE_DATE_EPOCH must be an unsigned unix timestamp: -1");
  auto huge = build_bundle(request(), epoch_env("18446744073709551615"));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message(), "bundle.toml parse error: out-of-range value for u64 type");
  EXPECT_FALSE(exists(out() + "/bundle.toml"));
}

TEST_F(BuildBundle, SignedBuildVerifiesAndIsReproducible) {
  make_x86_64_host();
  auto req = request();
  req.identity = identity_file();
  auto first = build_bundle(req, epoch_env());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  std::string first_text = slurp(out() + "/bundle.toml");
  const auto& m = first->manifest;
  EXPECT_EQ(m.publisher_hex, public_hex_);
  ASSERT_TRUE(m.signature_hex.has_value());
  // 128 hex characters, one pair for each of the 64 bytes of an Ed25519 signature.
  EXPECT_EQ(m.signature_hex->size(), 128u);
  EXPECT_TRUE(format_build_summary(*first).ends_with("  root-hash: blake3:" + m.root_hash +
                                                     "\n  publisher: ed25519:" + public_hex_ +
                                                     "\n  signed   : yes\n"));
  VerifyRequirements from_this_key;
  from_this_key.require_publisher = public_hex_;
  EXPECT_TRUE(check_bundle_signature(m, from_this_key).has_value());

  auto second = build_bundle(req, epoch_env());
  ASSERT_TRUE(second.has_value());
  // A second build with the same key, environment and sources writes a byte-identical bundle.toml.
  EXPECT_EQ(slurp(out() + "/bundle.toml"), first_text);
}

TEST_F(BuildBundle, OtherFilesInOutStayAndAreNotListed) {
  make_x86_64_host();
  write_file(out() + "/notes.txt", "mine");
  auto r = build_bundle(request(), epoch_env());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(slurp(out() + "/notes.txt"), "mine");
  // The build keeps the extra file on disk, but verifying afterwards reports it as unlisted.
  auto verified = verify_bundle_contents(out(), r->manifest, {});
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().message(),
            "file present in payload but not listed in bundle.toml: notes.txt");
}

// A build over an earlier one rewrites bundle.toml as if truncated: it keeps its
// permission bits (without set-id bits), whatever the umask. A copy takes its source's
// bits, not those of the file it replaces.
TEST_F(BuildBundle, RebuiltBundleTomlKeepsItsModeAndCopiesTakeTheSources) {
  make_x86_64_host();
  const struct {
    unsigned before;
    unsigned after;
  } cases[] = {{0600, 0600}, {0666, 0666}, {04755, 0755}};
  for (const auto& c : cases) {
    write_file(out() + "/bundle.toml", "earlier", c.before);
    write_file(out() + "/lib/lib/x86_64-linux-gnu/libc.so.6", "earlier", 0600);
    // The umask is restored right after the build and before any assertion, so later tests get the
    // old value back.
    const mode_t saved = ::umask(022);
    auto r = build_bundle(request(), epoch_env());
    ::umask(saved);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(slurp(out() + "/bundle.toml"), *encode_bundle_manifest(r->manifest));
    EXPECT_EQ(file_mode(out() + "/bundle.toml"), c.after) << c.before;
    // The copy takes its source's 0644, not the 0600 of the file it replaced.
    EXPECT_EQ(file_mode(out() + "/lib/lib/x86_64-linux-gnu/libc.so.6"), 0644u) << c.before;
  }
}

// Neither from nor arch is set, so the build reads the real root and must produce the host's arch.
// The test needs a host that has loader files.
TEST(BuildBundleOnHost, BuildsAndVerifiesFromTheRealRoot) {
  ScratchDir tmp;
  BuildRequest req;
  req.version = "host-smoke";
  req.out = tmp / "bundle";
  auto r = build_bundle(req, epoch_env());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->manifest.arch, host_arch());
  EXPECT_FALSE(r->manifest.files.empty());
  auto verified = verify_bundle(req.out, {});
  ASSERT_TRUE(verified.has_value()) << verified.error().message();
  EXPECT_EQ(*verified, r->manifest);
}

TEST(BuildSummary, ShowsTheOutPathAndSignature) {
  const std::string root(64, 'c');
  const std::string key(64, 'b');
  const std::vector<BundleFile> files = {{"etc/ld.so.cache", "h", 1}, {"lib/x", "h", 2}};
  // The invalid byte in the output path is shown as U+FFFD.
  BuildReport unsigned_report{"out\xfe", {"1.2", "aarch64", root, files, 0, {}, {}}};
  EXPECT_EQ(format_build_summary(unsigned_report),
            "built bundle at out\uFFFD\n  version  : 1.2\n  arch     : aarch64\n  files    : 2\n"
            "  root-hash: blake3:" +
                root + "\n");
  // With a publisher key and a signature present, the summary ends with the publisher and signed
  // lines.
  BuildReport signed_report{"o", {"1.2", "aarch64", root, files, 0, key, "s"}};
  EXPECT_TRUE(format_build_summary(signed_report)
                  .ends_with("\n  publisher: ed25519:" + key + "\n  signed   : yes\n"));
  // The version is the user's text, shown as every value a line quotes.
  BuildReport escaped_report{"o",
                             {"1.2\x1b[8m" + std::string(300, 'v'), "x86_64", root, {}, 0, {}, {}}};
  // The escape byte is shown as \033 and the text is cut: the 10 characters of "1.2\033[8m" plus
  // 190 'v' make 200, followed by "...".
  EXPECT_EQ(format_build_summary(escaped_report),
            "built bundle at o\n  version  : 1.2\\033[8m" + std::string(190, 'v') +
                "...\n  arch     : x86_64\n  files    : 0\n  root-hash: blake3:" + root + "\n");
}

}  // namespace
}  // namespace vesk
