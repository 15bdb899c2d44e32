/*
 * Pins the text of the verify and build summaries for a fixed three-file manifest. Both print
 * version, arch, file count and root hash under a header line. The publisher line appears only
 * when both publisher and signature are set, and a signed build adds a "signed" line after it.
 */
#include <gtest/gtest.h>

#include "runtime_bundle/build_bundle.hpp"
#include "runtime_bundle/verify_bundle.hpp"

namespace vesk {
namespace {

const std::string kRoot(64, 'c');
const std::string kKey(64, 'b');

BundleManifest manifest(std::optional<std::string> publisher, std::optional<std::string> sig) {
  BundleManifest m;
  m.version = "1.2";
  m.arch = "aarch64";
  m.root_hash = kRoot;
  m.files = {{"etc/ld.so.cache", "h", 1}, {"lib/x", "h", 2}, {"lib/y", "h", 3}};
  m.publisher_hex = std::move(publisher);
  m.signature_hex = std::move(sig);
  return m;
}

TEST(Summaries, VerifyShowsThePublisherOnlyWhenBothFieldsArePresent) {
  const std::string body =
      "  version  : 1.2\n  arch     : aarch64\n  files    : 3\n"
      "  root-hash: blake3:" +
      kRoot + "\n";
  // A byte in the path that is not valid UTF-8 is shown as U+FFFD.
  EXPECT_EQ(format_verify_summary("dir\xff/b", manifest(kKey, "s")),
            "bundle dir\uFFFD/b verified\n" + body + "  publisher: ed25519:" + kKey + "\n");
  EXPECT_EQ(format_verify_summary("d", manifest(kKey, std::nullopt)), "bundle d verified\n" + body);
  EXPECT_EQ(format_verify_summary("d", manifest(std::nullopt, "s")), "bundle d verified\n" + body);
}

TEST(Summaries, BuildShowsTheOutPathAndSignature) {
  // BuildReport holds the output path, then the manifest. An unsigned build summary ends after the
  // root hash.
  BuildReport unsigned_report{"out\xfe", manifest(std::nullopt, std::nullopt)};
  EXPECT_EQ(format_build_summary(unsigned_report),
            "built bundle at out\uFFFD\n  version  : 1.2\n  arch     : aarch64\n  files    : 3\n"
            "  root-hash: blake3:" +
                kRoot + "\n");
  BuildReport signed_report{"o", manifest(kKey, "s")};
  EXPECT_TRUE(format_build_summary(signed_report)
                  .ends_with("\n  publisher: ed25519:" + kKey + "\n  signed   : yes\n"));
}

}  // namespace
}  // namespace vesk
