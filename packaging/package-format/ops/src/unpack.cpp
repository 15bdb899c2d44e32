#include "package_format/ops/unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "blobs_ahead.hpp"
#include "package_format/manifest/parse.hpp"
#include "package_format/ops/bin_path.hpp"
#include "support/core/error.hpp"
#include "support/core/quote.hpp"
#include "support/core/utf8.hpp"
#include "support/fs/file_io.hpp"
#include "support/fs/make_dirs.hpp"
#include "support/fs/path_parts.hpp"
#include "support/fs/pending_file.hpp"
#include "support/fs/unique_fd.hpp"
#include "support/fs/write_all.hpp"

namespace vesk {
namespace {

UnpackError os_io_error(int errnum) {
  return UnpackError::io(os_error_text(errnum));
}

// A failure on `path` (a payload path, or the destination as the user named it), named
// first, since the system's text names none.
UnpackError io_error_on(std::string_view path, std::string_view cause) {
  return UnpackError::io(fmt::format("{}: {}", quote_text(path), cause));
}

// The first level of `path` below the destination `dest_fd` that is a symbolic link, if any.
std::optional<std::string> link_on_the_way(int dest_fd, const std::string& path) {
  for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
    const std::string level = path.substr(0, end);
    struct stat st {};
    if (::fstatat(dest_fd, level.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return level;
    if (end == std::string::npos) return std::nullopt;
  }
}

// A failure to make `path` in the destination `dest_fd`. Where other writers there undid
// each step, the path is named, since it is theirs too; so is a symbolic link on the way,
// which the user may have made there, for the system's "too many levels" names none.
UnpackError made_io_error(const FsError& error, int dest_fd, const std::string& path) {
  if (error.errnum == ELOOP && error.kind != FsError::Kind::Contended) {
    if (auto link = link_on_the_way(dest_fd, path)) {
      return UnpackError::io(
          fmt::format("{} is a symbolic link in the destination, which unpack does not follow",
                      quote_text(*link)));
    }
  }
  return io_error_on(path, error.text());
}

bool escapes(const std::string& path) {
  if (path.starts_with('/')) return true;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view segment =
        std::string_view(path).substr(start, slash == std::string::npos ? slash : slash - start);
    if (segment == "..") return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

// Opens the directories that payload files go into, each missing level made on the way,
// no level a link. Paths come in sorted order, so neighbouring files share most of their
// directories: the levels opened for one serve the next.
class ParentDirs {
 public:
  explicit ParentDirs(int dest_fd) : dest_fd_(dest_fd), dirs_(dest_fd) {}

  // The directory holding `path` and the last component.
  std::expected<std::pair<int, std::string>, UnpackError> open(const std::string& path) {
    auto [dir, leaf] = split_at_last_slash(path);
    auto fd = dirs_.open(dir);
    if (!fd) return std::unexpected(made_io_error(fd.error(), dest_fd_, std::string(dir)));
    return std::pair{*fd, std::string(leaf)};
  }

  int dest_fd() const { return dest_fd_; }

 private:
  int dest_fd_;
  DirsBeneath dirs_;
};

UnpackError not_regular(const std::string& path) {
  return UnpackError::io(fmt::format("{} is not a regular file", quote_text(path)));
}

// The target file, new and empty: a regular file in the way is replaced, never written
// through (see create_fresh_file_at), and keeps its permission bits as if it had been
// truncated. A FIFO, socket or device there is refused without blocking on it; a link is
// never followed. It is the caller's to keep once it is written whole.
std::expected<PendingFile, UnpackError> open_target(const ParentDirs& dirs, int dir_fd,
                                                    const char* leaf, const std::string& path) {
  auto file = PendingFile::create_at(dir_fd, leaf, 0666, ReplacedMode::Keep);
  if (!file && file.error().kind == FsError::Kind::NotRegular) {
    return std::unexpected(not_regular(path));
  }
  if (!file) return std::unexpected(made_io_error(file.error(), dirs.dest_fd(), path));
  return std::move(*file);
}

// A body the store could not write as it was judged, the bytes written no longer those of
// its digest: the error names the file, which holds neither.
UnpackError unwritten_body(const std::string& path, const BlobStoreError& error) {
  if (error.kind() != BlobStoreError::Kind::Io) return UnpackError::store(error);
  return io_error_on(path, error.io_message());
}

// Writes the body of a payload file into `fd`: fetched ahead, when it was, or else copied
// by range now. Either way the bytes written are those that were judged by their hash.
std::expected<bool, BlobSource::CopyError> write_body(std::size_t index, const Digest& digest,
                                                      const BlobSource& blobs, BlobsAhead& ahead,
                                                      bool fetched_ahead, int fd) {
  if (!fetched_ahead) return blobs.copy_blob(digest, fd);
  auto blob = ahead.take(index);
  if (!blob) return std::unexpected(BlobSource::CopyError{blob.error(), 0});
  if (!*blob) return false;
  if (auto written = write_all(fd, **blob); !written) {
    return std::unexpected(BlobSource::CopyError{std::nullopt, written.error().errnum});
  }
  return true;
}

// One entry of the walk: its place in the collection's order, and its blob's size as the
// store gave it (none: missing).
struct PayloadEntry {
  std::size_t index = 0;
  const std::string& path;
  const Digest& digest;
  const BlobSource::SizeResult& size;
};

std::expected<void, UnpackError> write_payload_file(ParentDirs& dirs, const PayloadEntry& entry,
                                                    const BlobSource& blobs, BlobsAhead& ahead,
                                                    bool executable) {
  const std::string& path = entry.path;
  const Digest& digest = entry.digest;
  auto parent = dirs.open(path);
  if (!parent) return std::unexpected(parent.error());
  if (!entry.size) return std::unexpected(UnpackError::store(entry.size.error()));
  if (!*entry.size) return std::unexpected(UnpackError::missing_payload_blob(digest, path));
  auto& [dir, name] = *parent;
  // A file not written whole, with its bits, goes again, on every road out of here.
  auto file = open_target(dirs, dir, name.empty() ? "." : name.c_str(), path);
  if (!file) return std::unexpected(file.error());
  auto copied = write_body(entry.index, digest, blobs, ahead, **entry.size <= BlobsAhead::kLargest,
                           file->fd());
  if (!copied && copied.error().store) {
    return std::unexpected(unwritten_body(path, *copied.error().store));
  }
  if (!copied) return std::unexpected(io_error_on(path, os_error_text(copied.error().errnum)));
  if (!*copied) return std::unexpected(UnpackError::missing_payload_blob(digest, path));
  if (executable) {
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0 || ::fchmod(file->fd(), (st.st_mode & 07777) | 0111) != 0)
      return std::unexpected(io_error_on(path, os_error_text(errno)));
  }
  file->keep();
  return {};
}

// The same, where a shortage of memory on the way (a body fetched ahead, a buffer) ends it
// as a failure on that file, which is not left behind.
std::expected<void, UnpackError> write_payload_file_within_memory(ParentDirs& dirs,
                                                                  const PayloadEntry& entry,
                                                                  const BlobSource& blobs,
                                                                  BlobsAhead& ahead,
                                                                  bool executable) {
  try {
    return write_payload_file(dirs, entry, blobs, ahead, executable);
  } catch (const std::bad_alloc&) {
    return std::unexpected(io_error_on(entry.path, os_error_text(ENOMEM)));
  }
}

// The size of each entry's blob, in the collection's order, as the store gives it: none for
// a blob it does not hold.
std::vector<BlobSource::SizeResult> blob_sizes(const PayloadCollection& collection,
                                               const BlobSource& blobs) {
  std::vector<BlobSource::SizeResult> sizes;
  sizes.reserve(collection.size());
  for (const auto& [path, digest] : collection) sizes.push_back(blobs.blob_size(digest));
  return sizes;
}

// The entries whose blobs are fetched ahead: the small ones the store holds.
std::vector<BlobsAhead::Entry> ahead_entries(const PayloadCollection& collection,
                                             const std::vector<BlobSource::SizeResult>& sizes) {
  std::vector<BlobsAhead::Entry> entries;
  entries.reserve(collection.size());
  std::size_t index = 0;
  for (const auto& [path, digest] : collection) {
    const auto& size = sizes[index++];
    const bool known = size && *size;
    entries.push_back({digest, known ? **size : 0, known && **size <= BlobsAhead::kLargest});
  }
  return entries;
}

// The destination, made with its missing ancestors when missing, and opened once.
std::expected<UniqueFd, UnpackError> prepare_destination(const std::filesystem::path& dest) {
  std::error_code ec;
  std::filesystem::create_directories(dest, ec);
  if (ec) return std::unexpected(io_error_on(display_path(dest), os_error_text(ec.value())));
  UniqueFd fd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(io_error_on(display_path(dest), os_error_text(errno)));
  return fd;
}

std::optional<std::string> entrypoint_path(const Manifest& manifest) {
  bool runs =
      manifest.package.kind == PackageKind::App || manifest.package.kind == PackageKind::Service;
  if (!runs || !manifest.entrypoint) return std::nullopt;
  return normalize_bin_path(manifest.entrypoint->bin);
}

}  // namespace

std::expected<void, UnpackError> check_app_limits(const PayloadCollection& collection,
                                                  const BlobSource& blobs) {
  if (collection.size() > APP_ENTRY_LIMIT) {
    return std::unexpected(
        UnpackError::too_many_payload_entries(collection.size(), APP_ENTRY_LIMIT));
  }
  std::uint64_t sum = 0;
  for (const auto& [path, digest] : collection) {
    auto size = blobs.blob_size(digest);
    if (!size) return std::unexpected(UnpackError::store(size.error()));
    if (!*size) return std::unexpected(UnpackError::missing_payload_blob(digest, path));
    sum += **size;
    if (sum > APP_SIZE_LIMIT) {
      return std::unexpected(UnpackError::payload_too_large(sum, APP_SIZE_LIMIT));
    }
  }
  return {};
}

namespace {

std::expected<UnpackedPackage, UnpackError> unpack_once(const BlobSource& blobs,
                                                        const PackageId& package_id,
                                                        const std::filesystem::path& dest) {
  auto root_blob = blobs.get_blob(Digest{package_id.bytes});
  if (!root_blob) return std::unexpected(UnpackError::store(root_blob.error()));
  if (!*root_blob) return std::unexpected(UnpackError::missing_root(package_id));
  auto root = decode_signed_root(**root_blob);
  if (!root) return std::unexpected(UnpackError::signed_root(root.error()));
  auto manifest_blob = blobs.get_blob(root->manifest_hash);
  if (!manifest_blob) return std::unexpected(UnpackError::store(manifest_blob.error()));
  if (!*manifest_blob) return std::unexpected(UnpackError::missing_manifest());
  std::string_view manifest_text = as_text(**manifest_blob);
  if (auto bad = utf8_error(manifest_text)) return std::unexpected(UnpackError::io(*bad));
  auto manifest = parse_manifest(manifest_text);
  if (!manifest) return std::unexpected(UnpackError::manifest(manifest.error()));
  auto collection_blob = blobs.get_blob(root->payload_root_hash);
  if (!collection_blob) return std::unexpected(UnpackError::store(collection_blob.error()));
  if (!*collection_blob) return std::unexpected(UnpackError::missing_collection());
  auto collection = decode_collection(**collection_blob);
  if (!collection) return std::unexpected(UnpackError::collection(collection.error()));
  if (manifest->package.kind == PackageKind::App) {
    if (auto limits = check_app_limits(*collection, blobs); !limits) {
      return std::unexpected(limits.error());
    }
  }

  auto opened = prepare_destination(dest);
  if (!opened) return std::unexpected(opened.error());
  UniqueFd dest_fd = std::move(*opened);
  auto entrypoint = entrypoint_path(*manifest);
  const auto sizes = blob_sizes(*collection, blobs);
  BlobsAhead ahead(blobs, ahead_entries(*collection, sizes));
  ParentDirs dirs(dest_fd.get());
  std::size_t index = 0;
  for (const auto& [path, digest] : *collection) {
    if (escapes(path)) return std::unexpected(UnpackError::path_traversal(path));
    // The system cuts a name at a NUL byte, so two paths could land on one file.
    if (path.find('\0') != std::string::npos) {
      return std::unexpected(UnpackError::io("file name contained an unexpected NUL byte"));
    }
    bool executable = entrypoint && *entrypoint == path;
    const PayloadEntry entry{index, path, digest, sizes[index]};
    auto written = write_payload_file_within_memory(dirs, entry, blobs, ahead, executable);
    if (!written) return std::unexpected(written.error());
    ++index;
  }
  return UnpackedPackage{std::move(*manifest), std::move(dest_fd)};
}

}  // namespace

std::expected<UnpackedPackage, UnpackError> unpack_package(const BlobSource& blobs,
                                                           const PackageId& package_id,
                                                           const std::filesystem::path& dest) {
  // A shortage of memory outside any one file (the manifest, the collection, the blobs
  // fetched ahead of the walk) ends the unpack as a failure of its own.
  try {
    return unpack_once(blobs, package_id, dest);
  } catch (const std::bad_alloc&) {
    return std::unexpected(os_io_error(ENOMEM));
  }
}

}  // namespace vesk
