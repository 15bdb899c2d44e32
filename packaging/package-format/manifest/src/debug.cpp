/*
 * Builds a readable debug text for each manifest struct, in the form `Type { field: value, ... }`.
 * The `form` overloads turn each field type into text: strings through quote_text, numbers and
 * enum names bare, optionals as `Some(...)` or `None`, lists as `[...]` and string-keyed maps as
 * `{key: value}`. Each public `debug_form` passes its fields, already formed, to `record`, which
 * joins them. A field whose type has its own `debug_form` goes back through the constrained `form`
 * overload, so formatting a Manifest expands every nested record down to its leaves.
 */
#include "package_format/manifest/debug.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/quote.hpp"

namespace vesk {
namespace {

std::string form(const std::string& text) {
  return quote_text(text);
}
// Plain decimal, with no quoting, so numbers can be told apart from quoted text fields.
std::string form(std::uint32_t number) {
  return std::to_string(number);
}

// The `is_enum_v` constraint keeps this overload away from structs and strings, which have their
// own overloads. The enum's variant name is written without quotes.
template <class E>
requires std::is_enum_v<E> std::string form(E value) {
  return std::string(variant_name(value));
}

// Used for byte ranges: the pair {10, 20} comes out as `(10, 20)`.
std::string form(const std::pair<std::uint64_t, std::uint64_t>& range) {
  return fmt::format("({}, {})", range.first, range.second);
}

// Only viable when a `debug_form` overload exists for T, so nested records such as Package inside
// Manifest reuse their own formatter instead of needing a case here.
template <class T>
std::string form(const T& record) requires requires {
  debug_form(record);
}
{ return debug_form(record); }

// The inner value goes through its own `form`, so an optional list of records nests fully inside
// `Some(...)`.
template <class T>
std::string form(const std::optional<T>& value) {
  return value ? "Some(" + form(*value) + ")" : "None";
}

// Elements keep their vector order and are separated by ", ": the list {1, 2} gives `[1, 2]`, and
// an empty vector gives `[]`.
template <class T>
std::string form(const std::vector<T>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += form(list[i]);
  }
  return out + "]";
}

// std::map visits keys in sorted order, so the same map always prints the same way whatever order
// its keys were read in. Keys are quoted like any other text field, and an empty map gives `{}`.
template <class V>
std::string form(const std::map<std::string, V>& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ", ";
    first = false;
    out += form(key) + ": " + form(value);
  }
  return out + "}";
}

// `name` is a view, so it must outlive the Field; every call here passes a string literal.
struct Field {
  std::string_view name;
  std::string value;
};

// Fields appear in the order they are listed at the call site: `record("Cli", {{"commands",
// "[]"}})` gives `Cli { commands: [] }`.
std::string record(std::string_view type, std::initializer_list<Field> fields) {
  std::string out(type);
  out += " { ";
  bool first = true;
  for (const auto& field : fields) {
    if (!first) out += ", ";
    first = false;
    out += field.name;
    out += ": ";
    out += field.value;
  }
  return out + " }";
}

}  // namespace

// Each architecture level is optional, so an unset one prints as None.
std::string debug_form(const IsaRequirements& isa) {
  return record("IsaRequirements", {{"x86_64", form(isa.x86_64)}, {"aarch64", form(isa.aarch64)}});
}

std::string debug_form(const Package& package) {
  return record("Package", {{"id", form(package.id)},
                            {"name", form(package.name)},
                            {"category", form(package.category)},
                            {"version", form(package.version)},
                            {"kind", form(package.kind)},
                            {"runtime", form(package.runtime)},
                            {"isa", form(package.isa)}});
}

std::string debug_form(const Publisher& publisher) {
  return record("Publisher",
                {{"identity", form(publisher.identity)}, {"signature", form(publisher.signature)}});
}

std::string debug_form(const TrustAttestation& attestation) {
  return record("TrustAttestation", {{"attestor", form(attestation.attestor)},
                                     {"claim_hex", form(attestation.claim_hex)},
                                     {"signature_hex", form(attestation.signature_hex)}});
}

std::string debug_form(const Trust& trust) {
  return record("Trust", {{"attested_by", form(trust.attested_by)}});
}

std::string debug_form(const ContinuityContract& continuity) {
  return record("ContinuityContract", {{"required", form(continuity.required)},
                                       {"semantic_schema", form(continuity.semantic_schema)}});
}

std::string debug_form(const AtspiAcceptance& acceptance) {
  return record("AtspiAcceptance", {{"root", form(acceptance.root)},
                                    {"required", form(acceptance.required)},
                                    {"action", form(acceptance.action)},
                                    {"after_action", form(acceptance.after_action)}});
}

std::string debug_form(const Accessibility& accessibility) {
  return record("Accessibility", {{"atspi_acceptance", form(accessibility.atspi_acceptance)}});
}

std::string debug_form(const SandboxFs& fs) {
  return record("SandboxFs", {{"read", form(fs.read)}, {"write", form(fs.write)}});
}

std::string debug_form(const SandboxNet& net) {
  return record("SandboxNet", {{"mode", form(net.mode)}, {"hosts", form(net.hosts)}});
}

std::string debug_form(const ServiceReq& service) {
  return record("ServiceReq", {{"protocol", form(service.protocol)},
                               {"requirement", form(service.requirement)},
                               {"version", form(service.version)}});
}

std::string debug_form(const Sandbox& sandbox) {
  return record("Sandbox", {{"namespaces", form(sandbox.namespaces)},
                            {"seccomp", form(sandbox.seccomp)},
                            {"landlock", form(sandbox.landlock)},
                            {"fs", form(sandbox.fs)},
                            {"net", form(sandbox.net)},
                            {"portals", form(sandbox.portals)},
                            {"services", form(sandbox.services)}});
}

// `byte_range` goes through the pair overload and prints as `(start, end)`.
std::string debug_form(const SplashSegment& segment) {
  return record("SplashSegment",
                {{"path", form(segment.path)}, {"byte_range", form(segment.byte_range)}});
}

std::string debug_form(const Entrypoint& entrypoint) {
  return record("Entrypoint", {{"bin", form(entrypoint.bin)},
                               {"type", form(entrypoint.type)},
                               {"gui_bin", form(entrypoint.gui_bin)},
                               {"cli_bin", form(entrypoint.cli_bin)},
                               {"splash_segments", form(entrypoint.splash_segments)},
                               {"splash_budget_ms", form(entrypoint.splash_budget_ms)}});
}

std::string debug_form(const Providers& providers) {
  return record("Providers", {{"mime", form(providers.mime)},
                              {"ext", form(providers.ext)},
                              {"schemes", form(providers.schemes)}});
}

std::string debug_form(const Cli& cli) {
  return record("Cli", {{"commands", form(cli.commands)}});
}

// This field order fixes the order of the top-level sections in the output. Optional sections such
// as entrypoint and cli print as None when absent instead of being left out.
std::string debug_form(const Manifest& manifest) {
  return record("Manifest", {{"package", form(manifest.package)},
                             {"publisher", form(manifest.publisher)},
                             {"trust", form(manifest.trust)},
                             {"continuity", form(manifest.continuity)},
                             {"accessibility", form(manifest.accessibility)},
                             {"sandbox", form(manifest.sandbox)},
                             {"entrypoint", form(manifest.entrypoint)},
                             {"providers", form(manifest.providers)},
                             {"cli", form(manifest.cli)}});
}

}  // namespace vesk
