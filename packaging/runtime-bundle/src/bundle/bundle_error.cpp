/*
 * Turns a BundleError into the text shown to the user, choosing a message by kind from its text,
 * other and paths fields. Values taken from a bundle are passed through shown_value. Host paths
 * are made UTF-8 lossily, and operating-system text is printed as given.
 */
#include "runtime_bundle/bundle/bundle_error.hpp"

#include <fmt/format.h>

#include "support/core/error.hpp"
#include "support/core/quote.hpp"
#include "support/core/utf8.hpp"

namespace vesk {
namespace {

// Each path is quoted, so {"a","b"} gives [ followed by both quoted paths joined by ", " and then
// ]. An empty list gives "[]".
std::string bracketed_paths(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote_text(paths[i]);
  }
  out += "]";
  return out;
}

// A text from bundle.toml or a name from the bundle tree: the bundle comes from outside,
// so its control characters are escaped before they reach a terminal, and a long one is cut.
std::string shown(const std::string& text) {
  return shown_value(text);
}

}  // namespace

// The Io text is the operating system's description of errnum.
BundleError BundleError::os(int errnum) {
  return io(os_error_text(errnum));
}

std::string BundleError::message() const {
  switch (kind) {
    case Kind::Io:
      return fmt::format("i/o: {}", text);
    case Kind::NoSources:
      // paths is the list of checked sources that build_bundle attaches.
      return fmt::format("no bundle sources found \u2014 checked {}", bracketed_paths(paths));
    case Kind::ManifestNotFound:
      return fmt::format("bundle.toml not found at {}", lossy_utf8(text));
    case Kind::ManifestParse:
      return fmt::format("bundle.toml parse error: {}", text);
    case Kind::HashMismatch:
      // text holds the hash listed in bundle.toml and other the computed one; only the listed one
      // is escaped.
      return fmt::format("hash mismatch: expected {} in bundle.toml, computed {}", shown(text),
                         other);
    case Kind::MissingFromPayload:
      return fmt::format("file listed in bundle.toml is missing from the payload: {}", shown(text));
    case Kind::NotListed:
      return fmt::format("file present in payload but not listed in bundle.toml: {}", shown(text));
    case Kind::InvalidPayloadPath:
      return fmt::format("invalid payload path in bundle.toml: {}", shown(text));
    case Kind::NotRegularFile:
      return fmt::format("payload entry is not a regular file: {}", shown(text));
    case Kind::NoDataDir:
      return "home / data-dir not resolvable \u2014 set XDG_DATA_HOME or HOME";
    case Kind::BadSourceDateEpoch:
      return fmt::format("SOURCE_DATE_EPOCH must be an unsigned unix timestamp: {}", shown(text));
    case Kind::Unsigned:
      return "bundle is not signed \u2014 signature required (pass --allow-unsigned-runtime to "
             "opt out)";
    case Kind::BadSignature:
      return "bundle signature does not verify against embedded publisher";
    case Kind::PublisherMismatch:
      return fmt::format("bundle publisher {} does not match required {}", shown(text),
                         shown(other));
    case Kind::ArchMismatch:
      // Arch values are quoted with quote_text, not shortened through shown.
      return fmt::format("bundle arch {} does not match host arch {}", quote_text(text),
                         quote_text(other));
    case Kind::UnsupportedArch:
      return fmt::format("no host source table for arch {} \u2014 supported: x86_64, aarch64",
                         shown(text));
    case Kind::IdentityRead:
    case Kind::IdentityFormat:
      return fmt::format("identity file: {}", text);
    case Kind::MalformedSignatureField:
      // Both text and other are printed without escaping.
      return fmt::format("bundle signature field {} is malformed: {}", text, other);
    case Kind::IncludeMissing:
      return fmt::format("extra lib to include is missing from the host: {}", lossy_utf8(text));
    case Kind::IncludeNoFileName:
      return fmt::format("extra lib to include has no file name: {}", lossy_utf8(text));
    case Kind::ControlCharacterInPath:
      return fmt::format("bundle path holds a control character: {}", quote_text(text));
  }
  // Reached only for a kind outside the cases above, which gives an empty message.
  return {};
}

}  // namespace vesk
