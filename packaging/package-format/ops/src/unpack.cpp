#include "package_format/ops/unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "package_format/manifest/parse.hpp"
#include "package_format/ops/bin_path.hpp"
#include "support/core/error.hpp"
#include "support/core/quote.hpp"
#include "support/core/utf8.hpp"
#include "support/fs/fresh_file_at.hpp"
#include "support/fs/make_dirs.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {
namespace {

using Kind = UnpackError::Kind;

UnpackError error_of(Kind kind) {
  UnpackError e;
  e.kind = kind;
  return e;
}

UnpackError io_error(std::string message) {
  UnpackError e = error_of(Kind::Io);
  e.io_message = std::move(message);
  return e;
}

UnpackError os_io_error(int errnum) {
  return io_error(os_error_text(errnum));
}

UnpackError store_error(BlobStoreError inner) {
  UnpackError e = error_of(Kind::Store);
  e.store_error = std::move(inner);
  return e;
}

UnpackError missing_payload(const Digest& digest, const std::string& path) {
  UnpackError e = error_of(Kind::MissingPayloadBlob);
  e.digest_text = vesk::digest_text(digest);
  e.path = path;
  return e;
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
  explicit ParentDirs(int dest_fd) : dirs_(dest_fd) {}

  // The directory holding `path` and the last component.
  std::expected<std::pair<int, std::string>, UnpackError> open(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string_view dir =
        slash == std::string::npos ? "" : std::string_view(path).substr(0, slash);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    auto fd = dirs_.open(dir);
    if (!fd) return std::unexpected(os_io_error(fd.error().errnum));
    return std::pair{*fd, std::move(leaf)};
  }

 private:
  DirsBeneath dirs_;
};

UnpackError not_regular(const std::string& path) {
  return io_error(fmt::format("{} is not a regular file", quote_text(path)));
}

// The target file, new and empty: a regular file in the way is replaced, never written
// through (see create_fresh_file_at), and keeps its permission bits as if it had been
// truncated. A FIFO, socket or device there is refused without blocking on it; a link is
// never followed.
std::expected<UniqueFd, UnpackError> open_target(int dir_fd, const char* leaf,
                                                 const std::string& path) {
  auto file = create_fresh_file_at(dir_fd, leaf, 0666, ReplacedMode::Keep);
  if (!file && file.error().kind == FsError::Kind::NotRegular) {
    return std::unexpected(not_regular(path));
  }
  if (!file) return std::unexpected(os_io_error(file.error().errnum));
  return std::move(*file);
}

std::expected<void, UnpackError> write_payload_file(ParentDirs& dirs, const std::string& path,
                                                    const Digest& digest, const BlobSource& blobs,
                                                    bool executable) {
  auto parent = dirs.open(path);
  if (!parent) return std::unexpected(parent.error());
  auto size = blobs.blob_size(digest);
  if (!size) return std::unexpected(store_error(size.error()));
  if (!*size) return std::unexpected(missing_payload(digest, path));
  auto& [dir, name] = *parent;
  const char* leaf = name.empty() ? "." : name.c_str();
  auto file = open_target(dir, leaf, path);
  if (!file) return std::unexpected(file.error());
  auto copied = blobs.copy_blob(digest, file->get());
  if (!copied && copied.error().store) return std::unexpected(store_error(*copied.error().store));
  if (!copied) return std::unexpected(os_io_error(copied.error().errnum));
  if (!*copied) return std::unexpected(missing_payload(digest, path));
  if (executable) {
    struct stat st {};
    if (::fstat(file->get(), &st) != 0 || ::fchmod(file->get(), (st.st_mode & 07777) | 0111) != 0)
      return std::unexpected(os_io_error(errno));
  }
  return {};
}

std::expected<std::filesystem::path, UnpackError> prepare_destination(
    const std::filesystem::path& dest) {
  std::error_code ec;
  std::filesystem::create_directories(dest, ec);
  if (ec) return std::unexpected(os_io_error(ec.value()));
  auto canonical = std::filesystem::canonical(dest, ec);
  if (ec) return std::unexpected(os_io_error(ec.value()));
  return canonical;
}

std::optional<std::string> entrypoint_path(const Manifest& manifest) {
  bool runs =
      manifest.package.kind == PackageKind::App || manifest.package.kind == PackageKind::Service;
  if (!runs || !manifest.entrypoint) return std::nullopt;
  return normalize_bin_path(manifest.entrypoint->bin);
}

}  // namespace

std::string display_unpack_error(const UnpackError& e) {
  switch (e.kind) {
    case Kind::MissingRoot:
      return fmt::format("package {} not present in store", format_package_id(e.package_id));
    case Kind::SignedRoot:
      return fmt::format("signed-root decode: {}", e.root_error.message());
    case Kind::MissingManifest:
      return "manifest blob missing";
    case Kind::MissingCollection:
      return "payload-collection blob missing";
    case Kind::MissingPayloadBlob:
      return fmt::format("payload file {} (declared at {}) missing", e.digest_text,
                         quote_text(e.path));
    case Kind::Manifest:
      return fmt::format("manifest parse: {}", e.manifest_error.message());
    case Kind::Collection:
      return fmt::format("collection decode: {}", e.collection_error.message());
    case Kind::Store:
      return fmt::format("blob store: {}", e.store_error.message());
    case Kind::Io:
      return fmt::format("I/O: {}", e.io_message);
    case Kind::PathTraversal:
      return fmt::format("payload path {} escapes destination dir", quote_text(e.path));
    case Kind::TooManyPayloadEntries:
      return fmt::format("application payload has {} entries; limit is {}", e.found, e.limit);
    case Kind::PayloadTooLarge:
      return fmt::format("application payload materializes to {} bytes; limit is {}", e.found,
                         e.limit);
  }
  return {};
}

