/*
 * Turns each PackError kind into a one-line message. Most kinds put the free-text detail after a
 * label naming what failed. PublisherMismatch and ThresholdNotImplemented ignore the detail and
 * return fixed text.
 */
#include "package_format/model/pack_error.hpp"

#include <fmt/format.h>

#include "support/core/quote.hpp"

namespace vesk {

std::string PackError::message() const {
  switch (kind) {
    case Kind::ManifestValidation:
      return fmt::format("manifest validation: {}", detail);
    case Kind::PayloadWalk:
      return fmt::format("payload-dir walk failed: {}", detail);
    case Kind::Io:
      return fmt::format("I/O: {}", detail);
    case Kind::BlobStore:
      return fmt::format("blob-store error: {}", detail);
    case Kind::ManifestReEncode:
      return fmt::format("manifest re-encode failed: {}", detail);
    case Kind::PublisherMismatch:
      return "publisher identity in manifest does not match signing identity";
    case Kind::ThresholdNotImplemented:
      return "true-threshold signing is not implemented at pack time; use the multi-device "
             "ceremony to produce an aggregated signature and pass it to `pack_with_signature`";
    case Kind::ThresholdInternal:
      return fmt::format("threshold-internal error: {}", detail);
    case Kind::NonUtf8Path:
      return fmt::format(
          "payload path {} is not valid UTF-8 \u2014 Vesk packages require UTF-8 path names",
          quote_text(detail));
  }
  // Reached only for a kind value outside the listed enumerators.
  return {};
}

}  // namespace vesk
