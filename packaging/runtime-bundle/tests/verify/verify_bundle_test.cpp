#include "runtime_bundle/verify/verify_bundle.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(VerifySummary, ShowsThePublisherOnlyWhenBothFieldsArePresent) {
  const std::string root(64, 'c');
  const std::string key(64, 'b');
  auto manifest = [&](std::optional<std::string> publisher, std::optional<std::string> sig) {
    return BundleManifest{"1.2",
                          "aarch64",
                          root,
                          {{"etc/ld.so.cache", "h", 1}, {"lib/x", "h", 2}, {"lib/y", "h", 3}},
                          0,
                          std::move(publisher),
                          std::move(sig)};
  };
  const std::string body =
      "  version  : 1.2\n  arch     : aarch64\n  files    : 3\n"
      "  root-hash: blake3:" +
      root + "\n";
  EXPECT_EQ(format_verify_summary("dir\xff/b", manifest(key, "s")),
            "bundle dir\uFFFD/b verified\n" + body + "  publisher: ed25519:" + key + "\n");
  EXPECT_EQ(format_verify_summary("d", manifest(key, std::nullopt)), "bundle d verified\n" + body);
  EXPECT_EQ(format_verify_summary("d", manifest(std::nullopt, "s")), "bundle d verified\n" + body);
}

}  // namespace
}  // namespace vesk
