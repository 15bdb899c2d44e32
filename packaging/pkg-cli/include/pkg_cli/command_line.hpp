#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/cli/declaration.hpp"
#include "support/cli/matches.hpp"
#include "support/cli/parser.hpp"

namespace vesk {

// One subcommand of vesk-pkg with its values. Paths are taken byte for byte as given;
// texts are valid UTF-8 and otherwise unchecked (each command checks its own).
struct Command {
  struct Pack {
    std::filesystem::path manifest;
    std::filesystem::path payload;
    std::filesystem::path output;
    std::optional<std::filesystem::path> identity;
  };
  struct Sign {
    std::filesystem::path identity;
    std::filesystem::path file;
  };
  struct Verify {
    std::vector<std::string> trusted_key;  // in command-line order; empty when not given
    std::filesystem::path file;
  };
  struct Inspect {
    std::filesystem::path file;
  };
  struct Unpack {
    std::filesystem::path dest;
    std::filesystem::path file;
  };
  struct Publish {
    std::string registry;
    std::optional<std::filesystem::path> identity;
    std::optional<std::filesystem::path> registry_key;
    std::string registry_id;
    std::optional<std::string> arch;
    bool dry_run = false;
    bool serve = false;
    std::filesystem::path file;
  };
  struct Keygen {
    std::filesystem::path out;
  };
  struct Entry {
    std::string url;
    std::optional<std::filesystem::path> identity;
    std::filesystem::path file;
  };

  using Variant = std::variant<Pack, Sign, Verify, Inspect, Unpack, Publish, Keygen, Entry>;
  Variant value;
};

// The parsed command line of vesk-pkg: exactly one command.
struct PackageToolCli {
  Command command;
};

// The declaration of the vesk-pkg command line: name, version, description and the
// eight subcommands with their arguments, in help order.
cli::Command build_command();

// Parses the process arguments (program path first) into the command to run, or gives
// what to print instead: help, version or a usage error, each with its stream and
// exit status.
std::expected<PackageToolCli, cli::UsageOutcome> parse_command_line(
    std::span<const std::string> args);

// The parsed values as a command. A value the declaration should have guaranteed but
// that is missing is a usage error against the top-level usage, with `program` as the
// program name.
std::expected<PackageToolCli, cli::UsageOutcome> to_package_tool_cli(const cli::Matches& matches,
                                                                     std::string_view program);

}  // namespace vesk
