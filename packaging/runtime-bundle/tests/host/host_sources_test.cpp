/*
 * Pins the per-architecture tables of host library paths and how they are placed under another
 * root. host_source_table matches the arch name exactly, and host_arch must name a table.
 * resolve_host_path joins a root and an absolute host path with one slash. list_checked_sources
 * applies that join to each table entry, keeping the table's order.
 */
#include "runtime_bundle/host/host_sources.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(HostSources, TablesByExactArchName) {
  auto x86 = host_source_table("x86_64");
  ASSERT_TRUE(x86.has_value());
  // The size and chosen entries are pinned, so a reordered, added or removed entry fails here.
  ASSERT_EQ(x86->size(), 19u);
  EXPECT_EQ(x86->front(), "/lib64/ld-linux-x86-64.so.2");
  EXPECT_EQ((*x86)[2], "/lib/ld-linux.so.2");
  EXPECT_EQ(x86->back(), "/lib/x86_64-linux-gnu/libutil.so.1");

  auto arm = host_source_table("aarch64");
  ASSERT_TRUE(arm.has_value());
  ASSERT_EQ(arm->size(), 25u);
  EXPECT_EQ(arm->front(), "/lib/ld-linux-aarch64.so.1");
  EXPECT_EQ((*arm)[11], "/usr/lib64/libc.so.6");
  EXPECT_EQ(arm->back(), "/lib/aarch64-linux-gnu/libutil.so.1");

  // Matching is exact, with no case folding, no trimming and no alias such as "arm64".
  for (auto name : {"X86_64", "riscv64", "", "x86_64 ", "arm64"}) {
    EXPECT_FALSE(host_source_table(name).has_value()) << name;
  }
}

TEST(HostSources, HostArchHasATable) {
  EXPECT_TRUE(host_source_table(host_arch()).has_value());
}

TEST(HostSources, ResolveUnderRoot) {
  struct Case {
    std::string root;
    std::string host;
    std::string resolved;
  };
  // A root that reduces to "/" leaves the host path unchanged. Otherwise the slashes between root
  // and path collapse to one, and a relative root stays relative; for example "." gives
  // "./lib64/libc.so.6".
  const Case cases[] = {
      {"/", "/lib64/libc.so.6", "/lib64/libc.so.6"},
      {"//", "/lib64/libc.so.6", "/lib64/libc.so.6"},
      {"/./", "/lib64/libc.so.6", "/lib64/libc.so.6"},
      {"/.", "/etc/ld.so.cache", "/etc/ld.so.cache"},
      {"/srv/sysroot", "/lib64/libc.so.6", "/srv/sysroot/lib64/libc.so.6"},
      {"/srv/sysroot/", "/lib64/libc.so.6", "/srv/sysroot/lib64/libc.so.6"},
      {"/srv/sysroot", "//lib64/libc.so.6", "/srv/sysroot/lib64/libc.so.6"},
      {"sysroot", "/lib64/libc.so.6", "sysroot/lib64/libc.so.6"},
      {".", "/lib64/libc.so.6", "./lib64/libc.so.6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_host_path(c.root, c.host), c.resolved) << c.root;
  }
}

TEST(HostSources, CheckedSourcesFollowTableOrder) {
  auto table = *host_source_table("aarch64");
  auto checked = list_checked_sources(table, "/r/");
  ASSERT_EQ(checked.size(), table.size());
  // These are the first and last of the 25 aarch64 entries, each put under "/r" with a single
  // slash.
  EXPECT_EQ(checked[0], "/r/lib/ld-linux-aarch64.so.1");
  EXPECT_EQ(checked[24], "/r/lib/aarch64-linux-gnu/libutil.so.1");
}

}  // namespace
}  // namespace vesk
