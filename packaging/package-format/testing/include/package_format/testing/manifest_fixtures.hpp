/*
 * Builds manifests in memory at three levels of detail. The minimal one sets only the fields every
 * manifest needs. The full one fills every optional record and list. The awkward one starts from
 * the minimal one and puts in texts and keys that stress a TOML writer's quoting and escaping.
 * Each call returns a fresh value, so a test may change its copy freely.
 */
#pragma once

#include <string>

#include "package_format/manifest/manifest.hpp"

// Manifests built in memory, shared by the tests of encoding, validation and reading.
namespace vesk::fixtures {

inline const std::string kIdentity =
    "ed25519:00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// 128 hex digits decode to the 64 bytes that `parse_signature_hex` requires.
inline const std::string kSignature(128, 'a');

// A service with nothing optional set: every key that is only sometimes written is absent.
inline Manifest minimal_manifest() {
  // Only the id, version, kind and publisher identity are set. Everything else keeps its default.
  Manifest m;
  m.package.id = "org.example.min";
  m.package.version = "1.0.0";
  m.package.kind = PackageKind::Service;
  m.publisher.identity = kIdentity;
  return m;
}

// An app with every optional record and list filled; it passes validation.
inline Manifest full_manifest() {
  Manifest m;
  m.package = Package{"org.example.full",
                      "Full Example",
                      "utility",
                      "2.1.0-rc.1+build.7",
                      PackageKind::App,
                      "vesk-runtime/2024.10",
                      IsaRequirements{X86Level::V3, Aarch64Level::Armv8_2A}};
  m.publisher = Publisher{kIdentity, kSignature};
  // The second attestation has an empty last text, so both the empty and the non-empty case get
  // encoded.
  m.trust.attested_by = {
      TrustAttestation{"audit.example", "c0ffee", "beef"},
      TrustAttestation{"second.example", "00", ""},
  };
  m.continuity = ContinuityContract{{ContinuityFacet::Presentation, ContinuityFacet::Semantic},
                                    SemanticSchema::MediaPositionV1};
  m.accessibility.atspi_acceptance =
      AtspiAcceptance{"main-window", {"button:Play", "slider:Volume"}, "press Play", {"playing"}};
  m.sandbox.namespaces = {"user", "pid"};
  m.sandbox.seccomp = "default";
  m.sandbox.landlock = "strict";
  m.sandbox.net = SandboxNet{NetMode::Allowlist, {"api.example.com", "cdn.example.com"}};
  m.sandbox.portals = {{"org.freedesktop.portal.FileChooser", PortalPolicy::ViaHost},
                       {"camera", PortalPolicy::Deny}};
  m.sandbox.services = {{"audio", ServiceReq{"audio", ServiceRequirement::Required, 2}},
                        {"notify", ServiceReq{"notify", ServiceRequirement::Optional, 1}}};
  // One splash segment carries a pair and the other carries `std::nullopt`, which covers both
  // forms of that optional field.
  m.entrypoint = Entrypoint{"bin/full",
                            EntryType::Both,
                            "bin/full-gui",
                            "bin/full-cli",
                            {SplashSegment{"splash/a.png", std::pair{4096u, 8192u}},
                             SplashSegment{"splash/b.png", std::nullopt}},
                            250};
  m.providers =
      Providers{{"text/plain", "application/vnd.example+json"}, {"txt", "md"}, {"web+full"}};
  m.cli = Cli{{"run", "serve"}};
  return m;
}

// Texts that a TOML writer must quote or escape to read them back unchanged.
inline Manifest awkward_manifest() {
  Manifest m = minimal_manifest();
  // Both a double quote and a backslash appear, and each must be escaped inside a TOML basic
  // string.
  m.package.id = "quote\" back\\slash";
  using namespace std::string_literals;
  // The `s` suffix keeps the embedded NUL. A plain `const char*` literal would stop at `\0` and
  // drop the rest of the text.
  m.package.name = "nul\0 tab\t nl\n cr\r bs\b ff\f esc\x1b del\x7f"s;
  // An empty category checks that an empty value survives being written and read back.
  m.package.category = "";
  m.package.version = "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\xA6";  // café — 📦
  // Single quotes, a run of three double quotes and a run of three single quotes all appear
  // together. No TOML literal-string form can hold this text unescaped.
  m.sandbox.seccomp = "'single' \"\"\" '''";
  // Of these keys, only "bare-Key_09" uses nothing but TOML bare-key characters. The empty key,
  // the dotted key, the key with a space and the non-ASCII key must all be quoted. The dotted key
  // must stay one key rather than become a nested table.
  m.sandbox.portals = {{"", PortalPolicy::Deny},
                       {"a.b", PortalPolicy::ViaHost},
                       {"bare-Key_09", PortalPolicy::Deny},
                       {"with space", PortalPolicy::ViaHost},
                       {"\xC3\xBC", PortalPolicy::Deny}};
  // The two counts are 0 and 4294967295, the ends of the unsigned 32-bit range. Both map keys also
  // need escaping.
  m.sandbox.services = {{"q\"uote", ServiceReq{"q\"uote", ServiceRequirement::Optional, 0}},
                        {"tab\t", ServiceReq{"tab\t", ServiceRequirement::Required, 4294967295u}}};
  return m;
}

}  // namespace vesk::fixtures
