#pragma once

#include <ostream>

#include "support/cli/outcome.hpp"

namespace vesk::cli {

// How GoogleTest shows a usage outcome in a failed expectation.
inline void PrintTo(const UsageOutcome& outcome, std::ostream* os) {
  *os << (outcome.stream == Stream::Stdout ? "stdout" : "stderr") << ", status "
      << outcome.exit_status << ":\n"
      << outcome.text;
}

}  // namespace vesk::cli
