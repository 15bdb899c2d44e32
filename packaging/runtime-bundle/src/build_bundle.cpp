/*
 * Builds a bundle into request.out. It copies the arch's host library table read under the root,
 * then each extra include, then the loader cache. Next it hashes every copy as it now lies on
 * disk, sorts the copies by path and computes the root hash. If an identity is given it signs the
 * version and root hash, then stamps the production time and writes bundle.toml last. CopyList is
 * the state the steps share: place records each copy and hash_copies reads it back. The first
 * failure is returned, and files already copied stay where they are.
 */
#include "runtime_bundle/build_bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>

#include <fmt/format.h>

#include "runtime_bundle/bundle_hashes.hpp"
#include "runtime_bundle/copy_file.hpp"
#include "runtime_bundle/file_system.hpp"
#include "runtime_bundle/host_sources.hpp"
#include "runtime_bundle/payload_path.hpp"
#include "runtime_bundle/produced_at.hpp"
#include "runtime_bundle/signing_identity.hpp"
#include "support/hex.hpp"
#include "support/std_streams.hpp"
#include "support/utf8.hpp"

namespace vesk {
namespace {

using Failure = std::unexpected<BundleError>;

// bundle_path is the relative path listed in bundle.toml; destination is the on-disk path of the
// copy that hash_copies reads again.
struct Copied {
  std::string bundle_path;
  std::string destination;
};

// The files copied so far, in copy order. A bundle path is listed once: a later copy to
// the same path (two extra objects of one file name) replaced the earlier file on disk.
class CopyList {
 public:
  // Dropping any earlier entry before appending keeps one entry per path. For example, includes
  // "/a/libx.so" and "/b/libx.so" both become "lib/libx.so", and only the second is kept.
  void add(std::string bundle_path, std::string destination) {
    std::erase_if(entries_, [&](const Copied& c) { return c.bundle_path == bundle_path; });
    entries_.push_back({std::move(bundle_path), std::move(destination)});
  }
  const std::vector<Copied>& entries() const { return entries_; }

