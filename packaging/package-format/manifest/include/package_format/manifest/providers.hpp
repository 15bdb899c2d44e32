#pragma once

#include <string>
#include <vector>

namespace vesk {

// The `[providers]` table. After reading, the lists are normalised (see normalize_manifest).
struct Providers {
  std::vector<std::string> mime;
  std::vector<std::string> ext;
  std::vector<std::string> schemes;  // also read from "uri-schemes" and "uri_schemes"

  friend bool operator==(const Providers&, const Providers&) = default;
};

}  // namespace vesk
