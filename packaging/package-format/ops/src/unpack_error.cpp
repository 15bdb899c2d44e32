/*
 * Builds and renders UnpackError values. Each named constructor sets the kind and fills only the
 * fields that kind uses. Three renderers switch on the kind to read those fields back:
 * display_unpack_error gives the user's message, debug_unpack_error a structured form, and
 * unpack_error_source the wrapped cause's text. A kind and its fields must stay matched, since the
 * renderers dereference the wrapped-error fields of their kinds without checking them.
 */
#include "package_format/ops/unpack.hpp"

#include <fmt/format.h>

#include "support/core/quote.hpp"

namespace vesk {
namespace {

using Kind = UnpackError::Kind;

}  // namespace

UnpackError UnpackError::missing_root(const PackageId& package_id) {
  UnpackError e(Kind::MissingRoot);
  e.package_id_ = package_id;
  return e;
}

UnpackError UnpackError::signed_root(SignedRootError error) {
  UnpackError e(Kind::SignedRoot);
  e.root_error_ = std::move(error);
  return e;
}

// The digest is kept as text, so rendering needs no Digest. The path is kept so the message can
// name the file that declared it.
UnpackError UnpackError::missing_payload_blob(const Digest& digest, std::string path) {
  UnpackError e(Kind::MissingPayloadBlob);
  e.digest_text_ = digest_text(digest);
  e.path_ = std::move(path);
  return e;
}

UnpackError UnpackError::manifest(ManifestTomlError error) {
  UnpackError e(Kind::Manifest);
  e.manifest_error_ = std::move(error);
  return e;
}

UnpackError UnpackError::collection(CollectionError error) {
  UnpackError e(Kind::Collection);
  e.collection_error_ = error;
  return e;
}

UnpackError UnpackError::store(BlobStoreError error) {
  UnpackError e(Kind::Store);
  e.store_error_ = std::move(error);
  return e;
}

UnpackError UnpackError::io(std::string message) {
  UnpackError e(Kind::Io);
  e.io_message_ = std::move(message);
  return e;
}

UnpackError UnpackError::path_traversal(std::string path) {
  UnpackError e(Kind::PathTraversal);
  e.path_ = std::move(path);
  return e;
}

// Both limit kinds share one constructor storing found and limit. For example, 10 entries against
// a limit of 8 displays as "application payload has 10 entries; limit is 8".
UnpackError UnpackError::too_many_payload_entries(std::uint64_t found, std::uint64_t limit) {
  return UnpackError(Kind::TooManyPayloadEntries, found, limit);
}

UnpackError UnpackError::payload_too_large(std::uint64_t found, std::uint64_t limit) {
  return UnpackError(Kind::PayloadTooLarge, found, limit);
}

std::string display_unpack_error(const UnpackError& e) {
  switch (e.kind_) {
    case Kind::MissingRoot:
      return fmt::format("package {} not present in store", format_package_id(e.package_id_));
    case Kind::SignedRoot:
      return fmt::format("signed-root decode: {}", e.root_error_->message());
    case Kind::MissingManifest:
      return "manifest blob missing";
    case Kind::MissingCollection:
      return "payload-collection blob missing";
    case Kind::MissingPayloadBlob:
      return fmt::format("payload file {} (declared at {}) missing", e.digest_text_,
                         quote_text(e.path_));
    case Kind::Manifest:
      return fmt::format("manifest parse: {}", e.manifest_error_->message());
    case Kind::Collection:
      return fmt::format("collection decode: {}", e.collection_error_->message());
    case Kind::Store:
      return fmt::format("blob store: {}", e.store_error_->message());
    case Kind::Io:
      return fmt::format("I/O: {}", e.io_message_);
    case Kind::PathTraversal:
      return fmt::format("payload path {} escapes destination dir", quote_text(e.path_));
    case Kind::TooManyPayloadEntries:
      return fmt::format("application payload has {} entries; limit is {}", e.found_, e.limit_);
    case Kind::PayloadTooLarge:
      return fmt::format("application payload materializes to {} bytes; limit is {}", e.found_,
                         e.limit_);
  }
  // Reached only if the kind matches no case above; the message is then empty.
  return {};
}

std::string debug_unpack_error(const UnpackError& e) {
  switch (e.kind_) {
    case Kind::MissingRoot:
      return fmt::format("MissingRoot({})", debug_package_id(e.package_id_));
    case Kind::SignedRoot:
      return fmt::format("SignedRoot({})", e.root_error_->debug());
    case Kind::MissingManifest:
      return "MissingManifest";
    case Kind::MissingCollection:
      return "MissingCollection";
    case Kind::MissingPayloadBlob:
      return fmt::format("MissingPayloadBlob({}, {})", quote_text(e.digest_text_),
                         quote_text(e.path_));
    case Kind::Manifest:
      return fmt::format("Manifest({})", e.manifest_error_->debug());
    case Kind::Collection:
      return fmt::format("Collection({})", e.collection_error_->debug());
    case Kind::Store:
      return fmt::format("Store({})", e.store_error_->debug());
    case Kind::Io:
      // The I/O message is quoted with kWholeText here, while the display form shows it unquoted.
      return fmt::format("Io({})", quote_text(e.io_message_, kWholeText));
    case Kind::PathTraversal:
      return fmt::format("PathTraversal({})", quote_text(e.path_));
    case Kind::TooManyPayloadEntries:
      return fmt::format("TooManyPayloadEntries {{ found: {}, limit: {} }}", e.found_, e.limit_);
    case Kind::PayloadTooLarge:
      return fmt::format("PayloadTooLarge {{ found: {}, limit: {} }}", e.found_, e.limit_);
  }
  return {};
}

// A source exists only for kinds that wrap another error or carry a message. For Io the message
// itself is the source, so "I/O: x" has source "x".
std::optional<std::string> unpack_error_source(const UnpackError& e) {
  switch (e.kind_) {
    case Kind::SignedRoot:
      return e.root_error_->message();
    case Kind::Manifest:
      return e.manifest_error_->message();
    case Kind::Collection:
      return e.collection_error_->message();
    case Kind::Store:
      return e.store_error_->message();
    case Kind::Io:
      return e.io_message_;
    // Covers the missing-item, traversal and limit kinds, whose whole text is their own message.
    default:
      return std::nullopt;
  }
}

}  // namespace vesk
