/*
 * Runs the build subcommand. It turns the parsed options into a BuildRequest, builds the bundle,
 * and writes the build summary only when the build succeeds; otherwise it returns the build's
 * error.
 */
#include "runtime_bundle/commands/build_command.hpp"

#include "runtime_bundle/build/build_bundle.hpp"

namespace vesk {
namespace {

// An absent path stays absent instead of becoming an empty string.
std::optional<std::string> native(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return path->native();
}

BuildRequest to_request(const BundleCommand::Build& command) {
  BuildRequest request;
  request.version = command.version;
  request.out = command.out.native();
  request.from = native(command.from);
  request.arch = command.arch;
  request.identity = native(command.identity);
  // Include paths keep the order in which they were given.
  for (const auto& path : command.include) request.include.push_back(path.native());
  return request;
}

}  // namespace

std::expected<void, BundleError> run_build_command(const BundleCommand::Build& command,
                                                   const Environment& env, Writer& out) {
  auto report = build_bundle(to_request(command), env);
  if (!report) return std::unexpected(report.error());
  out.write(format_build_summary(*report));
  return {};
}

}  // namespace vesk
