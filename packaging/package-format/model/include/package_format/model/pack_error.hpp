#pragma once

#include <string>

namespace vesk {

// Why a package could not be packed or signed.
struct PackError {
  enum class Kind {
    ManifestValidation,
    PayloadWalk,
    Io,
    BlobStore,
    ManifestReEncode,
    PublisherMismatch,
    ThresholdNotImplemented,
    ThresholdInternal,
    NonUtf8Path,
  };
  Kind kind = Kind::Io;
  // The inner error's message; for ThresholdInternal its text; for NonUtf8Path the
  // payload-relative path's raw bytes.
  std::string detail;

  std::string message() const;

  friend bool operator==(const PackError&, const PackError&) = default;
};

}  // namespace vesk
