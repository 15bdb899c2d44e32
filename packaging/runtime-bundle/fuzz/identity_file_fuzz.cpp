// Identity files come from users: any bytes must give a key or a one-line error that
// never repeats the secret text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime_bundle/keys/identity_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto key = vesk::parse_identity_file(bytes);
  if (!key && key.error().message().find('\n') != std::string::npos) std::abort();
  return 0;
}
