#include "runtime_bundle/commands/bundle_tool.hpp"

#include <variant>

#include "runtime_bundle/commands/build_command.hpp"
#include "runtime_bundle/commands/command_line.hpp"
#include "runtime_bundle/commands/key_commands.hpp"
#include "runtime_bundle/commands/path_command.hpp"
#include "runtime_bundle/commands/verify_command.hpp"

namespace vesk {
namespace {

// A failed command: the words that name it in the failure line and its message.
struct Failure {
  std::string words;
  std::string message;
};

template <class T>
std::optional<Failure> failure_of(std::string words, const std::expected<T, BundleError>& r) {
  if (r) return std::nullopt;
  return Failure{std::move(words), r.error().message()};
}

std::optional<Failure> run_key(const KeyCommand& key, Writer& out) {
  if (const auto* generate = std::get_if<KeyCommand::Generate>(&key.value)) {
    auto r = generate_identity(generate->out, out);
    if (r) return std::nullopt;
    return Failure{"key generate", r.error().message()};
  }
  const auto& pubkey = std::get<KeyCommand::Pubkey>(key.value);
  return failure_of("key pubkey", print_public_key(pubkey.identity, out));
}

std::optional<Failure> run(const BundleCommand& command, const Environment& env, Writer& out) {
  if (const auto* build = std::get_if<BundleCommand::Build>(&command.value)) {
    return failure_of("build", run_build_command(*build, env, out));
  }
  if (const auto* verify = std::get_if<BundleCommand::Verify>(&command.value)) {
    return failure_of("verify", run_verify_command(*verify, out));
  }
  if (const auto* path = std::get_if<BundleCommand::Path>(&command.value)) {
    return failure_of("path", print_bundle_path(path->version, path->system, env, out));
  }
  return run_key(std::get<KeyCommand>(command.value), out);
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
  auto failure = run(cli->command, env, out);
  if (!failure) return 0;
  err.print("vesk-runtime-bundle {}: {}\n", failure->words, failure->message);
  return 1;
}

}  // namespace vesk
