#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "support/cli/declaration.hpp"
#include "support/cli/matches.hpp"
#include "support/cli/parser.hpp"

namespace vesk {

// The subcommands of `vesk-runtime-bundle key`.
struct KeyCommand {
  struct Generate {
    std::filesystem::path out;
  };
  struct Pubkey {
    std::filesystem::path identity;
  };

  using Variant = std::variant<Generate, Pubkey>;
  Variant value;
};

// One command of vesk-runtime-bundle with its values. Paths are the bytes given (never
// empty); texts are valid UTF-8 and otherwise unchecked.
struct BundleCommand {
  struct Build {
    std::string version;
    std::filesystem::path out;
    std::optional<std::filesystem::path> from;
    std::optional<std::string> arch;
    std::optional<std::filesystem::path> identity;
    std::vector<std::filesystem::path> include;  // in command-line order
  };
  struct Verify {
    std::filesystem::path dir;
    std::optional<std::string> require_publisher;
    bool require_signature = false;
    std::optional<std::string> require_arch;
  };
  struct Path {
    std::string version;
    bool system = false;
  };
  using Key = KeyCommand;

  using Variant = std::variant<Build, Verify, Path, Key>;
  Variant value;
};

// The parsed command line of vesk-runtime-bundle: exactly one command.
struct BundleToolCli {
  BundleCommand command;
};

// The declaration of the vesk-runtime-bundle command line, commands in help order.
cli::Command build_cli();

// Parses the process arguments (program path first) into the command to run, or gives
// what to print instead: help or a usage error, with its stream and exit status.
std::expected<BundleToolCli, cli::UsageOutcome> parse_bundle_command_line(
    std::span<const std::string> args);

// The parsed values as a command (a value the declaration should have guaranteed but
// that is missing is a usage error against the top-level usage).
std::expected<BundleToolCli, cli::UsageOutcome> to_bundle_tool_cli(const cli::Matches& matches,
                                                                   std::string_view program);

}  // namespace vesk
