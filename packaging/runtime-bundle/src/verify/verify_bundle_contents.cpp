/*
 * Checks a bundle directory against its decoded manifest. verify_bundle_contents first compares
 * the arch when one is required. It then walks the payload to collect every non-directory path and
 * opens the root once. For each listed file it validates the path, opens it component by component
 * beneath the root without following links, compares its hash and strikes it from the collected
 * set. Anything left in the set apart from bundle.toml is reported as unlisted. After that the
 * root hash is recomputed over the path-sorted list, and the signature check runs last.
 */
#include "runtime_bundle/verify/verify_bundle_contents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <set>

#include "runtime_bundle/bundle/bundle_hashes.hpp"
#include "runtime_bundle/bundle/payload_path.hpp"
#include "runtime_bundle/verify/bundle_signature.hpp"
#include "runtime_bundle/verify/payload_walk.hpp"
#include "support/fs/open_regular_file.hpp"
#include "support/fs/path_parts.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {
namespace {

using Failure = std::unexpected<BundleError>;
using Kind = BundleError::Kind;

// Wraps a manifest-path failure of the given kind, carrying the listed path rather than the
// component that failed.
Failure listed(Kind kind, const std::string& path) {
  return Failure(BundleError::with(kind, path));
}

// Opens directory `name` below `dir_fd` without following a link: a linked directory
// would lead reads outside the bundle.
std::expected<UniqueFd, BundleError> open_directory_step(int dir_fd, const std::string& name,
                                                         const std::string& path) {
  // Looks at the entry itself. A missing entry is MissingFromPayload, a link is NotRegularFile,
  // and a non-directory where a directory is needed is also MissingFromPayload.
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return listed(Kind::MissingFromPayload, path);
  }
  if (S_ISLNK(st.st_mode)) return listed(Kind::NotRegularFile, path);
  if (!S_ISDIR(st.st_mode)) return listed(Kind::MissingFromPayload, path);
  // O_NOFOLLOW makes the open fail if the entry became a link after the fstatat above.
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Failure(BundleError::os(errno));
  return fd;
}

// Opens the listed regular file `name` in `dir_fd`, never through a link.
std::expected<UniqueFd, BundleError> open_listed_file(int dir_fd, const std::string& name,
                                                      const std::string& path) {
  // Nothing there, or a link to nothing, is missing; a link to something is no regular file.
  struct stat st {};
  // Flags 0 follow a link, so a dangling link fails here and is reported missing. A link to an
  // existing target passes this step and is refused by FinalLink::Refuse below.
  if (::fstatat(dir_fd, name.c_str(), &st, 0) != 0) return listed(Kind::MissingFromPayload, path);
  auto file = open_regular_file_at(dir_fd, name.c_str(), FinalLink::Refuse);
  if (file) return std::move(file->fd);
  const FsError& error = file.error();
  // ELOOP from refusing a final link and EISDIR from a directory both mean the listed path is not
  // a regular file. Any other errno is passed on as an OS error.
  if (error.kind == FsError::Kind::NotRegular || error.errnum == ELOOP || error.errnum == EISDIR) {
    return listed(Kind::NotRegularFile, path);
  }
  return Failure(BundleError::os(error.errnum));
}

// Hashes the listed file `path` (which keeps the payload path rules, so that each of its
// components is a name) beneath the bundle directory open at `root_fd`, each component
// opened relative to the one before and no link followed.
std::expected<FileHash, BundleError> hash_listed_file(int root_fd, const std::string& path) {
  // For "lib/lib64/x.so" there are three parts: two directory steps, then the file. Moving each
  // new directory into current closes the one before, and dir_fd always names the open one.
  // root_fd is borrowed and never closed here.
  auto parts = path_components(path);
  UniqueFd current;
  int dir_fd = root_fd;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto next = open_directory_step(dir_fd, std::string(parts[i]), path);
    if (!next) return Failure(next.error());
    current = std::move(*next);
    dir_fd = current.get();
  }
  auto file = open_listed_file(dir_fd, std::string(parts.back()), path);
  if (!file) return Failure(file.error());
  return hash_open_file(file->get());
}

std::expected<void, BundleError> check_listed_files(int root_fd, const BundleManifest& manifest,
                                                    std::set<std::string>& found) {
  // seen catches a path listed twice, which counts as InvalidPayloadPath just as a rule break
  // does. Both checks run before anything is opened.
  std::set<std::string> seen;
  for (const auto& file : manifest.files) {
    if (breaks_payload_path_rules(file.path) || seen.contains(file.path)) {
      return listed(Kind::InvalidPayloadPath, file.path);
    }
    if (has_control_character(file.path)) return listed(Kind::ControlCharacterInPath, file.path);
    seen.insert(file.path);
    auto hash = hash_listed_file(root_fd, file.path);
    if (!hash) return Failure(hash.error());
    if (hash->hex != file.hash) {
      // The error carries the listed hash first and the computed hash second.
      return Failure(BundleError::with(Kind::HashMismatch, file.hash, hash->hex));
    }
    found.erase(file.path);
  }
  return {};
}

std::expected<void, BundleError> check_root_hash(const BundleManifest& manifest) {
  // Works on a copy, so the caller's order is kept. Because the list is sorted by path, the order
  // of entries in bundle.toml does not change the root hash.
  auto files = manifest.files;
  sort_by_path(files);
  std::string computed = compute_root_hash(files);
  if (computed != manifest.root_hash) {
    return Failure(BundleError::with(Kind::HashMismatch, manifest.root_hash, computed));
  }
  return {};
}

}  // namespace

std::expected<void, BundleError> verify_bundle_contents(const std::string& dir,
                                                        const BundleManifest& manifest,
                                                        const VerifyRequirements& requirements) {
  // The arch is compared before anything on disk is touched, and only when the requirements name
  // one.
  if (requirements.require_arch && *requirements.require_arch != manifest.arch) {
    return Failure(
        BundleError::with(Kind::ArchMismatch, manifest.arch, *requirements.require_arch));
  }
  std::set<std::string> found;
  if (auto r = walk_payload(dir, found); !r) return r;
  // The walk records bundle.toml itself, which is never a listed file.
  found.erase("bundle.toml");
  // Opened a second time, following links the same way walk_payload does, so both agree on which
  // directory they read.
  UniqueFd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return Failure(BundleError::os(errno));
  if (auto r = check_listed_files(root.get(), manifest, found); !r) return r;
  // Only the first leftover in set order, which is lexicographic, is reported.
  if (!found.empty()) return listed(Kind::NotListed, *found.begin());
  if (auto r = check_root_hash(manifest); !r) return r;
  // The signature is checked only after every file and the root hash match.
  return check_bundle_signature(manifest, requirements);
}

}  // namespace vesk
