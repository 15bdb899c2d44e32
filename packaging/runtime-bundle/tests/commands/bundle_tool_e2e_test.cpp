// The built program, run as a user would: exact output streams and exit statuses.
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "testing/gnu_tar.hpp"
#include "testing/program_run.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// Runs the built program in a fresh scratch work directory. argv0 is fixed to vesk-runtime-bundle,
// so every message starts with that name.
class BundleTool : public ::testing::Test {
 protected:
  // work() must exist before run uses it as the current directory.
  void SetUp() override { make_dirs(work()); }

  std::string work() const { return tmp / "work"; }

  // SOURCE_DATE_EPOCH is added unless the caller gave one, so builds get a fixed timestamp. The
  // tests that pass no HOME reach the password database fallback, so the list given here stands as
  // the program's environment.
  ProgramRun run(std::vector<std::string> args, std::vector<std::string> env = {},
                 RunOptions options = {}) const {
    bool epoch_given = std::any_of(env.begin(), env.end(), [](const std::string& e) {
      return e.starts_with("SOURCE_DATE_EPOCH=");
    });
    if (!epoch_given) env.push_back("SOURCE_DATE_EPOCH=1700000000");
    options.argv0 = "vesk-runtime-bundle";
    options.env = std::move(env);
    options.cwd = work();
    // Relative paths in args resolve against work().
    return run_program(VESK_RUNTIME_BUNDLE_PROGRAM, args, options);
  }

  // A small x86-64 host tree under work()/host.
  void make_host() const {
    write_file(work() + "/host/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "loader", 0755);
    // The lib64 loader is a symlink into lib/x86_64-linux-gnu, so the host tree holds a link as
    // well as regular files.
    make_symlink("../lib/x86_64-linux-gnu/ld-linux-x86-64.so.2",
                 work() + "/host/lib64/ld-linux-x86-64.so.2");
    write_file(work() + "/host/lib/x86_64-linux-gnu/libc.so.6", "libc");
    write_file(work() + "/host/etc/ld.so.cache", "cache");
  }

  // Generates an identity and returns its public key hex.
  std::string generate_key(const std::string& path) const {
    auto r = run({"key", "generate", "--out", path});
    EXPECT_EQ(r.status(), 0) << r.err;
    // generate prints the identity path, then "public-key: ed25519:" with the hex key and a line
    // feed.
    const std::string prefix = "wrote identity to " + path + "\npublic-key: ed25519:";
    EXPECT_TRUE(r.out.starts_with(prefix)) << r.out;
    std::string hex = r.out.substr(prefix.size());
    // Drops the trailing line feed. The guard keeps pop_back off an empty string when the output
    // was shorter than expected.
    if (!hex.empty()) hex.pop_back();
    return hex;
  }

  // The temporary root that work() lies under.
  ScratchDir tmp;
};

// help_on_stdout picks the stream that must hold "Usage:"; the other stream must be empty.
struct UsageCase {
  std::vector<std::string> args;
  bool help_on_stdout;
  int status;
};

TEST_F(BundleTool, UsageErrorsAndHelpRunNoCommand) {
  // Help requests exit 0 on stdout. A missing subcommand and every usage error exit 2 on stderr.
  // "--version" is no top-level option, and a trailing "--include" has no value.
  const UsageCase cases[] = {
      {{}, false, 2},
      {{"key"}, false, 2},
      {{"--help"}, true, 0},
      {{"-h"}, true, 0},
      {{"help", "build"}, true, 0},
      {{"key", "help", "pubkey"}, true, 0},
      {{"build", "--help"}, true, 0},
      {{"--version"}, false, 2},
      {{"build", "--version", "1.2"}, false, 2},
      {{"build", "--version", "1.2", "--out", "a", "--out", "b"}, false, 2},
      {{"build", "--version", "1.2", "--out", ""}, false, 2},
      {{"build", "--version", "1.2", "--out", "a", "--include"}, false, 2},
      {{"verify"}, false, 2},
      {{"verify", "--require-signature=yes", "dir"}, false, 2},
      {{"path", "1.2"}, false, 2},
      {{"key", "pubkey", "id.json"}, false, 2},
      {{"frobnicate"}, false, 2},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status(), c.status) << shown << r.err;
    if (c.help_on_stdout) {
      EXPECT_NE(r.out.find("Usage:"), std::string::npos) << shown;
      EXPECT_EQ(r.err, "") << shown;
    } else {
      EXPECT_NE(r.err.find("Usage:"), std::string::npos) << shown << r.err;
      EXPECT_EQ(r.out, "") << shown;
    }
  }
  // No rejected build line created its --out directory, so a usage error stops before any command
  // runs.
  EXPECT_FALSE(exists(work() + "/a"));
  EXPECT_FALSE(exists(work() + "/b"));
}

