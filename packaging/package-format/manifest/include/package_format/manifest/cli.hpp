#pragma once

#include <string>
#include <vector>

namespace vesk {

// The `[cli]` table; the command list is kept as written.
struct Cli {
  std::vector<std::string> commands;

  friend bool operator==(const Cli&, const Cli&) = default;
};

}  // namespace vesk
