#pragma once

#include <optional>

#include "package_format/accessibility.hpp"
#include "package_format/cli.hpp"
#include "package_format/continuity.hpp"
#include "package_format/entrypoint.hpp"
#include "package_format/package.hpp"
#include "package_format/providers.hpp"
#include "package_format/publisher.hpp"
#include "package_format/sandbox.hpp"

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
