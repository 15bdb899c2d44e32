/*
 * Checks the summary printed after a successful verify. It is a header naming the directory, then
 * version, arch, file count and root-hash lines, with a publisher line only when the manifest has
 * both the key and the signature. Texts from the bundle are escaped, and long ones are cut to 200
 * characters plus "...".
 */
#include "runtime_bundle/verify/verify_bundle.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The directory's invalid byte becomes U+FFFD. The file count comes from the three listed files,
// and the root hash is prefixed with "blake3:".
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
  // Only this manifest, with both key and signature, gets the "publisher: ed25519:" line.
  EXPECT_EQ(format_verify_summary("dir\xff/b", manifest(key, "s")),
            "bundle dir\uFFFD/b verified\n" + body + "  publisher: ed25519:" + key + "\n");
  EXPECT_EQ(format_verify_summary("d", manifest(key, std::nullopt)), "bundle d verified\n" + body);
  EXPECT_EQ(format_verify_summary("d", manifest(std::nullopt, "s")), "bundle d verified\n" + body);
}

// The version and arch come from bundle.toml: no control character of theirs reaches the
// terminal, and a huge one is cut.
TEST(VerifySummary, ShowsTheBundlesTextsWithControlCharactersEscaped) {
  // In the second case, the 5000-character version and arch are shown as their first 200
  // characters followed by "...".
  const std::pair<BundleManifest, std::string> cases[] = {
      {{"1.2\x1b[8m", "x86\n_64", std::string(64, 'c'), {}, 0, {}, {}},
       "  version  : 1.2\\033[8m\n  arch     : x86\\n_64\n"},
      {{std::string(5000, 'v'), std::string(5000, 'a'), std::string(64, 'c'), {}, 0, {}, {}},
       "  version  : " + std::string(200, 'v') + "...\n  arch     : " + std::string(200, 'a') +
           "...\n"},
  };
  for (const auto& [manifest, shown] : cases) {
    EXPECT_EQ(format_verify_summary("d", manifest),
              "bundle d verified\n" + shown +
                  "  files    : 0\n  root-hash: blake3:" + std::string(64, 'c') + "\n");
  }
}

}  // namespace
}  // namespace vesk
