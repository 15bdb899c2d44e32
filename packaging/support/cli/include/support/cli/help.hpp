#pragma once

#include <string>
#include <string_view>

#include "support/cli/declaration.hpp"

namespace vesk::cli {

// -h asks for the short help, --help and the help subcommand for the long one; they
// differ only for a command with a long description.
enum class HelpLength { Short, Long };

// The usage of `command`, after "Usage: ". `words` is how the command is invoked:
// the program name followed by the subcommand names, e.g. "vesk-pkg pack".
// Options that may be left out are summed up as "[OPTIONS]"; required options follow
// in declaration order, then the positional arguments.
std::string usage(const Command& command, std::string_view words);

// The generated help of `command`: its description, the usage line, then the sections
// "Commands:", "Arguments:" and "Options:" that apply. Ends with a line feed.
std::string help_text(const Command& command, std::string_view words, HelpLength length);

// The declaration of the `help` subcommand that every command with subcommands has.
Command help_subcommand();

}  // namespace vesk::cli