std::string debug_unpack_error(const UnpackError& e) {
  switch (e.kind) {
    case Kind::MissingRoot:
      return fmt::format("MissingRoot({})", debug_package_id(e.package_id));
    case Kind::SignedRoot:
      return fmt::format("SignedRoot({})", e.root_error.debug());
    case Kind::MissingManifest:
      return "MissingManifest";
    case Kind::MissingCollection:
      return "MissingCollection";
    case Kind::MissingPayloadBlob:
      return fmt::format("MissingPayloadBlob({}, {})", quote_text(e.digest_text),
                         quote_text(e.path));
    case Kind::Manifest:
      return fmt::format("Manifest({})", e.manifest_error.debug());
    case Kind::Collection:
      return fmt::format("Collection({})", e.collection_error.debug());
    case Kind::Store:
      return fmt::format("Store({})", e.store_error.debug());
    case Kind::Io:
      return fmt::format("Io({})", quote_text(e.io_message));
    case Kind::PathTraversal:
      return fmt::format("PathTraversal({})", quote_text(e.path));
    case Kind::TooManyPayloadEntries:
      return fmt::format("TooManyPayloadEntries {{ found: {}, limit: {} }}", e.found, e.limit);
    case Kind::PayloadTooLarge:
      return fmt::format("PayloadTooLarge {{ found: {}, limit: {} }}", e.found, e.limit);
  }
  return {};
}

std::optional<std::string> unpack_error_source(const UnpackError& e) {
  switch (e.kind) {
    case Kind::SignedRoot:
      return e.root_error.message();
    case Kind::Manifest:
      return e.manifest_error.message();
    case Kind::Collection:
      return e.collection_error.message();
    case Kind::Store:
      return e.store_error.message();
    case Kind::Io:
      return e.io_message;
    default:
      return std::nullopt;
  }
}

std::expected<void, UnpackError> check_app_limits(const PayloadCollection& collection,
                                                  const BlobSource& blobs) {
  if (collection.size() > APP_ENTRY_LIMIT) {
    UnpackError e = error_of(Kind::TooManyPayloadEntries);
    e.found = collection.size();
    e.limit = APP_ENTRY_LIMIT;
    return std::unexpected(e);
  }
  std::uint64_t sum = 0;
  for (const auto& [path, digest] : collection) {
    auto size = blobs.blob_size(digest);
    if (!size) return std::unexpected(store_error(size.error()));
    if (!*size) return std::unexpected(missing_payload(digest, path));
    sum += **size;
    if (sum > APP_SIZE_LIMIT) {
      UnpackError e = error_of(Kind::PayloadTooLarge);
      e.found = sum;
      e.limit = APP_SIZE_LIMIT;
      return std::unexpected(e);
    }
  }
  return {};
}

std::expected<Manifest, UnpackError> unpack_package(const BlobSource& blobs,
                                                    const PackageId& package_id,
                                                    const std::filesystem::path& dest) {
  auto root_blob = blobs.get_blob(Digest{package_id.bytes});
  if (!root_blob) return std::unexpected(store_error(root_blob.error()));
  if (!*root_blob) {
    UnpackError e = error_of(Kind::MissingRoot);
    e.package_id = package_id;
    return std::unexpected(e);
  }
  auto root = decode_signed_root(**root_blob);
  if (!root) {
    UnpackError e = error_of(Kind::SignedRoot);
    e.root_error = root.error();
    return std::unexpected(e);
  }
  auto manifest_blob = blobs.get_blob(root->manifest_hash);
  if (!manifest_blob) return std::unexpected(store_error(manifest_blob.error()));
  if (!*manifest_blob) return std::unexpected(error_of(Kind::MissingManifest));
  std::string_view manifest_text = as_text(**manifest_blob);
  if (auto bad = utf8_error(manifest_text)) return std::unexpected(io_error(*bad));
  auto manifest = parse_manifest(manifest_text);
  if (!manifest) {
    UnpackError e = error_of(Kind::Manifest);
    e.manifest_error = manifest.error();
    return std::unexpected(e);
  }
  auto collection_blob = blobs.get_blob(root->payload_root_hash);
  if (!collection_blob) return std::unexpected(store_error(collection_blob.error()));
  if (!*collection_blob) return std::unexpected(error_of(Kind::MissingCollection));
  auto collection = decode_collection(**collection_blob);
  if (!collection) {
    UnpackError e = error_of(Kind::Collection);
    e.collection_error = collection.error();
    return std::unexpected(e);
  }
  if (manifest->package.kind == PackageKind::App) {
    if (auto limits = check_app_limits(*collection, blobs); !limits) {
      return std::unexpected(limits.error());
    }
  }

  auto destination = prepare_destination(dest);
  if (!destination) return std::unexpected(destination.error());
  UniqueFd dest_fd(::open(destination->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dest_fd.get() < 0) return std::unexpected(os_io_error(errno));
  auto entrypoint = entrypoint_path(*manifest);
  ParentDirs dirs(dest_fd.get());
  for (const auto& [path, digest] : *collection) {
    if (escapes(path)) {
      UnpackError e = error_of(Kind::PathTraversal);
      e.path = path;
      return std::unexpected(e);
    }
    // The system cuts a name at a NUL byte, so two paths could land on one file.
    if (path.find('\0') != std::string::npos) {
      return std::unexpected(io_error("file name contained an unexpected NUL byte"));
    }
    bool executable = entrypoint && *entrypoint == path;
    auto written = write_payload_file(dirs, path, digest, blobs, executable);
    if (!written) return std::unexpected(written.error());
  }
  return std::move(*manifest);
}

}  // namespace vesk
