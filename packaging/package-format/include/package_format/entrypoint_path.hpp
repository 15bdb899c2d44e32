#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "package_format/manifest.hpp"

namespace vesk {

// The entrypoint's `bin` in the payload collection's form: every leading "./" dropped,
// then every backslash turned into "/". Nothing else changes ("../x", "/x" and "a//b"
// stay as written), so the result is only ever compared with payload paths.
std::string normalize_bin_path(std::string_view bin);

// The payload path of the program that unpacking makes executable: for an app or a
// service with an entrypoint whose `bin` is UTF-8, its normalised `bin`; otherwise none.
std::optional<std::string> entrypoint_path(const Manifest& manifest);

}  // namespace vesk
