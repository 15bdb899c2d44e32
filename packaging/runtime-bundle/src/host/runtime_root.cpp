/*
 * Chooses the directory of an installed runtime bundle. resolve_runtime_root picks the per-user
 * root from the environment in a fixed order of preference. bundle_path then chooses the version's
 * directory: the system directory when asked for, otherwise an installed per-user copy, then an
 * installed system copy, and else where a per-user copy would go.
 */
#include "runtime_bundle/host/runtime_root.hpp"

#include <sys/stat.h>

#include "runtime_bundle/fs/file_system.hpp"

namespace vesk {
namespace {

// An empty value counts as unset, so an empty VESK_RUNTIME_BUNDLE_DIR falls through to the next
// source.
std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::string under_data_dir(std::string_view home) {
  return join_path(join_path(home, ".local/share"), "vesk-runtime");
}

// A version counts as installed when its directory holds anything named bundle.toml.
bool is_installed(std::string_view root, std::string_view version) {
  // stat follows links, so a dangling link does not count, while any file type, even a directory,
  // does.
  std::string manifest = join_path(join_path(root, version), "bundle.toml");
  struct stat st {};
  return ::stat(manifest.c_str(), &st) == 0;
}

}  // namespace

std::expected<std::string, BundleError> resolve_runtime_root(const Environment& env) {
  if (auto dir = non_empty(env.variable("VESK_RUNTIME_BUNDLE_DIR"))) return *dir;
  // A relative XDG_DATA_HOME is ignored.
  if (auto data = non_empty(env.variable("XDG_DATA_HOME")); data && data->starts_with('/')) {
    return join_path(*data, "vesk-runtime");
  }
  if (auto home = non_empty(env.variable("HOME"))) return under_data_dir(*home);
  if (auto home = non_empty(env.password_home())) return under_data_dir(*home);
  return std::unexpected(BundleError::with(BundleError::Kind::NoDataDir));
}

std::expected<std::string, BundleError> bundle_path(std::string_view version, bool system,
                                                    const Environment& env,
                                                    std::string_view system_dir) {
  if (system) return join_path(system_dir, version);
  if (auto root = resolve_runtime_root(env); root && is_installed(*root, version)) {
    return join_path(*root, version);
  }
  // When the user root cannot be resolved, an installed system copy is still found. NoDataDir is
  // returned only when no system copy is installed either.
  if (is_installed(system_dir, version)) return join_path(system_dir, version);
  // Nothing installed: where the per-user bundle would go, the environment read anew.
  auto root = resolve_runtime_root(env);
  if (!root) return std::unexpected(root.error());
  return join_path(*root, version);
}

}  // namespace vesk
