#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "runtime_bundle/bundle_error.hpp"
#include "runtime_bundle/command_line.hpp"
#include "runtime_bundle/environment.hpp"
#include "support/core/error.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// Each command prints its result lines to `out` and returns its failure, which the
// dispatch reports.

// build: builds the bundle and prints its summary.
std::expected<void, BundleError> run_build_command(const BundleCommand::Build& command,
                                                   const Environment& env, Writer& out);

// verify: verifies the bundle and prints its summary.
std::expected<void, BundleError> run_verify_command(const BundleCommand::Verify& command,
                                                    Writer& out);

// path: prints the directory of the bundle of `version`.
std::expected<void, BundleError> print_bundle_path(std::string_view version, bool system,
                                                   const Environment& env, Writer& out);

// key generate: writes a fresh identity file to `path` and prints where and its public
// key. The failure is the operating-system error text.
Result<void> generate_identity(const std::filesystem::path& path, Writer& out);

// key pubkey: prints the public key of the identity file at `path` as plain hex.
std::expected<void, BundleError> print_public_key(const std::filesystem::path& path, Writer& out);

}  // namespace vesk
