#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "support/cli/declaration.hpp"
#include "support/cli/matches.hpp"
#include "support/cli/outcome.hpp"

namespace vesk::cli {

using ParseResult = std::expected<Matches, UsageOutcome>;

// Parses the process arguments, the program path first, against the declaration `root`.
// Arguments are raw bytes; texts are checked for UTF-8 here, paths are kept as given.
ParseResult parse(const Command& root, std::span<const std::string> args);

// The name under which the program was started, for usage lines: the file-name part of
// the first argument (invalid UTF-8 shown as U+FFFD), or the declared name when there
// is none.
std::string program_name(const Command& root, std::span<const std::string> args);

// A usage error in the parser's form: "error: " and the message, an optional tip, the
// usage of `command` invoked as `words`, and the pointer to --help.
UsageOutcome usage_error(const Command& command, std::string_view words, std::string_view message,
                         std::string_view tip = {});

}  // namespace vesk::cli
