#pragma once

#include <optional>
#include <string>
#include <vector>

#include "package_format/manifest/manifest.hpp"
#include "support/toml/read.hpp"

// The readers of the manifest's tables: each takes one value of the parsed document, with
// its place, and returns its record or the reading error that ends the reading.
namespace vesk {

using toml::ReadResult;

ReadResult<Package> read_package_table(const toml::Value& value);
ReadResult<PackageKind> read_package_kind(const toml::Value& value);
ReadResult<IsaRequirements> read_isa_table(const toml::Value& value);
ReadResult<X86Level> read_x86_level(const toml::Value& value);
ReadResult<Aarch64Level> read_aarch64_level(const toml::Value& value);
// A present key always gives a present text, the empty one included.
ReadResult<std::optional<std::string>> read_optional_string(const toml::Value& value);

ReadResult<Publisher> read_publisher_table(const toml::Value& value);
ReadResult<Trust> read_trust_table(const toml::Value& value);
ReadResult<TrustAttestation> read_trust_attestation(const toml::Value& value);

ReadResult<ContinuityContract> read_continuity_table(const toml::Value& value);
ReadResult<Accessibility> read_accessibility_table(const toml::Value& value);
ReadResult<AtspiAcceptance> read_atspi_acceptance(const toml::Value& value);

ReadResult<Sandbox> read_sandbox_table(const toml::Value& value);

ReadResult<Entrypoint> read_entrypoint_table(const toml::Value& value);
ReadResult<std::vector<SplashSegment>> read_splash_segments(const toml::Value& value);
ReadResult<Providers> read_providers_table(const toml::Value& value);
ReadResult<Cli> read_cli_table(const toml::Value& value);

// The document root: the nine top-level keys, `package`, `publisher` and `sandbox` required.
ReadResult<Manifest> read_manifest_table(const toml::Value& root);

}  // namespace vesk
