/*
 * Turns a Manifest back into TOML text. Each section has a helper that builds a toml::WriteTable.
 * encode_manifest adds those tables to a root table in a fixed order, leaving out accessibility,
 * entrypoint and cli when they are unset, and then hands the root to toml::write_document. Enum
 * fields are written with their text_form spelling. Key names match the ones the readers accept,
 * including the hyphenated keys and the renamed trust keys. Only entrypoint paths are checked
 * before writing, and any failure comes back as a ManifestTomlError built through from_encode.
 */
#include "package_format/manifest/encode.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "support/core/utf8.hpp"
#include "support/toml/writer.hpp"

namespace vesk {
namespace {

using toml::WriteTable;

// Writes an enum value as the manifest spelling that text_form returns.
template <class E>
std::string text_of(E value) {
  return std::string(text_form(value));
}

// Keeps the input order and produces one string per value.
template <class E>
std::vector<std::string> texts_of(const std::vector<E>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (auto value : values) out.push_back(text_of(value));
  return out;
}

// Wraps the message as a toml::WriteError, so path failures reach callers as the same error type
// as a write_document failure.
std::unexpected<ManifestTomlError> encode_error(std::string message) {
  return std::unexpected(ManifestTomlError::from_encode(toml::WriteError{std::move(message)}));
}

// The unset optional keys name, category and runtime are left out, not written empty. The `isa`
// subtable is always added, and it is an empty table when neither architecture level is set.
WriteTable package_table(const Package& package) {
  WriteTable table;
  table.add_string("id", package.id);
  if (package.name) table.add_string("name", *package.name);
  if (package.category) table.add_string("category", *package.category);
  table.add_string("version", package.version);
  table.add_string("kind", text_of(package.kind));
  if (package.runtime) table.add_string("runtime", *package.runtime);
  WriteTable isa;
  if (package.isa.x86_64) isa.add_string("x86_64", text_of(*package.isa.x86_64));
  if (package.isa.aarch64) isa.add_string("aarch64", text_of(*package.isa.aarch64));
  table.add_table("isa", std::move(isa));
  return table;
}

WriteTable publisher_table(const Publisher& publisher) {
  WriteTable table;
  table.add_string("identity", publisher.identity);
  table.add_string("signature", publisher.signature);
  return table;
}

// Writes `claim_hex` under `claim` and `signature_hex` under `signature`, the keys
// read_trust_attestation reads. `attested_by` is written even when there are no attestations.
WriteTable trust_table(const Trust& trust) {
  std::vector<WriteTable> attestations;
  for (const auto& attestation : trust.attested_by) {
    WriteTable entry;
    entry.add_string("attestor", attestation.attestor);
    entry.add_string("claim", attestation.claim_hex);
    entry.add_string("signature", attestation.signature_hex);
    attestations.push_back(std::move(entry));
  }
  WriteTable table;
  table.add_tables("attested_by", std::move(attestations));
  return table;
}

// `required` is always written, even as an empty list, while `semantic-schema` appears only when
// it is set.
WriteTable continuity_table(const ContinuityContract& continuity) {
  WriteTable table;
  table.add_strings("required", texts_of(continuity.required));
  if (continuity.semantic_schema) {
    table.add_string("semantic-schema", text_of(*continuity.semantic_schema));
  }
  return table;
}

// Only called when atspi_acceptance is set. Its keys use underscores, unlike the hyphenated
// entrypoint keys.
WriteTable accessibility_table(const AtspiAcceptance& acceptance) {
  WriteTable inner;
  inner.add_string("root", acceptance.root);
  inner.add_strings("required", acceptance.required);
  inner.add_string("action", acceptance.action);
  inner.add_strings("after_action", acceptance.after_action);
  WriteTable table;
  table.add_table("atspi_acceptance", std::move(inner));
  return table;
}

// With a requirement spelled `optional` and version 3, this gives `optional@3`. The version is
// always appended, even when it is 1. The protocol is not written, because it is the map key, and
// normalize_services copies the key back into it on parse.
std::string service_text(const ServiceReq& service) {
  return text_of(service.requirement) + "@" + std::to_string(service.version);
}

WriteTable sandbox_table(const Sandbox& sandbox) {
  WriteTable table;
  table.add_strings("namespaces", sandbox.namespaces);
  table.add_string("seccomp", sandbox.seccomp);
  table.add_string("landlock", sandbox.landlock);
  // The fs table is left out only when both lists are empty. If either list has entries, both keys
  // are written.
  if (!sandbox.fs.read.empty() || !sandbox.fs.write.empty()) {
    table.add_table(
        "fs",
        WriteTable().add_strings("read", sandbox.fs.read).add_strings("write", sandbox.fs.write));
  }
  table.add_table("net", WriteTable()
                             .add_string("mode", text_of(sandbox.net.mode))
                             .add_strings("hosts", sandbox.net.hosts));
  // The portals and services tables are always added, possibly empty. Their keys come out in the
  // maps' sorted order.
  WriteTable portals;
  for (const auto& [name, policy] : sandbox.portals) portals.add_string(name, text_of(policy));
  table.add_table("portals", std::move(portals));
  WriteTable services;
  for (const auto& [name, service] : sandbox.services)
    services.add_string(name, service_text(service));
  table.add_table("services", std::move(services));
  return table;
}

// The first path that is not UTF-8 stops the encoding, in the order the keys are written.
std::expected<void, ManifestTomlError> check_entrypoint_paths(const Entrypoint& entrypoint) {
  // The optional paths become null pointers when unset, so a single loop checks all three in key
  // order.
  for (const auto* path : {&entrypoint.bin, entrypoint.gui_bin ? &*entrypoint.gui_bin : nullptr,
                           entrypoint.cli_bin ? &*entrypoint.cli_bin : nullptr}) {
    if (path && !is_valid_utf8(*path))
      return encode_error("path contains invalid UTF-8 characters");
  }
  for (const auto& segment : entrypoint.splash_segments) {
    if (!is_valid_utf8(segment.path)) return encode_error("splash-segment path is not UTF-8");
  }
  return {};
}

std::expected<WriteTable, ManifestTomlError> entrypoint_table(const Entrypoint& entrypoint) {
  if (auto checked = check_entrypoint_paths(entrypoint); !checked) {
    return std::unexpected(checked.error());
  }
  // Each segment becomes one string through splash_segment_text. On the read side,
  // read_splash_segment turns that string back into a segment with parse_splash_segment.
  std::vector<std::string> segments;
  for (const auto& segment : entrypoint.splash_segments) {
    segments.push_back(splash_segment_text(segment));
  }
  WriteTable table;
  table.add_string("bin", entrypoint.bin);
  table.add_string("type", text_of(entrypoint.type));
  if (entrypoint.gui_bin) table.add_string("gui-bin", *entrypoint.gui_bin);
  if (entrypoint.cli_bin) table.add_string("cli-bin", *entrypoint.cli_bin);
  table.add_strings("splash-segments", std::move(segments));
  // Always written, even when it equals the reader's default of 100.
  table.add_integer("splash-budget", entrypoint.splash_budget_ms);
  return table;
}

WriteTable providers_table(const Providers& providers) {
  WriteTable table;
  table.add_strings("mime", providers.mime);
  table.add_strings("ext", providers.ext);
  table.add_strings("schemes", providers.schemes);
  return table;
}

}  // namespace

// Sections are added in the order they appear in the output. An entrypoint path error returns
// before anything is serialized, so no partial text is ever returned.
std::expected<std::string, ManifestTomlError> encode_manifest(const Manifest& manifest) {
  WriteTable root;
  root.add_table("package", package_table(manifest.package));
  root.add_table("publisher", publisher_table(manifest.publisher));
  root.add_table("trust", trust_table(manifest.trust));
  root.add_table("continuity", continuity_table(manifest.continuity));
  if (manifest.accessibility.atspi_acceptance) {
    root.add_table("accessibility", accessibility_table(*manifest.accessibility.atspi_acceptance));
  }
  root.add_table("sandbox", sandbox_table(manifest.sandbox));
  if (manifest.entrypoint) {
    auto entrypoint = entrypoint_table(*manifest.entrypoint);
    if (!entrypoint) return std::unexpected(entrypoint.error());
    root.add_table("entrypoint", std::move(*entrypoint));
  }
  root.add_table("providers", providers_table(manifest.providers));
  if (manifest.cli)
    root.add_table("cli", WriteTable().add_strings("commands", manifest.cli->commands));
  // Serialization can still fail here, and that error is wrapped through from_encode like the path
  // errors.
  auto text = toml::write_document(root);
  if (!text) return std::unexpected(ManifestTomlError::from_encode(text.error()));
  return std::move(*text);
}

}  // namespace vesk
