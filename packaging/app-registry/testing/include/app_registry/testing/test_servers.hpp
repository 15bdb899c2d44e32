#pragma once

#include <filesystem>
#include <string_view>

namespace vesk::testing {

// The Python test server script `name` (an HTTP registry, a slow one, a forward proxy),
// to run with `PythonServer`.
inline std::filesystem::path test_server(std::string_view name) {
  return std::filesystem::path(VESK_APP_REGISTRY_TEST_SERVERS) / name;
}

}  // namespace vesk::testing
