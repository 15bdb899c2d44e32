#pragma once

#include <optional>

#include "package_format/manifest/accessibility.hpp"
#include "package_format/manifest/cli.hpp"
#include "package_format/manifest/continuity.hpp"
#include "package_format/manifest/entrypoint.hpp"
#include "package_format/manifest/package.hpp"
#include "package_format/manifest/providers.hpp"
#include "package_format/manifest/publisher.hpp"
#include "package_format/manifest/sandbox.hpp"

namespace vesk {

// The parsed `manifest.toml`. A plain value owning all its texts, lists and maps.
struct Manifest {
  Package package;
  Publisher publisher;
  Trust trust;
  ContinuityContract continuity;
  Accessibility accessibility;
  Sandbox sandbox;
  std::optional<Entrypoint> entrypoint;
  Providers providers;
  std::optional<Cli> cli;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// An independent copy, equal in every field.
Manifest clone_manifest(const Manifest& manifest);

}  // namespace vesk
