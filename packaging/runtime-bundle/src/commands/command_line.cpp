/*
 * Declares the command-line interface of the bundle tool and turns parsed arguments into a
 * BundleCommand. build_cli describes the four top-level subcommands with their options and help
 * text. parse_bundle_command_line matches the arguments against that declaration and passes the
 * matches on to to_bundle_tool_cli. That function rejects a missing subcommand or a path that does
 * not end at a leaf command, then reads the typed values through a MatchReader. Any failure the
 * reader recorded is returned as a usage outcome in place of a command.
 */
#include "runtime_bundle/commands/command_line.hpp"

#include <utility>

#include <fmt/format.h>

#include "support/cli/match_reader.hpp"

namespace vesk {
namespace {

using cli::Arg;
using cli::ValueKind;

cli::Command build_command() {
  // Only version and out are required; from, arch and identity are optional, and include may be
  // given any number of times.
  return {.name = "build",
          .about =
              "Copy the minimal loader + libc set from the host into a content-addressed "
              "bundle directory",
          .args = {
              {.id = "version",
               .kind = ValueKind::Text,
               .required = true,
               .help = "Bundle version tag. Written into `bundle.toml` and used by the launcher to "
                       "match `runtime = \"vesk-runtime/<version>\"` in package manifests"},
              {.id = "out",
               .kind = ValueKind::Path,
               .required = true,
               .help = "Output directory. Created if missing"},
              {.id = "from",
               .kind = ValueKind::Path,
               .help = "Host root to resolve source paths against. Defaults to `/`"},
              {.id = "arch",
               .kind = ValueKind::Text,
               .help = "Target architecture. Defaults to the host arch (`__x86_64__`/`__aarch64__` "
                       "of the build). Explicit override lets you build a cross-arch bundle from a "
                       "fabricated rootfs (e.g. an aarch64 sysroot on an `x86_64` CI runner)"},
              {.id = "identity",
               .kind = ValueKind::Path,
               .help = "Path to an identity JSON file for signing the bundle. Format: `{ "
                       "\"secret_key_hex\": \"<64-hex>\" }`. When set, the finished `bundle.toml` "
                       "gains `publisher_hex` + `signature_hex`. Same shape as `vesk-pkg`'s "
                       "identity files"},
              {.id = "include",
               .kind = ValueKind::Path,
               .value_name = "PATH",
               .repeatable = true,
               .help = "Extra shared object to place at the top of the bundle's `lib/` "
                       "(repeatable). Use it to fold the `libstdc++.so.<version>` and the Vesk "
                       "`libhalvex.so` into the bundle so thin (`-Wl,-Bdynamic -lstdc++`) apps "
                       "resolve them via the launcher's `LD_LIBRARY_PATH=<mount>/lib`. Each is "
                       "hashed + signed like every other bundle file"},
          }};
}

cli::Command verify_command() {
  // dir is the single positional argument; the three requirement options are read as optional text
  // or a flag and passed on as they are.
  return {.name = "verify",
          .about =
              "Verify an existing bundle by recomputing hashes (and, when signed, checking the "
              "signature)",
          .args = {
              {.id = "dir",
               .kind = ValueKind::Path,
               .positional = true,
               .required = true,
               .help = "Path to the bundle root (contains `bundle.toml`)"},
              {.id = "require_publisher",
               .kind = ValueKind::Text,
               .help = "If set, refuse the bundle unless it is signed by this exact publisher "
                       "(Ed25519 public key, hex-encoded)"},
              {.id = "require_signature",
               .kind = ValueKind::Flag,
               .help = "If set, refuse an unsigned bundle"},
              {.id = "require_arch",
               .kind = ValueKind::Text,
               .help = "If set, refuse a bundle whose declared `arch` differs. Defaults to no arch "
                       "enforcement"},
          }};
}

cli::Command path_command() {
  return {.name = "path",
          .about = "Print the resolved bundle path for a given version",
          .args = {
              {.id = "version",
               .kind = ValueKind::Text,
               .required = true,
               .help = "Runtime version tag"},
              {.id = "system",
               .kind = ValueKind::Flag,
               .help = "Print the system fallback (`/usr/lib/vesk-runtime/<v>/`) even if no "
                       "bundle is installed there"},
          }};
}

cli::Command key_command() {
  // key is only a group: it has no options of its own and needs generate or pubkey after it.
  return {.name = "key",
          .about = "Signing-key utilities",
          .subcommands = {
              {.name = "generate",
               .about = "Write a fresh signing identity JSON file to `--out`",
               .args = {{.id = "out", .kind = ValueKind::Path, .required = true}}},
              {.name = "pubkey",
               .about = "Print the public key of an identity JSON file (hex)",
               .args = {{.id = "identity", .kind = ValueKind::Path, .required = true}}},
          }};
}

// Any name other than generate is read as pubkey, which holds because names_a_command has already
// refused every other name before this runs.
KeyCommand::Variant read_key_command(std::string_view name, cli::MatchReader& in) {
  if (name == "generate") return KeyCommand::Generate{.out = in.path("out")};
  return KeyCommand::Pubkey{.identity = in.path("identity")};
}

BundleCommand::Variant read_command(const std::vector<std::string>& path, cli::MatchReader& in) {
  // path is non-empty here, and a key path holds a second name, because to_bundle_tool_cli refuses
  // an empty path and a path that stops at key before calling this.
  const std::string_view name = path.front();
  if (name == "build") {
    return BundleCommand::Build{.version = in.text("version"),
                                .out = in.path("out"),
                                .from = in.optional_path("from"),
                                .arch = in.optional_text("arch"),
                                .identity = in.optional_path("identity"),
                                .include = in.paths("include")};
  }
  if (name == "verify") {
    return BundleCommand::Verify{.dir = in.path("dir"),
                                 .require_publisher = in.optional_text("require_publisher"),
                                 .require_signature = in.flag("require_signature"),
                                 .require_arch = in.optional_text("require_arch")};
  }
  if (name == "path") {
    return BundleCommand::Path{.version = in.text("version"), .system = in.flag("system")};
  }
  // Only key remains after the three checks above.
  return KeyCommand{read_key_command(path.at(1), in)};
}

// Whether `path` names a command of the declaration down to a command without
// subcommands.
bool names_a_command(const cli::Command& root, const std::vector<std::string>& path) {
  // For ["key", "generate"] the walk ends at generate, which has no subcommands, so the result is
  // true. For ["key"] it ends at key, which has two, so the result is false, as it is for any name
  // the declaration does not contain.
  const cli::Command* command = &root;
  for (const auto& name : path) {
    command = command->find_subcommand(name);
    if (command == nullptr) return false;
  }
  return command->subcommands.empty();
}

}  // namespace

cli::Command build_cli() {
  return {.name = "vesk-runtime-bundle",
          .about = "Produce and verify Vesk runtime bundles.",
          .subcommands = {build_command(), verify_command(), path_command(), key_command()}};
}

std::expected<BundleToolCli, cli::UsageOutcome> parse_bundle_command_line(
    std::span<const std::string> args) {
  // The program name used in messages is derived from the declaration and the raw arguments.
  const cli::Command declaration = build_cli();
  auto matches = cli::parse(declaration, args);
  if (!matches) return std::unexpected(std::move(matches.error()));
  return to_bundle_tool_cli(*matches, cli::program_name(declaration, args));
}

std::expected<BundleToolCli, cli::UsageOutcome> to_bundle_tool_cli(const cli::Matches& matches,
                                                                   std::string_view program) {
  // This function receives only matches, so it rebuilds the same declaration for the reader and
  // the leaf check.
  const cli::Command declaration = build_cli();
  cli::MatchReader in(matches, declaration, program);
  const auto& path = matches.command_path();
  if (path.empty()) {
    return std::unexpected(in.error("a subcommand is required but one was not provided"));
  }
  // With the path ["key"] the message reads "the subcommand 'key' wasn't recognized", with the
  // words of the path joined by spaces.
  if (!names_a_command(declaration, path)) {
    return std::unexpected(
        in.error(fmt::format("the subcommand '{}' wasn't recognized", fmt::join(path, " "))));
  }
  BundleCommand command{read_command(path, in)};
  // The reader records problems such as a missing or mistyped value instead of stopping, so they
  // are checked once the whole command has been read, and the command read so far is dropped.
  if (in.failure()) return std::unexpected(*in.failure());
  return BundleToolCli{std::move(command)};
}

}  // namespace vesk
