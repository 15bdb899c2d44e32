/*
 * ManifestError values are built by factory functions that store a kind and, depending on the
 * kind, an offending value, a reason, a continuity facet or a package id. message() switches on
 * the kind and formats only the fields that kind's factory filled. Kinds that have no factory
 * here, such as AppWithoutEntrypoint, have fixed messages. The two sandbox.fs messages explain why
 * a package cannot declare filesystem paths and say what to do instead.
 */
#include "package_format/manifest/error.hpp"

#include <fmt/format.h>

#include <utility>

#include "support/core/quote.hpp"

namespace vesk {
namespace {

// The package id goes through shown_value, while the rejected entry goes through quote_text inside
// the brackets so that it reads as an element of the declared array.
std::string fs_write_message(const std::string& id, const std::string& entry) {
  return fmt::format(
      "package `{}` declares `sandbox.fs.write = [{}]`, and an app does not choose where it "
      "writes.\n"
      "  The launcher gives every app one directory \u2014 per room, per package \u2014 and "
      "points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_STATE_HOME and XDG_CACHE_HOME inside "
      "it. Remove the `[sandbox.fs]` block; anything the app writes under those paths already "
      "lands there.\n"
      "  Access to a path outside it is a capability the user grants at runtime, not a line in "
      "a manifest.",
      shown_value(id), quote_text(entry));
}

// Has the same argument roles as the write message: id first, then the rejected read entry.
std::string fs_read_message(const std::string& id, const std::string& entry) {
  return fmt::format(
      "package `{}` declares `sandbox.fs.read = [{}]`, and an app does not choose what it "
      "reads.\n"
      "  Every app gets the same system read profile (loader and C library, fonts, GPU loader "
      "manifests, CA bundle, timezone data). Remove the `[sandbox.fs]` block.\n"
      "  Anything the profile does not cover \u2014 a user's documents, /usr/bin, "
      "/var/workspace, a device node \u2014 is a capability the user grants at runtime, not a "
      "line in a manifest.",
      shown_value(id), quote_text(entry));
}

}  // namespace

// `text_` holds the rejected version string and `reason_` holds why it failed. message() prints
// both.
ManifestError ManifestError::version_not_semver(std::string version, std::string reason) {
  return ManifestError(Kind::VersionNotSemver, std::move(version), std::move(reason));
}

ManifestError ManifestError::runtime_ref_malformed(std::string runtime) {
  return ManifestError(Kind::RuntimeRefMalformed, std::move(runtime));
}

ManifestError ManifestError::runtime_version_invalid(std::string version, std::string reason) {
  return ManifestError(Kind::RuntimeVersionInvalid, std::move(version), std::move(reason));
}

ManifestError ManifestError::bad_provider_ext(std::string ext) {
  return ManifestError(Kind::BadProviderExt, std::move(ext));
}

ManifestError ManifestError::bad_provider_mime(std::string mime) {
  return ManifestError(Kind::BadProviderMime, std::move(mime));
}

ManifestError ManifestError::bad_provider_scheme(std::string scheme) {
  return ManifestError(Kind::BadProviderScheme, std::move(scheme));
}

// The text slot is left empty. message() uses only the reason, with `publisher.identity: ` in
// front of it.
ManifestError ManifestError::bad_publisher_identity(std::string reason) {
  return ManifestError(Kind::BadPublisherIdentity, {}, std::move(reason));
}

ManifestError ManifestError::bad_publisher_signature(std::string reason) {
  return ManifestError(Kind::BadPublisherSignature, {}, std::move(reason));
}

// The facet is kept as an enum rather than as text, and message() names it through facet_name.
ManifestError ManifestError::repeated_facet(ContinuityFacet facet) {
  ManifestError error(Kind::RepeatedFacet);
  error.facet_ = facet;
  return error;
}

ManifestError ManifestError::empty_atspi_field(std::string field) {
  return ManifestError(Kind::EmptyAtspiField, std::move(field));
}

// The entry goes in the text slot and the id in its own slot, because the message names both.
ManifestError ManifestError::fs_write_declared(std::string package_id, std::string entry) {
  ManifestError error(Kind::FsWriteDeclared, std::move(entry));
  error.package_id_ = std::move(package_id);
  return error;
}

ManifestError ManifestError::fs_read_declared(std::string package_id, std::string entry) {
  ManifestError error(Kind::FsReadDeclared, std::move(entry));
  error.package_id_ = std::move(package_id);
  return error;
}

std::string_view facet_name(ContinuityFacet facet) {
  return variant_name(facet);
}

// Each case reads only the fields its factory set: reason_ for the identity and signature kinds,
// facet_ for RepeatedFacet, and package_id_ for the fs kinds.
std::string ManifestError::message() const {
  switch (kind_) {
    case Kind::VersionNotSemver:
      return fmt::format("package.version {} is not valid semver: {}", quote_text(text_), reason_);
    case Kind::RuntimeRefMalformed:
      return fmt::format("package.runtime {} must be `<name>/<semver>`", quote_text(text_));
    case Kind::RuntimeVersionInvalid:
      return fmt::format("package.runtime version {} is not valid semver: {}", quote_text(text_),
                         reason_);
    case Kind::RuntimeDeclaresRuntime:
      return "kind=runtime must not declare a runtime dependency";
    case Kind::AppWithoutEntrypoint:
      return "kind=app requires `[entrypoint]` with `bin` set";
    case Kind::FormatProviderWithoutMime:
      return "kind=format-provider requires non-empty `providers.mime`";
    case Kind::BadProviderExt:
      return fmt::format("invalid provider file extension {}", quote_text(text_));
    case Kind::BadProviderMime:
      return fmt::format("invalid provider MIME type {}", quote_text(text_));
    case Kind::BadProviderScheme:
      return fmt::format("invalid or reserved provider URI scheme {}", quote_text(text_));
    case Kind::BadPublisherIdentity:
      return "publisher.identity: " + reason_;
    case Kind::BadPublisherSignature:
      return "publisher.signature: " + reason_;
    case Kind::RepeatedFacet:
      return fmt::format("continuity.required repeats facet {}", facet_name(facet_));
    case Kind::SemanticWithoutPresentation:
      return "continuity.required semantic state also requires presentation state";
    case Kind::SemanticWithoutSchema:
      return "continuity.required semantic state requires continuity.semantic-schema";
    case Kind::AppWithoutPresentation:
      return "kind=app requires presentation in continuity.required";
    case Kind::EmptyAtspiField:
      // `text_` is a bare field name and is not quoted, so `root` gives
      // `accessibility.atspi_acceptance.root must not be empty`.
      return fmt::format("accessibility.atspi_acceptance.{} must not be empty", text_);
    case Kind::FsWriteDeclared:
      return fs_write_message(package_id_, text_);
    case Kind::FsReadDeclared:
      return fs_read_message(package_id_, text_);
    case Kind::FormatProviderWithoutComponent:
      return "kind=format-provider requires `component.wasm` in the payload";
  }
  // Reached only if `kind_` holds a value outside the listed enumerators.
  return {};
}

}  // namespace vesk
