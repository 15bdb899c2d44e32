/*
 * Adapts parsed bundle commands to the operations they run and writes each result through a
 * Writer. Each handler runs its operation first and writes only when it succeeds, so a failure
 * returns the operation's error with nothing printed. Build and verify print formatted summaries
 * and path prints one line. The key handlers write or read an identity file and print the public
 * key in hex.
 */
#include "runtime_bundle/bundle_commands.hpp"

#include "runtime_bundle/build_bundle.hpp"
#include "runtime_bundle/runtime_root.hpp"
#include "runtime_bundle/signing_identity.hpp"
#include "runtime_bundle/verify_bundle.hpp"
#include "support/utf8.hpp"

namespace vesk {
namespace {

// Keeps an absent optional path absent; otherwise it passes on the path's native string form.
std::optional<std::string> native(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return path->native();
}

// Copies the build options field by field, and include paths keep their order.
BuildRequest to_request(const BundleCommand::Build& command) {
  BuildRequest request;
  request.version = command.version;
  request.out = command.out.native();
  request.from = native(command.from);
  request.arch = command.arch;
  request.identity = native(command.identity);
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

std::expected<void, BundleError> run_verify_command(const BundleCommand::Verify& command,
                                                    Writer& out) {
  VerifyRequirements requirements;
  requirements.require_publisher = command.require_publisher;
  requirements.require_signature = command.require_signature;
  requirements.require_arch = command.require_arch;
  // The requirements are handed on unchanged; this handler enforces none of them itself.
  auto manifest = verify_bundle(command.dir.native(), requirements);
  if (!manifest) return std::unexpected(manifest.error());
  out.write(format_verify_summary(command.dir.native(), *manifest));
  return {};
}

std::expected<void, BundleError> print_bundle_path(std::string_view version, bool system,
                                                   const Environment& env, Writer& out) {
  auto path = bundle_path(version, system, env);
  if (!path) return std::unexpected(path.error());
  // lossy_utf8 lets a path whose bytes are not valid UTF-8 still be printed.
  out.line(lossy_utf8(*path));
  return {};
}

Result<void> generate_identity(const std::filesystem::path& path, Writer& out) {
  SigningKey key = generate_signing_key();
  // The identity is written before anything is printed, so a failed write prints nothing. Unlike
  // the other handlers, this one returns a Result rather than a BundleError.
  if (auto r = write_identity_file(path.native(), key); !r) return r;
  out.print("wrote identity to {}\n", lossy_utf8(path.native()));
  out.print("public-key: ed25519:{}\n", key.public_hex());
  return {};
}

std::expected<void, BundleError> print_public_key(const std::filesystem::path& path, Writer& out) {
  auto key = load_signing_identity(path.native());
  if (!key) return std::unexpected(key.error());
  out.line(key->public_hex());
  return {};
}

}  // namespace vesk
