#include "pkg_cli/program.hpp"

#include <cerrno>
#include <new>
#include <system_error>
#include <variant>

#include "pkg_cli/entry_command.hpp"
#include "pkg_cli/inspect_command.hpp"
#include "pkg_cli/keygen_command.hpp"
#include "pkg_cli/pack_command.hpp"
#include "pkg_cli/publish_command.hpp"
#include "pkg_cli/sign_command.hpp"
#include "pkg_cli/unpack_command.hpp"
#include "pkg_cli/verify_command.hpp"
#include "support/core/error_report.hpp"

namespace vesk {
namespace {

constexpr int kErrorStatus = 1;

Result<int> succeeded(Result<void> result) {
  if (!result) return fail(std::move(result.error()));
  return 0;
}

// One arm per command; only verify has a status of its own.
Result<int> run_arm(const Command::Pack& a, Writer& o, Writer& e) {
  return succeeded(run_pack(a, o, e));
}
Result<int> run_arm(const Command::Sign& a, Writer& o, Writer& e) {
  return succeeded(run_sign(a, o, e));
}
Result<int> run_arm(const Command::Verify& a, Writer& o, Writer& e) {
  return run_verify(a, o, e);
}
Result<int> run_arm(const Command::Inspect& a, Writer& o, Writer& e) {
  return succeeded(run_inspect(a, o, e));
}
Result<int> run_arm(const Command::Unpack& a, Writer& o, Writer& e) {
  return succeeded(run_unpack(a, o, e));
}
Result<int> run_arm(const Command::Publish& a, Writer& o, Writer& e) {
  return succeeded(run_publish(a, o, e));
}
Result<int> run_arm(const Command::Keygen& a, Writer& o, Writer& e) {
  return succeeded(run_keygen(a, o, e));
}
Result<int> run_arm(const Command::Entry& a, Writer& o, Writer& e) {
  return succeeded(run_entry(a, o, e));
}

}  // namespace

Result<int> run_command(const Command& command, Writer& out, Writer& err) {
  // A shortage of memory or threads that the standard library reports by throwing ends
  // the command here with a one-line error; the temporary files it was writing are
  // removed on the way, as their owners go.
  try {
    return std::visit([&](const auto& args) { return run_arm(args, out, err); }, command.value);
  } catch (const std::bad_alloc&) {
    return fail(os_error(ENOMEM));
  } catch (const std::system_error& e) {
    return fail(os_error(e.code().value()));
  }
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
