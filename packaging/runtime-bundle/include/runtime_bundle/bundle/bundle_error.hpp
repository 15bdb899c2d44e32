#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vesk {

// Every failure of a bundle operation. A plain value: no cause chain, one message per
// kind; the fields a kind does not use stay empty.
struct BundleError {
  enum class Kind {
    Io,
    NoSources,
    ManifestNotFound,
    ManifestParse,
    HashMismatch,
    MissingFromPayload,
    NotListed,
    InvalidPayloadPath,
    NotRegularFile,
    NoDataDir,
    BadSourceDateEpoch,
    Unsigned,
    BadSignature,
    PublisherMismatch,
    ArchMismatch,
    UnsupportedArch,
    IdentityRead,
    IdentityFormat,
    MalformedSignatureField,
    IncludeMissing,
    IncludeNoFileName,
    // A bundle path that holds a control character: the root hash listing separates
    // paths and hashes with tab and line feed, so such a path could make two different
    // file lists hash alike.
    ControlCharacterInPath,
  };

  Kind kind = Kind::Io;
  // The main text of the kind: the I/O error text, a path, a parse report, the
  // expected hash, the bundle's publisher or arch, the field name, ... Paths taken from
  // the command line keep their bytes and are shown with U+FFFD for invalid UTF-8.
  std::string text;
  // The second text where a message has two: the computed hash, the required
  // publisher or arch, the reason of a malformed field.
  std::string other;
  // NoSources: the host paths that were looked for, in table order.
  std::vector<std::string> paths;

  std::string message() const;

  friend bool operator==(const BundleError&, const BundleError&) = default;

  static BundleError io(std::string detail) { return {Kind::Io, std::move(detail), {}, {}}; }
  // An I/O error reported by the operating system.
  static BundleError os(int errnum);
  static BundleError with(Kind kind, std::string text = {}, std::string other = {}) {
    return {kind, std::move(text), std::move(other), {}};
  }
};

}  // namespace vesk
