#include "runtime_bundle/build/build_bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "runtime_bundle/build/produced_at.hpp"
#include "runtime_bundle/bundle/bundle_hashes.hpp"
#include "runtime_bundle/bundle/bundle_manifest_writer.hpp"
#include "runtime_bundle/bundle/payload_path.hpp"
#include "runtime_bundle/fs/copy_file.hpp"
#include "runtime_bundle/fs/file_system.hpp"
#include "runtime_bundle/host/host_sources.hpp"
#include "runtime_bundle/keys/identity_file.hpp"
#include "support/core/hex.hpp"
#include "support/core/quote.hpp"
#include "support/core/utf8.hpp"
#include "support/fs/make_dirs.hpp"
#include "support/fs/path_parts.hpp"
#include "support/fs/unique_fd.hpp"
#include "support/fs/write_all.hpp"

namespace vesk {
namespace {

using Failure = std::unexpected<BundleError>;

// The output directory while the build writes into it. Everything below `out` is reached
// from its descriptor without following links, so a link planted inside it cannot
// redirect a copy or bundle.toml elsewhere.
class OutputDir {
 public:
  static std::expected<OutputDir, BundleError> open(const std::string& out) {
    // `out` itself is the user's to name, links and all.
    if (auto r = create_dir_all(out); !r) return Failure(BundleError::os(r.error().errnum));
    UniqueFd fd(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return Failure(BundleError::os(errno));
    OutputDir dir(std::move(fd));
    if (auto lib = make_dirs_beneath(dir.fd_.get(), "lib"); !lib) {
      return Failure(output_error(lib.error(), "lib"));
    }
    return dir;
  }

  // Copies `source` to `bundle_path` and lists it once, with the hash of the bytes the copy
  // wrote: a later copy to the same path (two extra objects of one file name) replaced the
  // earlier file on disk. Another build into the same directory may replace a copy with its
  // own, and this one's list still says what this one wrote, so its root hash is that of
  // the files it copied; a copy that another writer removed is named.
  std::expected<void, BundleError> place(const std::string& source, std::string bundle_path) {
    if (has_control_character(bundle_path)) {
      return Failure(BundleError::with(BundleError::Kind::ControlCharacterInPath, bundle_path));
    }
    const std::string parent_dir = parent_path(bundle_path);
    auto parent = make_dirs_beneath(fd_.get(), parent_dir);
    if (!parent) return Failure(output_error(parent.error(), parent_dir));
    auto name = file_name(bundle_path);
    auto hash = copy_file(source, parent->get(), *name);
    if (!hash) return Failure(hash.error());
    struct stat st {};
    if (::fstatat(parent->get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      return Failure(BundleError::io(fmt::format("{}: another writer removed the copy: {}",
                                                 shown_value(bundle_path), os_error_text(ENOENT))));
    }
    std::erase_if(copied_, [&](const BundleFile& file) { return file.path == bundle_path; });
    copied_.push_back({std::move(bundle_path), std::move(hash->hex), hash->size});
    return {};
  }

  bool empty() const { return copied_.empty(); }

  // Every copy as it was written, sorted by path.
  std::vector<BundleFile> copies() const {
    std::vector<BundleFile> files = copied_;
    sort_by_path(files);
    return files;
  }

  // Writes bundle.toml in place: one of an earlier build is rewritten as if truncated, and
  // keeps its permission bits. One written in part does not stay to list less than was built.
  std::expected<void, BundleError> write_manifest(const BundleManifest& manifest) const {
    auto text = encode_bundle_manifest(manifest);
    if (!text) return Failure(text.error());
    auto file = open_destination(fd_.get(), "bundle.toml", 0666, ReplacedMode::Keep);
    if (!file) return Failure(file.error());
    if (auto written = write_all(file->fd(), as_bytes(*text)); !written) {
      return Failure(BundleError::os(written.error().errnum));
    }
    file->keep();
    return {};
  }

 private:
  explicit OutputDir(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
  std::vector<BundleFile> copied_;  // in copy order
};

bool exists_following_links(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<void, BundleError> copy_table(std::string_view root,
                                            std::span<const std::string_view> table,
                                            OutputDir& out) {
  for (auto row : table) {
    std::string source = resolve_host_path(root, row);
    if (!exists_following_links(source)) continue;
    if (auto r = out.place(source, "lib/" + std::string(strip_leading_slashes(row))); !r) {
      return r;
    }
  }
  return {};
}

std::expected<void, BundleError> copy_includes(const std::vector<std::string>& includes,
                                               OutputDir& out) {
  for (const auto& path : includes) {
    if (!exists_following_links(path)) {
      return Failure(BundleError::with(BundleError::Kind::IncludeMissing, path));
    }
    auto name = file_name(path);
    if (!name) return Failure(BundleError::with(BundleError::Kind::IncludeNoFileName, path));
    if (auto r = out.place(path, "lib/" + lossy_utf8(*name)); !r) return r;
  }
  return {};
}

std::expected<void, BundleError> copy_loader_cache(std::string_view root, OutputDir& out) {
  std::string source = resolve_host_path(root, kLoaderCachePath);
  if (!exists_following_links(source)) return {};
  return out.place(source, "etc/ld.so.cache");
}

std::expected<void, BundleError> sign(BundleManifest& manifest, const std::string& identity) {
  auto key = load_signing_identity(identity);
  if (!key) return Failure(key.error());
  auto digest = compute_signing_digest(manifest.version, manifest.root_hash);
  manifest.publisher_hex = key->public_hex();
  manifest.signature_hex = encode_hex(key->sign(digest));
  return {};
}

}  // namespace

std::expected<BuildReport, BundleError> build_bundle(const BuildRequest& request,
                                                     const Environment& env) {
  std::string arch = request.arch.value_or(std::string(host_arch()));
  auto table = host_source_table(arch);
  if (!table) return Failure(BundleError::with(BundleError::Kind::UnsupportedArch, arch));
  std::string root = request.from.value_or("/");

  auto out = OutputDir::open(request.out);
  if (!out) return Failure(out.error());
  if (auto r = copy_table(root, *table, *out); !r) return Failure(r.error());
  if (auto r = copy_includes(request.include, *out); !r) return Failure(r.error());
  if (auto r = copy_loader_cache(root, *out); !r) return Failure(r.error());
  if (out->empty()) {
    BundleError error = BundleError::with(BundleError::Kind::NoSources);
    error.paths = list_checked_sources(*table, root);
    return Failure(std::move(error));
  }

  BundleManifest manifest;
  manifest.version = request.version;
  manifest.arch = arch;
  manifest.files = out->copies();
  manifest.root_hash = compute_root_hash(manifest.files);
  if (request.identity) {
    if (auto r = sign(manifest, *request.identity); !r) return Failure(r.error());
  }
  auto produced_at = resolve_produced_at(env);
  if (!produced_at) return Failure(produced_at.error());
  manifest.produced_at = *produced_at;

  if (auto r = out->write_manifest(manifest); !r) return Failure(r.error());
  return BuildReport{request.out, std::move(manifest)};
}

std::string format_build_summary(const BuildReport& report) {
  const auto& m = report.manifest;
  std::string out = fmt::format(
      "built bundle at {}\n  version  : {}\n  arch     : {}\n  files    : {}\n"
      "  root-hash: blake3:{}\n",
      lossy_utf8(report.out), shown_value(m.version), shown_value(m.arch), m.files.size(),
      m.root_hash);
  if (m.is_signed()) {
    out += fmt::format("  publisher: ed25519:{}\n  signed   : yes\n", *m.publisher_hex);
  }
  return out;
}

}  // namespace vesk
