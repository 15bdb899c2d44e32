#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "runtime_bundle/bundle/bundle_error.hpp"
#include "runtime_bundle/bundle/bundle_manifest.hpp"
#include "runtime_bundle/host/environment.hpp"

namespace vesk {

// What the build command was given.
struct BuildRequest {
  std::string version;
  std::string out;
  std::optional<std::string> from;      // the host root; "/" when absent
  std::optional<std::string> arch;      // the host's own arch when absent
  std::optional<std::string> identity;  // signs the bundle when present
  std::vector<std::string> include;     // extra shared objects, in command-line order
};

// A finished build: where it went and the bundle.toml it wrote.
struct BuildReport {
  std::string out;
  BundleManifest manifest;
};

// Copies the host's loader and C library set, the extra objects and the loader cache into
// `out`, hashes the copies, signs when asked and writes bundle.toml. Copies made before a
// failure stay in `out`.
std::expected<BuildReport, BundleError> build_bundle(const BuildRequest& request,
                                                     const Environment& env);

// The lines printed after a successful build.
std::string format_build_summary(const BuildReport& report);

}  // namespace vesk
