#pragma once

#include <expected>
#include <filesystem>

#include "runtime_bundle/bundle/bundle_error.hpp"
#include "support/core/error.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// The `key` commands print their result lines to `out` and return their failure, which
// the dispatch reports.

// key generate: writes a fresh identity file to `path` and prints where and its public
// key. The failure is the operating-system error text.
Result<void> generate_identity(const std::filesystem::path& path, Writer& out);

// key pubkey: prints the public key of the identity file at `path` as plain hex.
std::expected<void, BundleError> print_public_key(const std::filesystem::path& path, Writer& out);

}  // namespace vesk
