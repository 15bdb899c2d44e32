#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "package_format/manifest/error.hpp"
#include "package_format/manifest/manifest.hpp"

namespace vesk {

// Checks a manifest's meaning against the payload's file paths ('/'-separated, relative),
// in a fixed order, and returns the first failure.
std::expected<void, ManifestError> validate_manifest(const Manifest& manifest,
                                                     std::span<const std::string> payload_paths);

// `package.runtime`: "<name>/<version>", the version semver or calendar "YYYY.MM[.MICRO]".
std::expected<void, ManifestError> check_runtime_ref(std::string_view runtime);

// Whether a provider extension holds a byte other than an ASCII letter, digit, '+', '_' or '-'.
bool has_bad_ext_char(std::string_view ext);

// Whether a provider MIME type, or a provider URI scheme, is accepted.
bool check_mime_type(std::string_view mime);
bool check_uri_scheme(std::string_view scheme);

}  // namespace vesk
