#include "pkg_cli/entry_command.hpp"

namespace vesk {

// Registry entries arrive with the registry layer; until then the arm refuses plainly.
Result<void> run_entry(const Command::Entry&, Writer&, Writer&) {
  return fail("entry is not available in this build");
}

}  // namespace vesk
