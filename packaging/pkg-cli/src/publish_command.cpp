#include "pkg_cli/publish_command.hpp"

namespace vesk {

// Publishing arrives with the registry layer; until then the arm refuses plainly.
Result<void> run_publish(const Command::Publish&, Writer&, Writer&) {
  return fail("publish is not available in this build");
}

}  // namespace vesk
