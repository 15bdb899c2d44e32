/*
 * Declares the vesk-pkg command tree, a root with eight subcommands and their arguments, and turns
 * parsed arguments into a typed Command. The generic parser matches argv against the declaration
 * built by build_command. to_package_tool_cli then rebuilds the same declaration and reads the
 * matched subcommand's values through a MatchReader. The reader collects the first problem instead
 * of stopping, so a whole Command is built before its failure is checked. Every argument id that
 * read_command asks for must match an id declared for that subcommand, or the reader records a
 * failure.
 */
#include "pkg_cli/command_line.hpp"

#include <utility>

#include <fmt/format.h>

#include "support/cli/match_reader.hpp"

namespace vesk {
namespace {

using cli::Arg;
using cli::ValueKind;

// Used for both the short and the long description. It has no final period because the long text
// appends ".\n\n" itself.
constexpr std::string_view kPublishSummary =
    "Publish a signed .zpak to a registry: sign an index entry, upload the blob to the "
    "registry's blob store, and emit the entry to the target registry";

// The positional, required path "file". Every subcommand except pack and keygen ends with it, and
// read_command reads it back as in.path("file").
Arg file_arg(std::string help = {}) {
  return {.id = "file",
          .kind = ValueKind::Path,
          .positional = true,
          .required = true,
          .help = std::move(help)};
}

// Every argument is a named path, and only identity may be left out, so it is read with
// optional_path. Only output also has a short form, -o.
cli::Command pack_command() {
  return {.name = "pack",
          .about =
              "Pack a payload directory + manifest into a .zpak, signing with a fresh identity "
              "unless --identity is passed",
          .args = {
              {.id = "manifest",
               .kind = ValueKind::Path,
               .required = true,
               .help = "Path to the manifest (TOML)"},
              {.id = "payload",
               .kind = ValueKind::Path,
               .required = true,
               .help = "Path to the payload directory"},
              {.id = "output",
               .kind = ValueKind::Path,
               .short_name = 'o',
               .required = true,
               .help = "Output .zpak path"},
              {.id = "identity",
               .kind = ValueKind::Path,
               .help = "Optional identity JSON; if absent, a fresh keypair is generated and its "
                       "public key replaces `publisher.identity` in the embedded manifest copy"},
          }};
}

// Both arguments are required, so read_command reads them with path() and never optional_path().
cli::Command sign_command() {
  return {.name = "sign",
          .about =
              "Re-sign an existing .zpak with the given identity, writing the result back "
              "into the same file",
          .args = {
              {.id = "identity", .kind = ValueKind::Path, .required = true},
              file_arg("Path to the .zpak"),
          }};
}

// trusted_key is repeatable text, and read_command gathers it into a list with texts(). Nothing
// here checks that each value is hex or 32 bytes long.
cli::Command verify_command() {
  return {
      .name = "verify",
      .about =
          "Verify a .zpak \u2014 checks every cryptographic invariant and reports the first "
          "one that breaks. By default the embedded publisher identity is trusted (so a "
          "self-signed package succeeds); pass --trusted-key to override",
      .args = {
          {.id = "trusted_key",
           .kind = ValueKind::Text,
           .repeatable = true,
           .help = "Hex-encoded trusted Ed25519 public key (32 bytes), repeatable; if empty the "
                   "embedded publisher key is auto-trusted"},
          file_arg(),
      }};
}

// Takes no argument except the positional file.
cli::Command inspect_command() {
  return {.name = "inspect",
          .about = "Print the manifest + payload tree of a .zpak",
          .args = {file_arg()}};
}

// dest is a named path and file is positional, so the package comes last on the command line.
cli::Command unpack_command() {
  return {.name = "unpack",
          .about = "Extract the payload + a copy of the manifest into `dest`",
          .args = {
              {.id = "dest", .kind = ValueKind::Path, .required = true},
              file_arg(),
          }};
}

// registry_id has the default "local", so in.text("registry_id") gets a value even when the flag
// is absent. The help says identity is needed unless dry_run is given, but nothing here enforces
// that. dry_run and serve are flags that read_command reads as booleans.
cli::Command publish_command() {
  return {.name = "publish",
          .about = std::string(kPublishSummary),
          .long_about = fmt::format(
              "{}.\n\n`--registry` is `file://`/local (self-hosted) or `https://`. `--dry-run` "
              "prints the signed entry + content hash without uploading.",
              kPublishSummary),
          .args = {
              {.id = "registry",
               .kind = ValueKind::Text,
               .required = true,
               .help = "Target registry: a local dir / `file://\u2026` (self-hosted) or an "
                       "`https://\u2026` endpoint"},
              {.id = "identity",
               .kind = ValueKind::Path,
               .help = "Publisher identity JSON; required unless --dry-run, and must be the key "
                       "that signed the package"},
              {.id = "registry_key",
               .kind = ValueKind::Path,
               .help = "Registry operator identity signing the served index (file:// only); "
                       "defaults to --identity for single-operator hosting"},
              {.id = "registry_id",
               .kind = ValueKind::Text,
               .default_value = "local",
               .help = "`registry_id` stamped into a freshly-created index"},
              {.id = "arch",
               .kind = ValueKind::Text,
               .help = "Target arch when the manifest declares more than one (`x86_64` | aarch64); "
                       "inferred otherwise"},
              {.id = "dry_run",
               .kind = ValueKind::Flag,
               .help = "Build + sign the entry and print it (with content hash); upload nothing"},
              {.id = "serve",
               .kind = ValueKind::Flag,
               .help = "After publishing to a file:// registry, keep serving the uploaded blobs so "
                       "index tickets resolve (blocks until Ctrl-C)"},
              file_arg("The .zpak to publish"),
          }};
}

// The only subcommand without a positional argument. Its out is a required named path.
cli::Command keygen_command() {
  return {.name = "keygen",
          .about =
              "Generate a publisher identity, written as the JSON --identity accepts "
              "elsewhere; refuses to overwrite",
          .args = {{.id = "out",
                    .kind = ValueKind::Path,
                    .required = true,
                    .help = "Where to write the identity JSON"}}};
}

// url is required text taken as given. identity is optional, and read_command reads it with
// optional_path.
cli::Command entry_command() {
  return {
      .name = "entry",
      .about =
          "Print a signed registry entry for a .zpak \u2014 the JSON shape a registry's "
          "`/entries` serves. For a static-directory self-hosted registry, collect printed "
          "entries into an `entries` file and serve the directory over HTTP",
      .args = {
          {.id = "url",
           .kind = ValueKind::Text,
           .required = true,
           .help = "Public URL the .zpak will be downloadable from"},
          {.id = "identity",
           .kind = ValueKind::Path,
           .help = "Publisher identity JSON that signs the entry; a fresh key is generated when "
                   "absent (fine locally \u2014 `vesk-install` re-verifies the package's own "
                   "signature)"},
          file_arg("The .zpak to describe"),
      }};
}

// Takes the root by value, replaces any subcommands it had, and returns it with all eight in this
// listed order.
cli::Command add_subcommands(cli::Command command) {
  command.subcommands = {pack_command(),   sign_command(),    verify_command(), inspect_command(),
                         unpack_command(), publish_command(), keygen_command(), entry_command()};
  return command;
}

// Chooses the subcommand by name. The last branch builds an Entry for any name not matched above.
// That name is always "entry", because to_package_tool_cli has already rejected every name that is
// not declared. Reader failures are only recorded here, and the caller checks them.
Command::Variant read_command(std::string_view name, cli::MatchReader& in) {
  if (name == "pack") {
    return Command::Pack{.manifest = in.path("manifest"),
                         .payload = in.path("payload"),
                         .output = in.path("output"),
                         .identity = in.optional_path("identity")};
  }
  if (name == "sign")
    return Command::Sign{.identity = in.path("identity"), .file = in.path("file")};
  if (name == "verify") {
    return Command::Verify{.trusted_key = in.texts("trusted_key"), .file = in.path("file")};
  }
  if (name == "inspect") return Command::Inspect{.file = in.path("file")};
  if (name == "unpack") return Command::Unpack{.dest = in.path("dest"), .file = in.path("file")};
  if (name == "publish") {
    return Command::Publish{.registry = in.text("registry"),
                            .identity = in.optional_path("identity"),
                            .registry_key = in.optional_path("registry_key"),
                            .registry_id = in.text("registry_id"),
                            .arch = in.optional_text("arch"),
                            .dry_run = in.flag("dry_run"),
                            .serve = in.flag("serve"),
                            .file = in.path("file")};
  }
  if (name == "keygen") return Command::Keygen{.out = in.path("out")};
  return Command::Entry{
      .url = in.text("url"), .identity = in.optional_path("identity"), .file = in.path("file")};
}

}  // namespace

// The root has no arguments of its own, only the name, description, version and the subcommands
// that add_subcommands attaches.
cli::Command build_command() {
  return add_subcommands({.name = "vesk-pkg",
                          .about = "Pack / sign / verify / inspect Vesk packages (.zpak)",
                          .version = "0.1.0"});
}

// args includes the program path first. Help, version and usage errors all come back as the
// unexpected UsageOutcome, unchanged from cli::parse.
std::expected<PackageToolCli, cli::UsageOutcome> parse_command_line(
    std::span<const std::string> args) {
  const cli::Command declaration = build_command();
  auto matches = cli::parse(declaration, args);
  if (!matches) return std::unexpected(std::move(matches.error()));
  return to_package_tool_cli(*matches, cli::program_name(declaration, args));
}

// Rebuilds the declaration, so it needs only the matches and the program name. For example, plain
// "vesk-pkg" with no subcommand has an empty command path and gets the "a subcommand is required"
// error.
std::expected<PackageToolCli, cli::UsageOutcome> to_package_tool_cli(const cli::Matches& matches,
                                                                     std::string_view program) {
  const cli::Command declaration = build_command();
  cli::MatchReader in(matches, declaration, program);
  if (matches.command_path().empty()) {
    return std::unexpected(in.error("a subcommand is required but one was not provided"));
  }
  // The first element of the command path is the subcommand. There is no deeper nesting, because
  // no subcommand declares subcommands of its own.
  const std::string_view name = matches.command_path().front();
  if (declaration.find_subcommand(name) == nullptr) {
    return std::unexpected(in.error(fmt::format("the subcommand '{}' wasn't recognized", name)));
  }
  // The Command is built first, then any value the reader failed on is reported as the usage
  // outcome in its place.
  Command command{read_command(name, in)};
  if (in.failure()) return std::unexpected(*in.failure());
  return PackageToolCli{std::move(command)};
}

}  // namespace vesk
