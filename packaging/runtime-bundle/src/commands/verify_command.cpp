/*
 * Runs the verify subcommand. It copies the publisher, signature and arch requirements from the
 * command and verifies the bundle directory. A summary of the verified manifest is printed only
 * when verification succeeds.
 */
#include "runtime_bundle/commands/verify_command.hpp"

#include "runtime_bundle/verify/verify_bundle.hpp"

namespace vesk {

std::expected<void, BundleError> run_verify_command(const BundleCommand::Verify& command,
                                                    Writer& out) {
  VerifyRequirements requirements;
  requirements.require_publisher = command.require_publisher;
  requirements.require_signature = command.require_signature;
  requirements.require_arch = command.require_arch;
  auto manifest = verify_bundle(command.dir.native(), requirements);
  if (!manifest) return std::unexpected(manifest.error());
  out.write(format_verify_summary(command.dir.native(), *manifest));
  return {};
}

}  // namespace vesk