TEST_F(BundleTool, KeyGenerateAndPubkey) {
  std::string hex = generate_key("keys/id.json");
  // 64 hex digits are the 32-byte public key. The identity file is created readable and writable
  // by its owner only.
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(slurp(work() + "/keys/id.json").size(), 86u);
  EXPECT_EQ(file_mode(work() + "/keys/id.json"), 0600u);
  auto pubkey = run({"key", "pubkey", "--identity", "keys/id.json"});
  EXPECT_EQ(pubkey.status(), 0);
  EXPECT_EQ(pubkey.out, hex + "\n");
  EXPECT_EQ(pubkey.err, "");
}

TEST_F(BundleTool, KeyFailures) {
  make_dirs(work() + "/adir");
  auto generate = run({"key", "generate", "--out", "adir"});
  EXPECT_EQ(generate.status(), 1);
  EXPECT_EQ(generate.out, "");
  // A command failure prints "<program> <command>: <message>" on stderr, exits 1 and leaves stdout
  // empty.
  EXPECT_EQ(generate.err, "vesk-runtime-bundle key generate: Is a directory (os error 21)\n");

  auto pubkey = run({"key", "pubkey", "--identity", "absent.json"});
  EXPECT_EQ(pubkey.status(), 1);
  EXPECT_EQ(pubkey.out, "");
  EXPECT_EQ(pubkey.err,
            "vesk-runtime-bundle key pubkey: identity file: No such file or directory (os error "
            "2)\n");
}

TEST_F(BundleTool, SignedBuildThenVerify) {
  make_host();
  std::string hex = generate_key("id.json");
  auto build = run({"build", "--version", "1.2", "--out", "bundle", "--from", "host", "--arch",
                    "x86_64", "--identity", "id.json"});
  ASSERT_EQ(build.status(), 0) << build.err;
  EXPECT_EQ(build.err, "");
  const std::string root_line = "  root-hash: blake3:";
  auto at = build.out.find(root_line);
  ASSERT_NE(at, std::string::npos);
  // The root hash is read back from the output so the whole report can be compared exactly; 64 is
  // its hex length.
  std::string root = build.out.substr(at + root_line.size(), 64);
  EXPECT_EQ(build.out,
            "built bundle at bundle\n  version  : 1.2\n  arch     : x86_64\n"
            "  files    : 4\n  root-hash: blake3:" +
                root + "\n  publisher: ed25519:" + hex + "\n  signed   : yes\n");

  // Uppercasing the key shows that --require-publisher matches hex regardless of letter case.
  std::string upper = hex;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto verify = run({"verify", "bundle", "--require-publisher", upper, "--require-arch", "x86_64",
                     "--require-signature"});
  EXPECT_EQ(verify.status(), 0) << verify.err;
  EXPECT_EQ(verify.err, "");
  EXPECT_EQ(verify.out,
            "bundle bundle verified\n  version  : 1.2\n  arch     : x86_64\n"
            "  files    : 4\n  root-hash: blake3:" +
                root + "\n  publisher: ed25519:" + hex + "\n");

  // The ed25519: prefix shown in reports is not stripped from --require-publisher. The prefixed
  // value is compared whole and fails as a mismatch.
  auto prefixed = run({"verify", "bundle", "--require-publisher", "ed25519:" + hex});
  EXPECT_EQ(prefixed.status(), 1);
  EXPECT_EQ(prefixed.out, "");
  EXPECT_EQ(prefixed.err, "vesk-runtime-bundle verify: bundle publisher " + hex +
                              " does not match required ed25519:" + hex + "\n");
}

TEST_F(BundleTool, VerifyFailures) {
  make_host();
  // With no --identity the build is unsigned, which --require-signature then rejects.
  ASSERT_EQ(run({"build", "--version", "1.2", "--out", "bundle", "--from", "host"}).status(), 0);
  auto unsigned_required = run({"verify", "bundle", "--require-signature"});
  EXPECT_EQ(unsigned_required.status(), 1);
  EXPECT_EQ(unsigned_required.err,
            "vesk-runtime-bundle verify: bundle is not signed \u2014 signature required (pass "
            "--allow-unsigned-runtime to opt out)\n");

  // The bundle's arch is quoted first, then the required one.
  auto arch = run({"verify", "bundle", "--require-arch", "aarch64"});
  EXPECT_EQ(arch.err,
            "vesk-runtime-bundle verify: bundle arch \"x86_64\" does not match host arch "
            "\"aarch64\"\n");

  auto missing = run({"verify", "nowhere"});
  EXPECT_EQ(missing.status(), 1);
  EXPECT_EQ(missing.err,
            "vesk-runtime-bundle verify: bundle.toml not found at nowhere/bundle.toml\n");

  // A file added after the build is not in bundle.toml, so verify names it by its path inside the
  // bundle.
  write_file(work() + "/bundle/extra", "x");
  auto extra = run({"verify", "bundle"});
  EXPECT_EQ(extra.status(), 1);
  EXPECT_EQ(extra.out, "");
  EXPECT_EQ(extra.err,
            "vesk-runtime-bundle verify: file present in payload but not listed in bundle.toml: "
            "extra\n");

  // "version = " with no value is a TOML syntax error. Its report spans several lines and ends in
  // a blank line, so only its start and end are checked.
  write_file(work() + "/broken/bundle.toml", "version = \n");
  auto broken = run({"verify", "broken"});
  EXPECT_EQ(broken.status(), 1);
  EXPECT_TRUE(broken.err.starts_with(
      "vesk-runtime-bundle verify: bundle.toml parse error: TOML parse error at line 1, column "))
      << broken.err;
  EXPECT_TRUE(broken.err.ends_with("\n\n")) << broken.err;
}

