/*
 * Checks the text that BundleError::message() renders for each error kind against exact expected
 * strings, with errors built through BundleError::os and BundleError::with. Each case pairs an
 * error with its full message, and both tests loop over such a table. The second test covers texts
 * that come from outside the program. Their control characters appear as backslash escapes, and a
 * long text is cut to 200 shown characters followed by "...".
 */
#include "runtime_bundle/bundle/bundle_error.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Kind = BundleError::Kind;

// Pairs an error value with the exact message expected from it, so one loop can check a whole
// table.
struct MessageCase {
  BundleError error;
  std::string message;
};

TEST(BundleError, EveryKindHasItsMessage) {
  // NoSources carries its list in the paths field rather than in with's arguments, so the list is
  // filled in after construction.
  BundleError no_sources = BundleError::with(Kind::NoSources);
  no_sources.paths = {"/r/lib64/libc.so.6", "/r/a \"b\"\\c", std::string("/r/\xff")};
  // Kinds render a bad byte differently: NoSources shows \xFF, while ManifestNotFound shows
  // U+FFFD. ArchMismatch quotes both values, so an empty host arch prints as "". Worked cut for
  // NotListed: "a" (1) plus "\033" (4) plus 195 a's makes 200 shown characters, then "...". For
  // ControlCharacterInPath, "lib/" (4) plus "\n" (2) plus 194 a's makes 200 inside the quotes, and
  // the dots follow the closing quote.
  const MessageCase cases[] = {
      {BundleError::os(2), "i/o: No such file or directory (os error 2)"},
      {no_sources,
       "no bundle sources found \u2014 checked [\"/r/lib64/libc.so.6\", \"/r/a \\\"b\\\"\\\\c\", "
       "\"/r/\\xFF\"]"},
      {BundleError::with(Kind::ManifestNotFound, "dir/\xff/bundle.toml"),
       "bundle.toml not found at dir/\uFFFD/bundle.toml"},
      {BundleError::with(Kind::ManifestParse, "report\n"), "bundle.toml parse error: report\n"},
      {BundleError::with(Kind::HashMismatch, "aa", "bb"),
       "hash mismatch: expected aa in bundle.toml, computed bb"},
      {BundleError::with(Kind::MissingFromPayload, "lib/x"),
       "file listed in bundle.toml is missing from the payload: lib/x"},
      {BundleError::with(Kind::NotListed, "aa"),
       "file present in payload but not listed in bundle.toml: aa"},
      {BundleError::with(Kind::InvalidPayloadPath, "lib//x"),
       "invalid payload path in bundle.toml: lib//x"},
      {BundleError::with(Kind::NotRegularFile, "lib/x"),
       "payload entry is not a regular file: lib/x"},
      {BundleError::with(Kind::NoDataDir),
       "home / data-dir not resolvable \u2014 set XDG_DATA_HOME or HOME"},
      {BundleError::with(Kind::BadSourceDateEpoch, " 1"),
       "SOURCE_DATE_EPOCH must be an unsigned unix timestamp:  1"},
      {BundleError::with(Kind::Unsigned),
       "bundle is not signed \u2014 signature required (pass --allow-unsigned-runtime to opt out)"},
      {BundleError::with(Kind::BadSignature),
       "bundle signature does not verify against embedded publisher"},
      {BundleError::with(Kind::PublisherMismatch, "ab", "ed25519:AB"),
       "bundle publisher ab does not match required ed25519:AB"},
      {BundleError::with(Kind::ArchMismatch, "x86_64", "aarch64"),
       "bundle arch \"x86_64\" does not match host arch \"aarch64\""},
      {BundleError::with(Kind::ArchMismatch, "a\"b", ""),
       "bundle arch \"a\\\"b\" does not match host arch \"\""},
      {BundleError::with(Kind::UnsupportedArch, "riscv64"),
       "no host source table for arch riscv64 \u2014 supported: x86_64, aarch64"},
      {BundleError::with(Kind::IdentityRead, "Is a directory (os error 21)"),
       "identity file: Is a directory (os error 21)"},
      {BundleError::with(Kind::IdentityFormat, "secret_key_hex: Odd number of digits"),
       "identity file: secret_key_hex: Odd number of digits"},
      {BundleError::with(Kind::MalformedSignatureField, "signature_hex",
                         "expected 64 bytes, got 0"),
       "bundle signature field signature_hex is malformed: expected 64 bytes, got 0"},
      {BundleError::with(Kind::IncludeMissing, "./libx.so"),
       "extra lib to include is missing from the host: ./libx.so"},
      {BundleError::with(Kind::IncludeNoFileName, ".."),
       "extra lib to include has no file name: .."},
      {BundleError::with(Kind::ControlCharacterInPath, "lib/a\tb\nc"),
       "bundle path holds a control character: \"lib/a\\tb\\nc\""},
      // A long name from the tree or from bundle.toml is cut, escaped as it is shown.
      {BundleError::with(Kind::NotListed, "a\x1b" + std::string(100'000, 'a')),
       "file present in payload but not listed in bundle.toml: a\\033" + std::string(195, 'a') +
           "..."},
      {BundleError::with(Kind::ControlCharacterInPath, "lib/\n" + std::string(100'000, 'a')),
       "bundle path holds a control character: \"lib/\\n" + std::string(194, 'a') + "\"..."},
  };
  // EXPECT_EQ does not stop the loop, so every case is reported even after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

// What a message quotes from bundle.toml, the bundle tree, the environment or the command
// line has its control characters escaped, and a huge text is cut.
TEST(BundleError, TextsFromOutsideAreEscapedAndCut) {
  // Longer than the 200-character cut, so every case that quotes it shows the limit.
  const std::string huge(5000, 'x');
  // What a long run of plain characters becomes: its first 200 characters and "...".
  const std::string cut = std::string(200, 'x') + "...";
  // The cut counts escaped characters. In PublisherMismatch, "\033]0;t\a" is 10 shown characters,
  // leaving 190 x's to reach 200. In UnsupportedArch, "x\n" is 3, leaving 197. The cut applies to
  // each quoted value alone, so later text such as " — supported: ..." follows the dots. In
  // ArchMismatch, the closing quote comes before the dots.
  const MessageCase cases[] = {
      {BundleError::with(Kind::BadSourceDateEpoch, "1\x1b[2J"),
       "SOURCE_DATE_EPOCH must be an unsigned unix timestamp: 1\\033[2J"},
      {BundleError::with(Kind::PublisherMismatch, "ab", "\x1b]0;t\a" + huge),
       "bundle publisher ab does not match required \\033]0;t\\a" + std::string(190, 'x') + "..."},
      {BundleError::with(Kind::UnsupportedArch, "x\n" + huge),
       "no host source table for arch x\\n" + std::string(197, 'x') +
           "... \u2014 supported: x86_64, aarch64"},
      {BundleError::with(Kind::HashMismatch, huge, "bb"),
       "hash mismatch: expected " + cut + " in bundle.toml, computed bb"},
      {BundleError::with(Kind::NotListed, huge),
       "file present in payload but not listed in bundle.toml: " + cut},
      {BundleError::with(Kind::ArchMismatch, huge, "aarch64"),
       "bundle arch \"" + std::string(200, 'x') + "\"... does not match host arch \"aarch64\""},
  };
  // Same table check as the first test.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

}  // namespace
}  // namespace vesk