 private:
  std::vector<Copied> entries_;
};

// Follows links, so a row that is a symlink to the real library counts as present and a dangling
// link counts as absent.
bool exists_following_links(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<void, BundleError> make_dirs(const std::string& path) {
  if (auto r = create_dir_all(path); !r) return Failure(BundleError::os(r.error()));
  return {};
}

// Copies `source` to `bundle_path` under `out` and records it.
std::expected<void, BundleError> place(const std::string& out, const std::string& source,
                                       std::string bundle_path, CopyList& copies) {
  // Checked before any directory is made, so a rejected path leaves nothing behind.
  if (has_control_character(bundle_path)) {
    return Failure(BundleError::with(BundleError::Kind::ControlCharacterInPath, bundle_path));
  }
  // The destination's parent directories are made as needed, for example out/lib/lib for
  // "lib/lib/libc.so.6".
  std::string destination = join_path(out, bundle_path);
  if (auto r = make_dirs(parent_path(destination)); !r) return r;
  if (auto r = copy_file(source, destination); !r) return r;
  copies.add(std::move(bundle_path), std::move(destination));
  return {};
}

std::expected<void, BundleError> copy_table(const BuildRequest& request, std::string_view root,
                                            std::span<const std::string_view> table,
                                            CopyList& copies) {
  // Rows missing under the root are skipped silently. The bundle path keeps the host layout: row
  // "/lib/libc.so.6" becomes "lib/lib/libc.so.6".
  for (auto row : table) {
    std::string source = resolve_host_path(root, row);
    if (!exists_following_links(source)) continue;
    std::string bundle_path = "lib/" + std::string(strip_leading_slashes(row));
    if (auto r = place(request.out, source, std::move(bundle_path), copies); !r) return r;
  }
  return {};
}

std::expected<void, BundleError> copy_includes(const BuildRequest& request, CopyList& copies) {
  for (const auto& path : request.include) {
    // Unlike a table row, a missing include is an error. Includes are flattened to lib/ plus their
    // file name.
    if (!exists_following_links(path)) {
      return Failure(BundleError::with(BundleError::Kind::IncludeMissing, path));
    }
    auto name = file_name(path);
    if (!name) return Failure(BundleError::with(BundleError::Kind::IncludeNoFileName, path));
    if (auto r = place(request.out, path, "lib/" + lossy_utf8(*name), copies); !r) return r;
  }
  return {};
}

std::expected<void, BundleError> copy_loader_cache(const BuildRequest& request,
                                                   std::string_view root, CopyList& copies) {
  std::string source = resolve_host_path(root, kLoaderCachePath);
  // The loader cache is optional: when it is absent nothing is copied and the build goes on.
  if (!exists_following_links(source)) return {};
  return place(request.out, source, "etc/ld.so.cache", copies);
}

// Hashes the copies, not the sources, and only after every copy is done. A path overwritten by a
// later copy is therefore hashed once, with its final bytes.
std::expected<std::vector<BundleFile>, BundleError> hash_copies(const CopyList& copies) {
  std::vector<BundleFile> files;
  for (const auto& copied : copies.entries()) {
    auto hash = hash_file(copied.destination);
    if (!hash) return Failure(hash.error());
    files.push_back({copied.bundle_path, hash->hex, hash->size});
  }
  // Paths are unique after CopyList, so the sort fixes the order that compute_root_hash receives.
  std::stable_sort(files.begin(), files.end(),
                   [](const BundleFile& a, const BundleFile& b) { return a.path < b.path; });
  return files;
}

// A failed key load returns before either field is set, so the manifest is left wholly unsigned.
std::expected<void, BundleError> sign(BundleManifest& manifest, const std::string& identity) {
  auto key = load_signing_identity(identity);
  if (!key) return Failure(key.error());
  // The digest covers only the version and the root hash, so produced_at, set later, is outside
  // the signature.
  auto digest = compute_signing_digest(manifest.version, manifest.root_hash);
  manifest.publisher_hex = key->public_hex();
  manifest.signature_hex = encode_hex(key->sign(digest));
  return {};
}

std::expected<void, BundleError> write_manifest(const std::string& out,
                                                const BundleManifest& manifest) {
  auto text = encode_bundle_manifest(manifest);
  if (!text) return Failure(text.error());
  std::string path = join_path(out, "bundle.toml");
  // O_TRUNC rewrites the bundle.toml of an earlier build. Mode 0666, less the umask, applies only
  // when the file is created.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return Failure(BundleError::os(errno));
  if (!write_all(fd.get(), *text)) return Failure(BundleError::os(errno));
  return {};
}

}  // namespace

std::expected<BuildReport, BundleError> build_bundle(const BuildRequest& request,
                                                     const Environment& env) {
  // An arch without a table fails before anything is created on disk.
  std::string arch = request.arch.value_or(std::string(host_arch()));
  auto table = host_source_table(arch);
  if (!table) return Failure(BundleError::with(BundleError::Kind::UnsupportedArch, arch));
  std::string root = request.from.value_or("/");

  // lib/ is made up front, even when no source turns out to exist.
  if (auto r = make_dirs(join_path(request.out, "lib")); !r) return Failure(r.error());
  CopyList copies;
  if (auto r = copy_table(request, root, *table, copies); !r) return Failure(r.error());
  if (auto r = copy_includes(request, copies); !r) return Failure(r.error());
  if (auto r = copy_loader_cache(request, root, copies); !r) return Failure(r.error());
  // NoSources carries every resolved table path it checked, for the message.
  if (copies.entries().empty()) {
    BundleError error = BundleError::with(BundleError::Kind::NoSources);
    error.paths = list_checked_sources(*table, root);
    return Failure(std::move(error));
  }

  BundleManifest manifest;
  manifest.version = request.version;
  manifest.arch = arch;
  auto files = hash_copies(copies);
  if (!files) return Failure(files.error());
  manifest.files = std::move(*files);
  manifest.root_hash = compute_root_hash(manifest.files);
  if (request.identity) {
    if (auto r = sign(manifest, *request.identity); !r) return Failure(r.error());
  }
  auto produced_at = resolve_produced_at(env);
  if (!produced_at) return Failure(produced_at.error());
  manifest.produced_at = *produced_at;

  if (auto r = write_manifest(request.out, manifest); !r) return Failure(r.error());
  return BuildReport{request.out, std::move(manifest)};
}

// Prints the report's values as they are; the publisher lines appear only for a signed manifest.
std::string format_build_summary(const BuildReport& report) {
  const auto& m = report.manifest;
  std::string out = fmt::format(
      "built bundle at {}\n  version  : {}\n  arch     : {}\n  files    : {}\n"
      "  root-hash: blake3:{}\n",
      lossy_utf8(report.out), m.version, m.arch, m.files.size(), m.root_hash);
  if (m.is_signed()) {
    out += fmt::format("  publisher: ed25519:{}\n  signed   : yes\n", *m.publisher_hex);
  }
  return out;
}

}  // namespace vesk
