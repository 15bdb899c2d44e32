#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The payload path an entrypoint `bin` names: every leading "./" dropped, backslashes
// turned into '/'. Nothing else changes.
std::string normalize_bin_path(std::string_view bin);

}  // namespace vesk
