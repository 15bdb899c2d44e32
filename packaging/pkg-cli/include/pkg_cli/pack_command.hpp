#pragma once

#include "pkg_cli/command_line.hpp"
#include "support/core/error.hpp"
#include "support/core/writer.hpp"

namespace vesk {

// Packs the payload directory and manifest into a signed package at `output`, signing
// with the identity file given or a fresh key, and reports "packed {} ({} blobs)".
Result<void> run_pack(const Command::Pack& args, Writer& out, Writer& err);

}  // namespace vesk
