// The identity-file reader on arbitrary bytes: it never crashes, and a refusal never
// carries more than the kind of fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/crypto/identity_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto key = vesk::read_identity_key(text, "File"); key) {
    // What was read writes back in either layout and reads again to the same key.
    for (const auto& text :
         {vesk::one_line_identity_text(*key).text(), vesk::indented_identity_text(*key).text()}) {
      auto again = vesk::read_identity_key(text, "File");
      if (!again || again->public_key() != key->public_key()) __builtin_trap();
    }
  } else {
    (void)key.error().json.text();
    (void)key.error().hex.message();
  }
  return 0;
}
