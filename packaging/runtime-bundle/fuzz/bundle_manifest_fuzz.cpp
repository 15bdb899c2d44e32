// bundle.toml comes with the bundle being checked: any text must decode or fail cleanly,
// and whatever decodes must be written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime_bundle/bundle/bundle_manifest_reader.hpp"
#include "runtime_bundle/bundle/bundle_manifest_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = vesk::decode_bundle_manifest(text);
  if (!manifest) {
    (void)manifest.error().text();
    return 0;
  }
  auto written = vesk::encode_bundle_manifest(*manifest);
  if (!written) std::abort();
  auto again = vesk::decode_bundle_manifest(*written);
  if (!again || !(*again == *manifest)) std::abort();
  return 0;
}
