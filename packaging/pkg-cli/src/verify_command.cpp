/*
 * Checks a package file against the trusted publisher keys given as hex on the command line. With
 * none given, it checks against the publisher key in the package's own signed root. It then prints
 * a one-line verdict and returns that verdict as the exit status.
 */
#include "pkg_cli/verify_command.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "package_format/file/package_file.hpp"
#include "package_format/model/blob_lookup.hpp"
#include "package_format/ops/verify.hpp"
#include "support/core/hex.hpp"
#include "support/core/quote.hpp"

namespace vesk {
namespace {

// Exit statuses: 0 for a trusted publisher, 2 for a good signature from an untrusted one, 1 for
// any other verdict.
constexpr int kTrusted = 0;
constexpr int kFailed = 1;
constexpr int kUntrusted = 2;

Result<PublicKey> decode_trusted_key(const std::string& text) {
  auto bytes = decode_hex(text);
  if (!bytes) {
    return fail(Error(fmt::format("invalid trusted-key hex {}", quote_text(text)),
                      {bytes.error().message()}));
  }
  PublicKey key{};
  // The decoded bytes must fill the key exactly; shorter or longer input is refused rather than
  // padded or cut.
  if (bytes->size() != key.size()) return fail("trusted-key must be 32 bytes");
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// The first key that fails to decode ends the whole list. No keys given yields an empty list,
// which makes verify_file fall back to the package's own key.
Result<std::vector<PublicKey>> given_keys(const std::vector<std::string>& given) {
  std::vector<PublicKey> keys;
  for (const std::string& text : given) {
    auto key = decode_trusted_key(text);
    if (!key) return fail(key.error());
    keys.push_back(*key);
  }
  return keys;
}

// Judged against the keys given on the command line, or else against the package's own
// publisher key, so a self-signed package verifies as trusted; the signed root read for
// that key is the one judged.
Result<VerifyOutcome> verify_file(const PackageFile& package,
                                  const std::vector<std::string>& given) {
  auto keys = given_keys(given);
  if (!keys) return fail(keys.error());
  if (!keys->empty()) return verify_package(package, package.package_id(), *keys);
  auto root = require_signed_root(package, package.package_id());
  if (!root) return fail(root.error());
  const PublicKey own = root->publisher_key;
  return verify_package(package, package.package_id(), *root, {&own, 1});
}

int print_verdict(const VerifyOutcome& outcome, const PackageId& id, Writer& out) {
  switch (outcome.kind()) {
    case VerifyOutcome::Kind::Trusted:
      out.line(fmt::format("ok: {} verifies and publisher is trusted", format_package_id(id)));
      return kTrusted;
    case VerifyOutcome::Kind::UntrustedPublisher:
      out.line(fmt::format("signature-ok-but-untrusted: {} (publisher ed25519:{})",
                           format_package_id(id), encode_hex(outcome.key())));
      return kUntrusted;
    // Every other outcome kind lands here as a failure, described by debug_verify_outcome.
    default:
      out.line(fmt::format("FAILED: {}", debug_verify_outcome(outcome)));
      return kFailed;
  }
}

}  // namespace

Result<int> run_verify(const Command::Verify& args, Writer& out, Writer&) {
  // The payload is only hashed, never needed again: stream it instead of holding it.
  auto package = PackageFile::open(args.file, PackageFile::Payload::Hash);
  if (!package) return fail(package.error());
  auto outcome = verify_file(*package, args.trusted_key);
  if (!outcome) return fail(outcome.error());
  // This is checked after verifying, so a file that changed while it was read fails with that
  // error instead of printing a verdict on its bytes.
  if (auto same = package->check_unchanged(); !same) return fail(same.error());
  return print_verdict(*outcome, package->package_id(), out);
}

}  // namespace vesk
