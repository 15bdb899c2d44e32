#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/cli/outcome.hpp"
#include "testing/usage_outcome_printer.hpp"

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

// The parsed command line, or none (and the calling test failed with the parser's text)
// when the parser refused it.
template <class Cli>
std::optional<Cli> accepted(std::expected<Cli, cli::UsageOutcome> result) {
  if (result) return std::move(*result);
  ADD_FAILURE() << result.error().text;
  return std::nullopt;
}

// A command line that the parser refuses with a usage error.
struct UsageCase {
  std::vector<std::string> words;
  std::string message;
  std::string usage;
  std::string tip = {};
};

// `parse` (the words after the program name) ends every command line in `cases` with
// exactly the outcome it names instead of a command.
template <class Parse>
void expect_outcomes(
    Parse parse, std::span<const std::pair<std::vector<std::string>, cli::UsageOutcome>> cases) {
  for (const auto& [words, outcome] : cases) {
    auto result = parse(words);
    ASSERT_FALSE(result.has_value()) << ::testing::PrintToString(words);
    EXPECT_EQ(result.error(), outcome) << ::testing::PrintToString(words);
  }
}

template <class Parse>
void expect_usage_errors(Parse parse, std::span<const UsageCase> cases) {
  for (const auto& c : cases) {
    auto result = parse(c.words);
    ASSERT_FALSE(result.has_value()) << ::testing::PrintToString(c.words);
    EXPECT_EQ(result.error(), usage_error(c.message, c.usage, c.tip))
        << ::testing::PrintToString(c.words);
  }
}

}  // namespace vesk::testing
