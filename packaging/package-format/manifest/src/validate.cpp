/*
 * Checks a decoded manifest against rules its structure cannot express, returning the first broken
 * rule as a ManifestError. validate_manifest runs seven checks that look at the manifest alone, in
 * a fixed order. It then looks among the payload paths for a component, which only format
 * providers need. The extension, MIME, scheme and runtime-reference rules can also be called on
 * their own.
 */
#include "package_format/manifest/validate.hpp"

#include <algorithm>
#include <set>

#include "package_format/model/keys.hpp"
#include "support/core/semver.hpp"
#include "support/core/white_space.hpp"
#include "support/fs/path_parts.hpp"

namespace vesk {
namespace {

using Check = std::expected<void, ManifestError>;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool all_of(std::string_view text, bool (*accepted)(char)) {
  return std::all_of(text.begin(), text.end(), accepted);
}

bool is_digit_char(char c) {
  return c >= '0' && c <= '9';
}

bool is_mime_char(char c) {
  return is_ascii_alnum(c) || std::string_view("!#$&+-.^_").find(c) != std::string_view::npos;
}

bool is_scheme_char(char c) {
  return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
}

bool is_mime_part(std::string_view part) {
  // Each side of a MIME type holds 1 to 127 characters and may not be the wildcard `*`.
  return !part.empty() && part.size() <= 127 && part != "*" && all_of(part, is_mime_char);
}

// "YYYY.MM" or "YYYY.MM.MICRO": two or three runs of ASCII digits, nothing else checked.
bool is_calendar_version(std::string_view text) {
  std::size_t pieces = 0;
  while (true) {
    auto dot = text.find('.');
    auto piece = text.substr(0, dot);
    if (piece.empty() || !all_of(piece, is_digit_char)) return false;
    ++pieces;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // Month and micro values are not range checked: `2024.99` passes, while `2024` (one piece) and
  // `2024..1` (an empty piece) fail.
  return pieces == 2 || pieces == 3;
}

Check check_fs(const Manifest& m) {
  const auto& fs = m.sandbox.fs;
  // Any filesystem entry is refused. Writes are reported before reads, and only the first entry of
  // the list is named.
  if (!fs.write.empty()) {
    return std::unexpected(ManifestError::fs_write_declared(m.package.id, fs.write[0]));
  }
  if (!fs.read.empty()) {
    return std::unexpected(ManifestError::fs_read_declared(m.package.id, fs.read[0]));
  }
  return {};
}

Check check_continuity(const Manifest& m) {
  std::set<ContinuityFacet> facets;
  for (auto facet : m.continuity.required) {
    // A facet listed twice is an error rather than being merged.
    if (!facets.insert(facet).second) return std::unexpected(ManifestError::repeated_facet(facet));
  }
  bool presentation = facets.contains(ContinuityFacet::Presentation);
  bool semantic = facets.contains(ContinuityFacet::Semantic);
  // Semantic continuity needs presentation as well as a schema, and an app must ask for
  // presentation.
  if (semantic && !presentation)
    return std::unexpected(ManifestError::semantic_without_presentation());
  if (semantic && !m.continuity.semantic_schema)
    return std::unexpected(ManifestError::semantic_without_schema());
  if (m.package.kind == PackageKind::App && !presentation)
    return std::unexpected(ManifestError::app_without_presentation());
  return {};
}

bool has_blank(const std::vector<std::string>& list) {
  // An empty list counts as blank, so when acceptance is given, `required` and `after_action` must
  // each name at least one entry.
  return list.empty() ||
         std::any_of(list.begin(), list.end(), [](const auto& t) { return is_blank(t); });
}

Check check_accessibility(const Manifest& m) {
  const auto& acceptance = m.accessibility.atspi_acceptance;
  if (!acceptance) return {};
  if (is_blank(acceptance->root)) return std::unexpected(ManifestError::empty_atspi_field("root"));
  if (is_blank(acceptance->action))
    return std::unexpected(ManifestError::empty_atspi_field("action"));
  if (has_blank(acceptance->required))
    return std::unexpected(ManifestError::empty_atspi_field("required"));
  if (has_blank(acceptance->after_action))
    return std::unexpected(ManifestError::empty_atspi_field("after_action"));
  return {};
}

Check check_version_and_runtime(const Manifest& m) {
  const auto& package = m.package;
  if (auto version = parse_semver(package.version); !version) {
    return std::unexpected(
        ManifestError::version_not_semver(package.version, version.error().message()));
  }
  // The runtime reference is checked only when one is given, and a runtime package may not declare
  // a runtime of its own.
  if (!package.runtime) return {};
  if (package.kind == PackageKind::Runtime)
    return std::unexpected(ManifestError::runtime_declares_runtime());
  return check_runtime_ref(*package.runtime);
}

bool has_entry_program(const Entrypoint& entrypoint) {
  auto set = [](const std::optional<std::string>& path) { return path && !path->empty(); };
  // For type both, a non-empty gui-bin or cli-bin is enough. In every other case, including type
  // both with neither set, bin must be non-empty.
  if (entrypoint.type == EntryType::Both && (set(entrypoint.gui_bin) || set(entrypoint.cli_bin))) {
    return true;
  }
  return !entrypoint.bin.empty();
}

Check check_kind(const Manifest& m) {
  // Service, plugin and runtime kinds have no kind-specific needs.
  switch (m.package.kind) {
    case PackageKind::App:
      if (!m.entrypoint || !has_entry_program(*m.entrypoint))
        return std::unexpected(ManifestError::app_without_entrypoint());
      break;
    case PackageKind::FormatProvider:
      if (m.providers.mime.empty())
        return std::unexpected(ManifestError::format_provider_without_mime());
      break;
    case PackageKind::Service:
    case PackageKind::Plugin:
    case PackageKind::Runtime:
      break;
  }
  return {};
}

Check check_providers(const Manifest& m) {
  const auto& providers = m.providers;
  for (const auto& ext : providers.ext) {
    // An extension is 1 to 64 characters, each an ASCII letter, a digit, '+', '_' or '-'.
    if (ext.empty() || ext.size() > 64 || has_bad_ext_char(ext))
      return std::unexpected(ManifestError::bad_provider_ext(ext));
  }
  for (const auto& mime : providers.mime) {
    if (!check_mime_type(mime)) return std::unexpected(ManifestError::bad_provider_mime(mime));
  }
  for (const auto& scheme : providers.schemes) {
    if (!check_uri_scheme(scheme))
      return std::unexpected(ManifestError::bad_provider_scheme(scheme));
  }
  return {};
}

Check check_publisher(const Manifest& m) {
  const auto& publisher = m.publisher;
  // Publisher identity and signature must both decode; the error carries the decoder's own
  // message.
  if (auto key = parse_public_key(publisher.identity); !key) {
    return std::unexpected(ManifestError::bad_publisher_identity(key.error().message()));
  }
  if (auto signature = parse_signature_hex(publisher.signature); !signature) {
    return std::unexpected(ManifestError::bad_publisher_signature(signature.error().message()));
  }
  return {};
}

bool names_component(std::string_view path) {
  // Only the last path component is compared, so `lib/component.wasm` and `component.wasm` both
  // count.
  return split_at_last_slash(path).name == "component.wasm";
}

Check check_component(const Manifest& m, std::span<const std::string> payload_paths) {
  // Only format providers need a component; other kinds pass whatever the payload holds.
  if (m.package.kind != PackageKind::FormatProvider) return {};
  if (std::any_of(payload_paths.begin(), payload_paths.end(),
                  [](const auto& path) { return names_component(path); })) {
    return {};
  }
  return std::unexpected(ManifestError::format_provider_without_component());
}

}  // namespace

bool has_bad_ext_char(std::string_view ext) {
  return !all_of(ext, [](char c) { return is_ascii_alnum(c) || c == '+' || c == '_' || c == '-'; });
}

bool check_mime_type(std::string_view mime) {
  auto slash = mime.find('/');
  // Exactly one '/' is allowed, and the whole type must be shorter than 256 bytes: `text/plain`
  // passes, while `text/plain/x` and `text` fail.
  if (slash == std::string_view::npos || mime.size() >= 256) return false;
  auto type = mime.substr(0, slash);
  auto subtype = mime.substr(slash + 1);
  return subtype.find('/') == std::string_view::npos && is_mime_part(type) && is_mime_part(subtype);
}

bool check_uri_scheme(std::string_view scheme) {
  if (scheme.empty() || scheme.size() > 32) return false;
  auto first = scheme.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  if (!all_of(scheme.substr(1), is_scheme_char)) return false;
  // Besides having the right shape, a scheme may not be one of these three names.
  return scheme != "file" && scheme != "data" && scheme != "javascript";
}

std::expected<void, ManifestError> check_runtime_ref(std::string_view runtime) {
  // The split is at the first '/': `vesk-runtime/2024.10` gives the version `2024.10`, while
  // `a/b/c` leaves `b/c`, which fits neither version form.
  auto slash = runtime.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == runtime.size()) {
    return std::unexpected(ManifestError::runtime_ref_malformed(std::string(runtime)));
  }
  auto version = runtime.substr(slash + 1);
  if (is_calendar_version(version) || parse_semver(version)) return {};
  return std::unexpected(ManifestError::runtime_version_invalid(
      std::string(version), "not semver and not YYYY.MM[.MICRO] calendar form"));
}

std::expected<void, ManifestError> validate_manifest(const Manifest& manifest,
                                                     std::span<const std::string> payload_paths) {
  // In this order; the first failure is the answer and later checks do not run.
  using Step = Check (*)(const Manifest&);
  constexpr Step steps[] = {
      check_fs,   check_continuity, check_accessibility, check_version_and_runtime,
      check_kind, check_providers,  check_publisher};
  for (auto step : steps) {
    if (auto checked = step(manifest); !checked) return checked;
  }
  // The component check runs last because it alone needs the payload paths.
  return check_component(manifest, payload_paths);
}

}  // namespace vesk
