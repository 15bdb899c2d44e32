#include "pkg_cli/program.hpp"

#include <type_traits>
#include <variant>

#include "pkg_cli/entry_command.hpp"
#include "pkg_cli/inspect_command.hpp"
#include "pkg_cli/keygen_command.hpp"
#include "pkg_cli/pack_command.hpp"
#include "pkg_cli/publish_command.hpp"
#include "pkg_cli/sign_command.hpp"
#include "pkg_cli/unpack_command.hpp"
#include "pkg_cli/verify_command.hpp"
#include "support/error_report.hpp"

namespace vesk {
namespace {

constexpr int kErrorStatus = 1;

Result<int> succeeded(Result<void> result) {
  if (!result) return fail(std::move(result.error()));
  return 0;
}

}  // namespace

Result<int> run_command(const Command& command, Writer& out, Writer& err) {
  return std::visit(
      [&](const auto& args) -> Result<int> {
        using Args = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<Args, Command::Pack>)
          return succeeded(run_pack(args, out, err));
        if constexpr (std::is_same_v<Args, Command::Sign>)
          return succeeded(run_sign(args, out, err));
        if constexpr (std::is_same_v<Args, Command::Verify>) return run_verify(args, out, err);
        if constexpr (std::is_same_v<Args, Command::Inspect>) {
          return succeeded(run_inspect(args, out, err));
        }
        if constexpr (std::is_same_v<Args, Command::Unpack>) {
          return succeeded(run_unpack(args, out, err));
        }
        if constexpr (std::is_same_v<Args, Command::Publish>) {
          return succeeded(run_publish(args, out, err));
        }
        if constexpr (std::is_same_v<Args, Command::Keygen>) {
          return succeeded(run_keygen(args, out, err));
        }
        if constexpr (std::is_same_v<Args, Command::Entry>)
          return succeeded(run_entry(args, out, err));
      },
      command.value);
}

ProgramExit run_program(std::span<const std::string> args, Writer& out, Writer& err) {
  auto cli = parse_command_line(args);
  if (!cli) {
    return {.status = cli.error().exit_status,
            .text = std::move(cli.error().text),
            .stream = cli.error().stream};
  }
  auto status = run_command(cli->command, out, err);
  if (!status) {
    return {.status = kErrorStatus,
            .text = error_report(status.error()),
            .stream = cli::Stream::Stderr};
  }
  return {.status = *status, .text = {}};
}

}  // namespace vesk
