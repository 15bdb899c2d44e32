#pragma once

#include <string>
#include <string_view>

#include "support/cli_outcome.hpp"

namespace vesk::testing {

// The outcome of a usage error as both programs' parsers print it: the message, an
// optional tip, the usage line and the pointer to --help, on standard error, status 2.
inline cli::UsageOutcome usage_error(std::string_view message, std::string_view usage_line,
                                     std::string_view tip = {}) {
  std::string text = "error: " + std::string(message) + "\n";
  if (!tip.empty()) text += "\n  tip: " + std::string(tip) + "\n";
  text += "\nUsage: " + std::string(usage_line) + "\n\nFor more information, try '--help'.\n";
  return {text, cli::Stream::Stderr, 2};
}

}  // namespace vesk::testing
