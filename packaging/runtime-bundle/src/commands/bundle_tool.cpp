/*
 * Entry point of the bundle tool. It parses the arguments; a usage outcome is written to the
 * stream it names, and its exit status is returned. Otherwise it runs the chosen command, turning
 * a memory shortage into an ordinary failure. A failed command prints one line on the error stream
 * naming the command and its message and returns 1, and success returns 0.
 */
#include "runtime_bundle/commands/bundle_tool.hpp"

#include <cerrno>
#include <new>
#include <optional>
#include <variant>

#include "runtime_bundle/commands/build_command.hpp"
#include "runtime_bundle/commands/command_line.hpp"
#include "runtime_bundle/commands/key_commands.hpp"
#include "runtime_bundle/commands/path_command.hpp"
#include "runtime_bundle/commands/verify_command.hpp"
#include "support/core/error.hpp"

namespace vesk {
namespace {

// The message of a failed command, none when it succeeded.
using Failure = std::optional<std::string>;

template <class T>
Failure failure_of(const std::expected<T, BundleError>& r) {
  if (r) return std::nullopt;
  return r.error().message();
}

bool is_key_generate(const BundleCommand& command) {
  const auto* key = std::get_if<KeyCommand>(&command.value);
  return key && std::holds_alternative<KeyCommand::Generate>(key->value);
}

// The words that name the command in its failure line.
std::string words_of(const BundleCommand& command) {
  if (std::holds_alternative<BundleCommand::Build>(command.value)) return "build";
  if (std::holds_alternative<BundleCommand::Verify>(command.value)) return "verify";
  if (std::holds_alternative<BundleCommand::Path>(command.value)) return "path";
  // Anything else is a key command, named by its subcommand.
  return is_key_generate(command) ? "key generate" : "key pubkey";
}

Failure run_key(const KeyCommand& key, Writer& out) {
  if (const auto* generate = std::get_if<KeyCommand::Generate>(&key.value)) {
    auto r = generate_identity(generate->out, out);
    if (r) return std::nullopt;
    // Key generation fails with a Result error rather than a BundleError, so its message is taken
    // directly instead of through failure_of.
    return r.error().message();
  }
  const auto& pubkey = std::get<KeyCommand::Pubkey>(key.value);
  return failure_of(print_public_key(pubkey.identity, out));
}

Failure run(const BundleCommand& command, const Environment& env, Writer& out) {
  if (const auto* build = std::get_if<BundleCommand::Build>(&command.value)) {
    return failure_of(run_build_command(*build, env, out));
  }
  if (const auto* verify = std::get_if<BundleCommand::Verify>(&command.value)) {
    return failure_of(run_verify_command(*verify, out));
  }
  if (const auto* path = std::get_if<BundleCommand::Path>(&command.value)) {
    return failure_of(print_bundle_path(path->version, path->system, env, out));
  }
  // After build, verify and path, the remaining alternative is the key command; std::get would
  // throw if the variant held anything else.
  return run_key(std::get<KeyCommand>(command.value), out);
}

// A shortage of memory, which the standard library reports by throwing, ends the command
// with its failure line like any other failure: key generate reports the system's text
// alone, the others an I/O error.
Failure run_within_memory(const BundleCommand& command, const Environment& env, Writer& out) {
  try {
    return run(command, env, out);
  } catch (const std::bad_alloc&) {
    if (is_key_generate(command)) return os_error_text(ENOMEM);
    return BundleError::os(ENOMEM).message();
  }
}

}  // namespace

int run_bundle_tool(std::span<const std::string> args, Writer& out, Writer& err,
                    const Environment& env) {
  auto cli = parse_bundle_command_line(args);
  if (!cli) {
    Writer& stream = cli.error().stream == cli::Stream::Stdout ? out : err;
    stream.write(cli.error().text);
    return cli.error().exit_status;
  }
  auto failure = run_within_memory(cli->command, env, out);
  if (!failure) return 0;
  // A failed verify, for example, prints "vesk-runtime-bundle verify: " followed by the message.
  err.print("vesk-runtime-bundle {}: {}\n", words_of(cli->command), *failure);
  return 1;
}

}  // namespace vesk
