#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// An AT-SPI acceptance declaration; texts kept as written, blankness checked by validation.
struct AtspiAcceptance {
  std::string root;
  std::vector<std::string> required;
  std::string action;
  std::vector<std::string> after_action;

  friend bool operator==(const AtspiAcceptance&, const AtspiAcceptance&) = default;
};

// The `[accessibility]` table.
struct Accessibility {
  std::optional<AtspiAcceptance> atspi_acceptance;

  friend bool operator==(const Accessibility&, const Accessibility&) = default;
};

}  // namespace vesk
