#pragma once

#include <string>

namespace vesk::cli {

enum class Stream { Stdout, Stderr };

// What the program prints instead of running a command: a help or version text
// (exit status 0, or 2 for the help shown when a command was left out) or a usage error
// (exit status 2). The parser never prints or exits itself; `main` does, with `emit`.
struct UsageOutcome {
  std::string text;
  Stream stream = Stream::Stderr;
  int exit_status = 2;

  friend bool operator==(const UsageOutcome&, const UsageOutcome&) = default;
};

// Writes the text to its stream and gives the exit status to end the process with.
// A failed write changes nothing: there is nothing left to report it with.
//   if (!parsed) return cli::emit(parsed.error());
int emit(const UsageOutcome& outcome);

}  // namespace vesk::cli
