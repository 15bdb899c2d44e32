/*
 * Tests where the per-user runtime root is found and how bundle_path picks a directory for a
 * version. resolve_runtime_root reads a FixedEnvironment in a fixed order:
 * VESK_RUNTIME_BUNDLE_DIR, then XDG_DATA_HOME, then HOME, then the password-database home.
 * bundle_path prefers an installed per-user bundle, falls back to an installed system bundle, and
 * otherwise points at the per-user place. The fixture passes a scratch system directory in place
 * of the default.
 */
#include "runtime_bundle/host/runtime_root.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;
using Vars = std::map<std::string, std::string, std::less<>>;

TEST(RuntimeRoot, FirstApplicableSourceWins) {
  struct Case {
    Vars vars;
    std::optional<std::string> password_home;
    std::string root;
  };
  // An empty variable is skipped. VESK_RUNTIME_BUNDLE_DIR and HOME may be relative and are used as
  // given, but a relative XDG_DATA_HOME such as "rel" falls through to HOME. Bytes that are not
  // UTF-8 pass through unchanged. For example, XDG_DATA_HOME "/x/" gives "/x/vesk-runtime" with a
  // single slash.
  const Case cases[] = {
      {{{"VESK_RUNTIME_BUNDLE_DIR", "/opt/rt"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
       "/p",
       "/opt/rt"},
      {{{"VESK_RUNTIME_BUNDLE_DIR", "rel/rt"}}, std::nullopt, "rel/rt"},
      {{{"VESK_RUNTIME_BUNDLE_DIR", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
       std::nullopt,
       "/x/vesk-runtime"},
      {{{"XDG_DATA_HOME", "/x/"}}, std::nullopt, "/x/vesk-runtime"},
      {{{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}}, std::nullopt, "/h/.local/share/vesk-runtime"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, std::nullopt, "/h/.local/share/vesk-runtime"},
      {{{"HOME", "relhome"}}, "/p", "relhome/.local/share/vesk-runtime"},
      {{{"HOME", ""}}, "/p", "/p/.local/share/vesk-runtime"},
      {{}, "/p", "/p/.local/share/vesk-runtime"},
      {{{"HOME", "/h\xff"}}, std::nullopt, "/h\xff/.local/share/vesk-runtime"},
  };
  for (const auto& c : cases) {
    FixedEnvironment env(c.vars, c.password_home);
    auto root = resolve_runtime_root(env);
    ASSERT_TRUE(root.has_value()) << c.root;
    EXPECT_EQ(*root, c.root);
  }
}

TEST(RuntimeRoot, NothingResolvable) {
  for (std::optional<std::string> home :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    // An empty password home counts as missing, just like an absent one.
    FixedEnvironment env({{"HOME", ""}, {"XDG_DATA_HOME", ""}}, home);
    auto root = resolve_runtime_root(env);
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().message(),
              "home / data-dir not resolvable \u2014 set XDG_DATA_HOME or HOME");
  }
}

// Each test gets a fresh scratch directory that holds both the per-user root and the system
// directory. path_of turns an error into text, so success and failure are checked with one
// EXPECT_EQ.
class BundlePath : public ::testing::Test {
 protected:
  std::string user_root() const { return tmp / "user"; }
  std::string system_dir() const { return tmp / "system"; }
  FixedEnvironment env() const {
    return FixedEnvironment({{"VESK_RUNTIME_BUNDLE_DIR", user_root()}}, {});
  }
  std::string path_of(std::string_view version, bool system, const Environment& e) const {
    auto r = bundle_path(version, system, e, system_dir());
    return r ? *r : "error: " + r.error().message();
  }
  ScratchDir tmp;
};

TEST_F(BundlePath, NothingInstalledPointsAtThePerUserPlace) {
  EXPECT_EQ(path_of("1.2", false, env()), user_root() + "/1.2");
  FixedEnvironment xdg({{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, {});
  EXPECT_EQ(path_of("1.2", false, xdg), "/x/vesk-runtime/1.2");
}

TEST_F(BundlePath, PerUserBundleIsPreferred) {
  write_file(user_root() + "/1.2/bundle.toml", "");
  write_file(system_dir() + "/1.2/bundle.toml", "");
  EXPECT_EQ(path_of("1.2", false, env()), user_root() + "/1.2");
}

TEST_F(BundlePath, SystemBundleWhenOnlyItIsInstalled) {
  write_file(system_dir() + "/1.2/bundle.toml", "");
  // The system bundle is looked for before the runtime root is needed. So "1.2" resolves with an
  // empty environment, while "1.3", installed nowhere, surfaces the root error.
  EXPECT_EQ(path_of("1.2", false, env()), system_dir() + "/1.2");
  // Even without any runtime root.
  FixedEnvironment none({}, std::nullopt);
  EXPECT_EQ(path_of("1.2", false, none), system_dir() + "/1.2");
  EXPECT_EQ(path_of("1.3", false, none),
            "error: home / data-dir not resolvable \u2014 set XDG_DATA_HOME or HOME");
}

TEST_F(BundlePath, SystemFlagNeedsNothing) {
  FixedEnvironment none({}, std::nullopt);
  EXPECT_EQ(path_of("1.2", true, none), system_dir() + "/1.2");
  // Without the system-directory argument, bundle_path uses /usr/lib/vesk-runtime.
  auto real = bundle_path("1.2", true, none);
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(*real, "/usr/lib/vesk-runtime/1.2");
}

TEST_F(BundlePath, AnythingNamedBundleTomlCountsAsInstalled) {
  // Only the name is tested: a directory called bundle.toml marks the per-user bundle as installed
  // and wins over the system one.
  make_dirs(user_root() + "/1.2/bundle.toml");
  write_file(system_dir() + "/1.2/bundle.toml", "");
  EXPECT_EQ(path_of("1.2", false, env()), user_root() + "/1.2");
}

}  // namespace
}  // namespace vesk