// A name from the bundle tree is printed with its control characters escaped, as GNU tar
// lists the same name.
TEST_F(BundleTool, UnlistedNamesPrintAsGnuTarListsThem) {
  make_host();
  ASSERT_EQ(run({"build", "--version", "1.2", "--out", "bundle", "--from", "host"}).status(), 0);
  // Names with an escape sequence and a line feed. The expected text is GNU tar's listing of a
  // directory holding just that name, so both programs must escape it alike.
  for (const std::string name : {"a\x1b[31mRED", "new\nline"}) {
    ScratchDir alone;
    write_file(alone / name, "x");
    const auto listed = gnu_tar_names(alone);
    ASSERT_EQ(listed.size(), 1u);
    write_file(work() + "/bundle/" + name, "x");
    auto r = run({"verify", "bundle"});
    EXPECT_EQ(r.status(), 1);
    EXPECT_EQ(
        r.err,
        "vesk-runtime-bundle verify: file present in payload but not listed in bundle.toml: " +
            listed[0] + "\n");
    ::unlink((work() + "/bundle/" + name).c_str());
  }
}

TEST_F(BundleTool, BuildFailuresPrintOneLine) {
  make_host();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each failure must be one stderr line. The no-sources case is matched only by its start,
  // because it goes on to list every path it checked.
  const Case cases[] = {
      {{"build", "--version", "1", "--out", "o1", "--arch", "riscv64"},
       "vesk-runtime-bundle build: no host source table for arch riscv64 \u2014 supported: "
       "x86_64, aarch64\n"},
      {{"build", "--version", "1", "--out", "o2", "--from", "host", "--include", "nope.so"},
       "vesk-runtime-bundle build: extra lib to include is missing from the host: nope.so\n"},
      {{"build", "--version", "1", "--out", "o3", "--from", "host", "--include", ".."},
       "vesk-runtime-bundle build: extra lib to include has no file name: ..\n"},
      {{"build", "--version", "1", "--out", "o4", "--from", "empty-host"},
       "vesk-runtime-bundle build: no bundle sources found \u2014 checked [\"empty-host/lib64/"},
  };
  // empty-host exists but holds nothing, so no source path is found in it.
  make_dirs(work() + "/empty-host");
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status(), 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // The unsupported arch stops the build before its output directory is made.
  EXPECT_FALSE(exists(work() + "/o1"));

  auto epoch =
      run({"build", "--version", "1", "--out", "o5", "--from", "host"}, {"SOURCE_DATE_EPOCH=soon"});
  EXPECT_EQ(epoch.status(), 1);
  EXPECT_EQ(epoch.err,
            "vesk-runtime-bundle build: SOURCE_DATE_EPOCH must be an unsigned unix timestamp: "
            "soon\n");
  // Only o5/bundle.toml is checked, so the bad epoch must stop the build before the manifest is
  // written.
  EXPECT_FALSE(exists(work() + "/o5/bundle.toml"));
}

