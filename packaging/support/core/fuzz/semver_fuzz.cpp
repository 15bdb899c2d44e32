// The semantic-version parser on arbitrary input: it never crashes, and every refusal
// has a message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/core/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto version = vesk::parse_semver(text); !version) (void)version.error().message();
  return 0;
}
