#pragma once

#include <optional>
#include <string>

namespace vesk {

// What the verify command demands beyond a sound bundle.
struct VerifyRequirements {
  std::optional<std::string> require_publisher;  // plain key hex, either case
  bool require_signature = false;
  std::optional<std::string> require_arch;
};

}  // namespace vesk
