/*
 * Builds and signs the registry index entry for one package, from its bytes in memory or from a
 * package file. Both entry points reduce the package to a PackageView (manifest, id, blob source)
 * and FileFacts (whole-file digest and size) and hand them to build_entry. build_entry runs the
 * checks in a fixed order and reports the first that fails: the payload collection decodes and an
 * application keeps to its limits, the manifest's publisher key equals the signing key, the
 * package verifies against that key alone, and an application's file is within the size limit. The
 * architecture is then chosen, and the entry is filled and signed.
 */
#include "app_registry/build_index_entry.hpp"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "package_format/model/collection.hpp"
#include "package_format/model/keys.hpp"
#include "package_format/model/signed_root.hpp"
#include "package_format/ops/load_package.hpp"
#include "package_format/ops/unpack.hpp"
#include "package_format/ops/verify.hpp"
#include "registry_types/index_signing.hpp"
#include "support/core/hex.hpp"

namespace vesk {
namespace {

// What the checks read of a package, wherever its blobs are kept.
struct PackageView {
  // References only: the manifest, id and blob source must outlive the view, which lives only for
  // one build_entry call.
  const Manifest& manifest;
  const PackageId& package_id;
  const BlobSource& blobs;
};

// What the entry says of the package file as a whole.
struct FileFacts {
  // Digest and byte count of the whole package file, not of any blob; size is what check_file_size
  // compares.
  Digest hash;
  std::uint64_t size = 0;
};

// A lookup that failed keeps its own message, a blob that is simply absent gets the `missing`
// text; on success the bytes are moved out of the result.
Result<Bytes> found_blob(const BlobSource& blobs, const Digest& digest, std::string_view missing) {
  auto found = blobs.get_blob(digest);
  if (!found) return fail(found.error().message());
  if (!*found) return fail(std::string(missing));
  return std::move(**found);
}

// The payload collection decodes, and an application's payload keeps to the limits.
Result<void> check_collection(const PackageView& package) {
  // The signed root is stored under the package id's own bytes taken as a digest.
  auto root_blob =
      found_blob(package.blobs, Digest{package.package_id.bytes}, "signed-root blob missing");
  if (!root_blob) return fail(std::move(root_blob.error()));
  auto root = decode_signed_root(*root_blob);
  if (!root) return fail(root.error().message());
  // Read in place where the store holds it: with many files it is megabytes long.
  std::optional<Bytes> copy;
  // Null when the store holds no in-memory copy; the fetched bytes then live in `copy`, which
  // keeps `collection_blob` pointing at valid memory until the function returns.
  const Bytes* collection_blob = package.blobs.held_blob(root->payload_root_hash);
  if (!collection_blob) {
    auto found = found_blob(package.blobs, root->payload_root_hash, "payload collection missing");
    if (!found) return fail(std::move(found.error()));
    collection_blob = &copy.emplace(std::move(*found));
  }
  auto collection = view_collection(*collection_blob);
  if (!collection) return fail(collection.error().message());
  // Any other kind passes once its collection decodes; only applications go on to the limit check.
  if (package.manifest.package.kind != PackageKind::App) return {};
  PayloadCollection paths;
  for (std::size_t i = 0; i < collection->size(); ++i) {
    const auto [path, digest] = (*collection)[i];
    paths.emplace_hint(paths.end(), path, digest);
  }
  // The limits are checked against the path map together with the blob source, and the failure is
  // worded as an unpack error.
  if (auto limits = check_app_limits(paths, package.blobs); !limits) {
    return fail(display_unpack_error(limits.error()));
  }
  return {};
}

// An identity that does not parse fails with the parser's message; a parsed key that differs fails
// naming both keys in hex.
Result<void> check_publisher(const Manifest& manifest, const SigningIdentity& publisher) {
  auto declared = parse_public_key(manifest.publisher.identity);
  if (!declared) {
    return fail(fmt::format("manifest publisher identity: {}", declared.error().message()));
  }
  if (*declared != publisher.public_key()) {
    return fail(
        fmt::format("signing identity ed25519:{} does not match the manifest publisher ed25519:{}",
                    encode_hex(publisher.public_key()), encode_hex(*declared)));
  }
  return {};
}

Result<void> check_verifies(const PackageView& package, const SigningIdentity& publisher) {
  // The signing key is the only trusted key, so Trusted and AttestedBy both mean the package
  // checks out under it; UntrustedPublisher names the key actually found, and every other outcome
  // is reported through its debug text.
  std::array<PublicKey, 1> trusted{publisher.public_key()};
  VerifyOutcome outcome = verify_package(package.blobs, package.package_id, trusted);
  switch (outcome.kind()) {
    case VerifyOutcome::Kind::Trusted:
    case VerifyOutcome::Kind::AttestedBy:
      return {};
    case VerifyOutcome::Kind::UntrustedPublisher:
      return fail(
          fmt::format("zpak publisher ed25519:{} does not match the registry entry's "
                      "publisher",
                      encode_hex(outcome.key())));
    default:
      return fail(fmt::format("zpak failed verification: {}", debug_verify_outcome(outcome)));
  }
}

Result<void> check_file_size(const Manifest& manifest, std::uint64_t size) {
  // Only applications have a size limit; a package of any other kind passes at any size.
  if (manifest.package.kind == PackageKind::App && size > APP_SIZE_LIMIT) {
    return fail(
        fmt::format("application .zpak is {} bytes; limit is {} bytes (put shared "
                    "dependencies in the runtime bundle)",
                    size, APP_SIZE_LIMIT));
  }
  return {};
}

// An explicit choice wins over the manifest; otherwise x86_64 and aarch64 both declared fails, one
// declared is taken, and none declared falls back to X86_64.
Result<Arch> choose_arch(const IsaRequirements& isa, std::optional<Arch> choice) {
  if (choice) return *choice;
  std::vector<Arch> declared;
  if (isa.x86_64) declared.push_back(Arch::X86_64);
  if (isa.aarch64) declared.push_back(Arch::AArch64);
  if (declared.size() > 1) {
    return fail(fmt::format("manifest declares ISA for multiple arches ({}); pass an explicit arch",
                            debug_arch_list(declared)));
  }
  return declared.empty() ? Arch::X86_64 : declared.front();
}

// Identity fields come from the manifest; package_id and zpak_hash are the text forms of the
// package id and of the whole-file digest.
IndexEntry fill_entry(const PackageView& package, const FileFacts& file, Arch arch) {
  const Package& p = package.manifest.package;
  IndexEntry entry;
  entry.app_id = p.id;
  entry.version = p.version;
  entry.package_id = format_package_id(package.package_id);
  entry.zpak_hash = digest_text(file.hash);
  entry.size_bytes = file.size;
  entry.arch = arch;
  entry.isa = std::string(isa_label(arch, p.isa));
  entry.runtime = p.runtime;
  return entry;
}

Result<BuiltIndexEntry> build_entry(const PackageView& package, const FileFacts& file,
                                    const SigningIdentity& publisher,
                                    std::optional<Arch> arch_choice) {
  if (auto r = check_collection(package); !r) return fail(std::move(r.error()));
  const Manifest& manifest = package.manifest;
  if (auto r = check_publisher(manifest, publisher); !r) return fail(std::move(r.error()));
  if (auto r = check_verifies(package, publisher); !r) return fail(std::move(r.error()));
  if (auto r = check_file_size(manifest, file.size); !r) return fail(std::move(r.error()));
  auto arch = choose_arch(manifest.package.isa, arch_choice);
  if (!arch) return fail(std::move(arch.error()));

  // The entry carries the package id alongside it; a signing failure fails the whole build with
  // the signer's message.
  BuiltIndexEntry built{fill_entry(package, file, *arch), package.package_id};
  if (auto signed_entry = sign_index_entry(built.entry, publisher); !signed_entry) {
    return fail(signed_entry.error().message());
  }
  return built;
}

}  // namespace

// The file digest here is the hash of the whole buffer, and the size is its length.
Result<BuiltIndexEntry> build_index_entry(ByteView bytes, const SigningIdentity& publisher,
                                          std::optional<Arch> arch_choice) {
  auto package = load_package(bytes);
  if (!package) return fail(std::move(package.error()));
  return build_entry({package->manifest, package->package_id, package->blobs},
                     {hash_bytes(bytes), bytes.size()}, publisher, arch_choice);
}

Result<BuiltIndexEntry> build_index_entry(PackageFile& package, const SigningIdentity& publisher,
                                          std::optional<Arch> arch_choice) {
  // Hashing all of the payload while indexing is what gives the file_digest that is read below.
  if (auto indexed = package.index(PackageFile::Payload::HashAll, PackageFile::Wording::Loaded);
      !indexed) {
    return fail(std::move(indexed.error()));
  }
  auto manifest = read_loaded_manifest(package, package.package_id());
  auto built = manifest
                   ? build_entry({*manifest, package.package_id(), package},
                                 {*package.file_digest(), package.size()}, publisher, arch_choice)
                   : Result<BuiltIndexEntry>(std::unexpected(std::move(manifest.error())));
  // The entry must describe one version of the file, all of it read once; a file that
  // changed meanwhile is reported as such, ahead of any verdict on its bytes.
  if (auto same = package.check_unchanged(); !same) return fail(std::move(same.error()));
  return built;
}

}  // namespace vesk
