// Reads arbitrary bytes as index.json: reading must never crash, and an index that reads
// must write back to a text that reads as the same index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "registry_types/registry_index.hpp"
#include "registry_types/signing_bytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = vesk::parse_registry_index_json(text);
  if (!index) return 0;
  (void)vesk::encode_index_signing_bytes(*index);
  auto again = vesk::parse_registry_index_json(vesk::write_registry_index_json(*index));
  if (!again || *again != *index) std::abort();
  return 0;
}
