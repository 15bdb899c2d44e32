/*
 * Derives the names shown for a declared argument and looks up arguments and subcommands in a
 * command's declaration. Long flags and value names fall back to forms built from the id, and the
 * long lookup compares against those derived forms.
 */
#include "support/cli/declaration.hpp"

#include <algorithm>

namespace vesk::cli {

std::string Arg::long_flag() const {
  // An explicit long name is used as written. Otherwise an id of dry_run gives "--dry-run".
  if (!long_name.empty()) return "--" + long_name;
  std::string name = id;
  std::ranges::replace(name, '_', '-');
  return "--" + name;
}

std::string Arg::shown_value_name() const {
  if (!value_name.empty()) return value_name;
  std::string name = id;
  for (char& c : name) {
    // Only ASCII lower-case letters change, so "out_dir" becomes "OUT_DIR" and every other byte
    // stays.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

std::string Arg::usage_form() const {
  std::string value = "<" + shown_value_name() + ">";
  // A positional shows as "<FILE>", or "<FILE>..." when repeatable. A flag shows only its long
  // flag.
  if (positional) return repeatable ? value + "..." : value;
  if (!takes_value()) return long_flag();
  return long_flag() + " " + value;
}

const Command* Command::find_subcommand(std::string_view wanted) const {
  auto it = std::ranges::find(subcommands, wanted, &Command::name);
  return it == subcommands.end() ? nullptr : &*it;
}

const Arg* Command::find_long(std::string_view wanted) const {
  for (const Arg& arg : args) {
    // Compares without the leading "--", so the wanted name is given bare. Positionals are
    // skipped, and the first match in declaration order wins.
    if (!arg.positional && arg.long_flag().substr(2) == wanted) return &arg;
  }
  return nullptr;
}

const Arg* Command::find_short(char wanted) const {
  for (const Arg& arg : args) {
    // Testing short_name != 0 keeps a wanted 0 from matching arguments that have no short name.
    if (!arg.positional && arg.short_name != 0 && arg.short_name == wanted) return &arg;
  }
  return nullptr;
}

std::vector<const Arg*> Command::positionals() const {
  std::vector<const Arg*> out;
  for (const Arg& arg : args) {
    if (arg.positional) out.push_back(&arg);
  }
  return out;
}

}  // namespace vesk::cli
