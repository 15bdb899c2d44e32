/*
 * Prints the bundle path that bundle_path resolves for a version, with the system flag passed
 * through, as one line whose bytes that are not valid UTF-8 may be replaced.
 */
#include "runtime_bundle/commands/path_command.hpp"

#include "runtime_bundle/host/runtime_root.hpp"
#include "support/core/utf8.hpp"

namespace vesk {

std::expected<void, BundleError> print_bundle_path(std::string_view version, bool system,
                                                   const Environment& env, Writer& out) {
  auto path = bundle_path(version, system, env);
  if (!path) return std::unexpected(path.error());
  out.line(lossy_utf8(*path));
  return {};
}

}  // namespace vesk
