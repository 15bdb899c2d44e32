#pragma once

#include <string>
#include <utility>

#include "package_format/manifest/continuity.hpp"

namespace vesk {

// Why a manifest does not pass validation. Each variant has exactly one message, and is
// made by its own constructor with the values that message shows and nothing else.
class ManifestError {
 public:
  enum class Kind {
    VersionNotSemver,
    RuntimeRefMalformed,
    RuntimeVersionInvalid,
    RuntimeDeclaresRuntime,
    AppWithoutEntrypoint,
    FormatProviderWithoutMime,
    BadProviderExt,
    BadProviderMime,
    BadProviderScheme,
    BadPublisherIdentity,
    BadPublisherSignature,
    RepeatedFacet,
    SemanticWithoutPresentation,
    SemanticWithoutSchema,
    AppWithoutPresentation,
    EmptyAtspiField,
    FsWriteDeclared,
    FsReadDeclared,
    FormatProviderWithoutComponent,
  };

  // `reason`: the parser's message.
  static ManifestError version_not_semver(std::string version, std::string reason);
  static ManifestError runtime_ref_malformed(std::string runtime);
  // `version`: the text after the first slash.
  static ManifestError runtime_version_invalid(std::string version, std::string reason);
  static ManifestError runtime_declares_runtime() {
    return ManifestError(Kind::RuntimeDeclaresRuntime);
  }
  static ManifestError app_without_entrypoint() {
    return ManifestError(Kind::AppWithoutEntrypoint);
  }
  static ManifestError format_provider_without_mime() {
    return ManifestError(Kind::FormatProviderWithoutMime);
  }
  static ManifestError bad_provider_ext(std::string ext);
  static ManifestError bad_provider_mime(std::string mime);
  static ManifestError bad_provider_scheme(std::string scheme);
  // `reason`: the key parser's message.
  static ManifestError bad_publisher_identity(std::string reason);
  static ManifestError bad_publisher_signature(std::string reason);
  static ManifestError repeated_facet(ContinuityFacet facet);
  static ManifestError semantic_without_presentation() {
    return ManifestError(Kind::SemanticWithoutPresentation);
  }
  static ManifestError semantic_without_schema() {
    return ManifestError(Kind::SemanticWithoutSchema);
  }
  static ManifestError app_without_presentation() {
    return ManifestError(Kind::AppWithoutPresentation);
  }
  // `field`: "root", "action", "required" or "after_action".
  static ManifestError empty_atspi_field(std::string field);
  // `entry`: the first entry of the list.
  static ManifestError fs_write_declared(std::string package_id, std::string entry);
  static ManifestError fs_read_declared(std::string package_id, std::string entry);
  static ManifestError format_provider_without_component() {
    return ManifestError(Kind::FormatProviderWithoutComponent);
  }

  Kind kind() const { return kind_; }
  // The text the message quotes: the version, runtime, extension, MIME type, scheme,
  // accessibility field or sandbox.fs entry.
  const std::string& text() const { return text_; }

  // One line, except the two sandbox.fs refusals, which are three lines ending with periods.
  std::string message() const;

  friend bool operator==(const ManifestError&, const ManifestError&) = default;

 private:
  explicit ManifestError(Kind kind, std::string text = {}, std::string reason = {})
      : kind_(kind), text_(std::move(text)), reason_(std::move(reason)) {}

  Kind kind_;
  std::string text_;
  std::string reason_;
  std::string package_id_;                                 // FsWriteDeclared, FsReadDeclared
  ContinuityFacet facet_ = ContinuityFacet::Presentation;  // RepeatedFacet
};

inline std::string manifest_error_text(const ManifestError& error) {
  return error.message();
}

// The name a facet is shown by in the repeated-facet message: "Presentation" or "Semantic".
std::string_view facet_name(ContinuityFacet facet);

}  // namespace vesk
