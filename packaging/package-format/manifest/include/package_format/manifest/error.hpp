#pragma once

#include <string>

#include "package_format/manifest/continuity.hpp"

namespace vesk {

// Why a manifest does not pass validation. Each variant has exactly one message.
struct ManifestError {
  enum class Kind {
    VersionNotSemver,                // text: package.version; reason: the parser's message
    RuntimeRefMalformed,             // text: package.runtime
    RuntimeVersionInvalid,           // text: the version after the first slash; reason
    RuntimeDeclaresRuntime,          //
    AppWithoutEntrypoint,            //
    FormatProviderWithoutMime,       //
    BadProviderExt,                  // text: the extension
    BadProviderMime,                 // text: the MIME type
    BadProviderScheme,               // text: the scheme
    BadPublisherIdentity,            // reason: the key parser's message
    BadPublisherSignature,           // reason: the key parser's message
    RepeatedFacet,                   // facet
    SemanticWithoutPresentation,     //
    SemanticWithoutSchema,           //
    AppWithoutPresentation,          //
    EmptyAtspiField,                 // text: "root", "action", "required" or "after_action"
    FsWriteDeclared,                 // package_id; text: the first write entry
    FsReadDeclared,                  // package_id; text: the first read entry
    FormatProviderWithoutComponent,  //
  };

  Kind kind = Kind::VersionNotSemver;
  std::string text;
  std::string reason;
  std::string package_id;
  ContinuityFacet facet = ContinuityFacet::Presentation;

  static ManifestError of(Kind kind, std::string text = {}, std::string reason = {});
  static ManifestError repeated_facet(ContinuityFacet facet);
  static ManifestError fs_declared(Kind kind, std::string package_id, std::string entry);

  // One line, except the two sandbox.fs refusals, which are three lines ending with periods.
  std::string message() const;

  friend bool operator==(const ManifestError&, const ManifestError&) = default;
};

inline std::string manifest_error_text(const ManifestError& error) {
  return error.message();
}

// The name a facet is shown by in the repeated-facet message: "Presentation" or "Semantic".
std::string_view facet_name(ContinuityFacet facet);

}  // namespace vesk
