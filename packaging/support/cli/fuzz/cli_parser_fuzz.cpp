// Feeds arbitrary argument vectors (NUL-separated) to the command-line parser.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/cli/parser.hpp"
#include "support/core/utf8.hpp"

namespace {

using vesk::cli::Command;
using vesk::cli::ValueKind;

// One declaration covers every value kind, a short name, a default, a repeatable option, a single
// and a repeatable positional, and a nested subcommand with a required path. Fuzzed input can
// therefore reach options, positionals and nesting.
Command declaration() {
  return {
      .name = "fuzz",
      .about = "Fuzzed",
      .version = "1.0",
      .subcommands = {
          {.name = "all",
           .about = "Every kind",
           .args =
               {{.id = "text", .kind = ValueKind::Text, .required = true},
                {.id = "path", .kind = ValueKind::Path, .short_name = 'p'},
                {.id = "count", .kind = ValueKind::Integer, .default_value = "1"},
                {.id = "flag", .kind = ValueKind::Flag, .short_name = 'f'},
                {.id = "many", .kind = ValueKind::Text, .repeatable = true},
                {.id = "file", .kind = ValueKind::Path, .positional = true},
                {.id = "rest", .kind = ValueKind::Path, .positional = true, .repeatable = true}}},
          {.name = "nest",
           .about = "Nested",
           .subcommands = {{.name = "leaf",
                            .args = {{.id = "out", .kind = ValueKind::Path, .required = true}}}}},
      }};
}

// Puts a fixed program name first, then splits the input at each NUL byte.
std::vector<std::string> split_arguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"fuzz"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(current));
      // Clearing returns the moved-from string to a known empty state before it is reused.
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  // Empty input yields only the program name. Otherwise the last piece is pushed even when it is
  // empty, so "a\0" yields "a" and "".
  if (size > 0) args.push_back(std::move(current));
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The declaration is rebuilt for each input, so no state carries over between runs.
  const Command root = declaration();
  auto result = vesk::cli::parse(root, split_arguments(data, size));
  // A refused parse must still be a well-formed outcome: text ending in a line feed, exit status 0
  // only on standard output, and otherwise status 2.
  if (!result) {
    const auto& outcome = result.error();
    if (outcome.text.empty() || outcome.text.back() != '\n') std::abort();
    if (outcome.exit_status == 0 && outcome.stream != vesk::cli::Stream::Stdout) std::abort();
    if (outcome.exit_status != 0 && outcome.exit_status != 2) std::abort();
    return 0;
  }
  // What the parser accepted has the kinds it declared.
  for (const auto& text : result->texts("text")) {
    if (!vesk::is_valid_utf8(text)) std::abort();
  }
  for (const auto& path : result->paths("rest")) {
    if (path.empty()) std::abort();
  }
  // count has a default, so a parse that chose "all" must carry a value for it.
  if (result->subcommand() == "all" && !result->contains("count")) std::abort();
  return 0;
}