// A copy that would pass the file size limit fails with the system error, as any failed
// write does, and the build stops before bundle.toml: the limit never ends it by SIGXFSZ.
TEST_F(BundleTool, AFileSizeLimitEndsTheBuildWithItsError) {
  make_host();
  // A 2 MiB libc against a 1 MiB RLIMIT_FSIZE. Copying it passes the limit, and the expected EFBIG
  // (os error 27) means the write fails rather than the process ending by signal.
  write_file(work() + "/host/lib/x86_64-linux-gnu/libc.so.6",
             std::string(std::size_t{2} << 20, 'c'));
  RunOptions limited;
  limited.limits = {{RLIMIT_FSIZE, rlim_t{1} << 20}};
  auto r = run({"build", "--version", "1", "--out", "bundle", "--from", "host"}, {}, limited);
  EXPECT_EQ(r.status(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vesk-runtime-bundle build: i/o: File too large (os error 27)\n");
  EXPECT_FALSE(exists(work() + "/bundle/bundle.toml"));
}

TEST_F(BundleTool, IncludesReachBuildInCommandLineOrder) {
  make_host();
  write_file(work() + "/first/libx.so", "first");
  write_file(work() + "/second/libx.so", "second");
  // Both spellings of --include point at the same base name. The later one ends up in lib/libx.so,
  // so includes are copied in command-line order.
  auto r = run({"build", "--version", "1", "--out", "bundle", "--from", "host", "--include",
                "first/libx.so", "--include=second/libx.so"});
  ASSERT_EQ(r.status(), 0) << r.err;
  EXPECT_EQ(slurp(work() + "/bundle/lib/libx.so"), "second");
  // The bundle with the overwritten include still verifies.
  EXPECT_EQ(run({"verify", "bundle"}).status(), 0);
}

TEST_F(BundleTool, PathCommand) {
  // An empty bundle.toml under VESK_RUNTIME_BUNDLE_DIR/<version> is enough for path to pick that
  // directory.
  write_file(work() + "/rt/1.2/bundle.toml", "");
  auto installed = run({"path", "--version", "1.2"}, {"VESK_RUNTIME_BUNDLE_DIR=" + work() + "/rt"});
  EXPECT_EQ(installed.status(), 0);
  EXPECT_EQ(installed.out, work() + "/rt/1.2\n");

  // With both set, XDG_DATA_HOME wins over HOME, and vesk-runtime/<version> is added under it.
  auto per_user = run({"path", "--version", "1.2"}, {"XDG_DATA_HOME=/x", "HOME=/h"});
  EXPECT_EQ(per_user.out, "/x/vesk-runtime/1.2\n");

  auto system = run({"path", "--version", "1.2", "--system"});
  EXPECT_EQ(system.status(), 0);
  // --system gives the fixed system directory, whatever the environment.
  EXPECT_EQ(system.out, "/usr/lib/vesk-runtime/1.2\n");
  EXPECT_EQ(system.err, "");
}

TEST_F(BundleTool, PathFallsBackToThePasswordDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  for (std::vector<std::string> env :
       {std::vector<std::string>{}, std::vector<std::string>{"HOME=", "XDG_DATA_HOME="}}) {
    auto r = run({"path", "--version", "1.2"}, env);
    EXPECT_EQ(r.status(), 0) << r.err;
    EXPECT_EQ(r.out, std::string(entry->pw_dir) + "/.local/share/vesk-runtime/1.2\n");
  }
}

TEST_F(BundleTool, PathWithoutAnyHomeFails) {
  // A user id without a password entry and no HOME: nothing to resolve.
  constexpr uid_t kNobodyKnown = 54321;
  // Switching to that uid needs root.
  if (::getuid() != 0 || ::getpwuid(kNobodyKnown) != nullptr) {
    GTEST_SKIP() << "needs root and a user id without a password entry";
  }
  // An installed system bundle would let path succeed, hiding the failure under test.
  if (::access("/usr/lib/vesk-runtime/1.2/bundle.toml", F_OK) == 0) GTEST_SKIP();
  RunOptions options;
  options.argv0 = "vesk-runtime-bundle";
  options.env = std::vector<std::string>{};
  options.cwd = "/";
  options.uid = kNobodyKnown;
  auto r = run_program(VESK_RUNTIME_BUNDLE_PROGRAM, {"path", "--version", "1.2"}, options);
  // The build tree may not be reachable by that user.
  if (r.status() == 127) GTEST_SKIP() << "the program cannot be run as another user here";
  EXPECT_EQ(r.status(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vesk-runtime-bundle path: home / data-dir not resolvable \u2014 set XDG_DATA_HOME or "
            "HOME\n");
  // With HOME set, the same uid resolves through HOME/.local/share.
  options.env = {"HOME=/h"};
  auto with_home = run_program(VESK_RUNTIME_BUNDLE_PROGRAM, {"path", "--version", "1.2"}, options);
  EXPECT_EQ(with_home.out, "/h/.local/share/vesk-runtime/1.2\n");
}

TEST_F(BundleTool, FailingResultWriteEndsTheProcess) {
  RunOptions options;
  options.argv0 = "vesk-runtime-bundle";
  options.env = std::vector<std::string>{};
  // Every write to /dev/full fails, so the program's result line cannot be written.
  options.stdout_file = "/dev/full";
  auto r =
      run_program(VESK_RUNTIME_BUNDLE_PROGRAM, {"path", "--version", "1.2", "--system"}, options);
  // The expected status is that of a process ended by SIGABRT, with stderr naming stdout. A lost
  // result thus never ends in a normal exit.
  EXPECT_EQ(r.status(), 128 + SIGABRT);
  EXPECT_NE(r.err.find("stdout"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vesk
