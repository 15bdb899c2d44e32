#include "pkg_cli/entry_command.hpp"

#include <fmt/format.h>

#include "app_registry/unix_time.hpp"
#include "package_format/file/package_file.hpp"
#include "package_format/model/identity.hpp"
#include "package_format/ops/load_package.hpp"
#include "pkg_cli/error_wrappers.hpp"
#include "registry_types/registry_entry.hpp"
#include "support/core/hex.hpp"
#include "support/core/quote.hpp"
#include "support/fs/file_io.hpp"

namespace vesk {
namespace {

// A key of its own for this one entry when none is named: the installer checks the
// package's own signature, so a throwaway key serves for local use.
Result<SigningIdentity> entry_key(const std::optional<std::filesystem::path>& identity) {
  if (identity) return load_identity(*identity);
  return generate_signing_identity();
}

RegistryEntry describe(const Manifest& manifest, const PackageId& id, const Command::Entry& args,
                       std::uint64_t size, const SigningIdentity& key) {
  const Package& p = manifest.package;
  std::uint64_t now = unix_now();
  RegistryEntry entry;
  entry.package_id = p.id;
  entry.name = p.name.value_or(p.id);
  if (p.category) entry.categories.push_back(*p.category);
  entry.publisher_pubkey_hex = encode_hex(key.public_key());
  entry.versions.push_back(EntryVersion{p.version, args.url, encode_hex(id.bytes), size, now});
  entry.updated_at_unix = now;
  return entry;
}

}  // namespace

Result<void> run_entry(const Command::Entry& args, Writer& out, Writer& err) {
  auto package = PackageFile::open_unindexed(args.file);
  if (!package) {
    return fail(
        std::move(package.error()).context(fmt::format("read {}", display_path(args.file))));
  }
  auto key = entry_key(args.identity);
  if (!key) return fail(std::move(key.error()));
  // Only the manifest and the id are needed: the payload bodies are passed over.
  auto loaded = package->index(PackageFile::Payload::Skip, PackageFile::Wording::Loaded);
  if (!loaded) return fail(wrap_load_zpak_error(loaded.error()));
  auto manifest = read_loaded_manifest(*package, package->package_id());
  if (auto same = package->check_unchanged(); !same) return fail(same.error());
  if (!manifest) return fail(wrap_load_zpak_error(manifest.error()));

  RegistryEntry entry = describe(*manifest, package->package_id(), args, package->size(), *key);
  sign_registry_entry(entry, *key);
  out.line(write_registry_entry_json(entry));
  // The id and the version are the package's own, as its author wrote them.
  err.print("entry: {}@{} -> {}\n", shown_value(entry.package_id),
            shown_value(entry.versions[0].version), args.url);
  return {};
}

}  // namespace vesk
