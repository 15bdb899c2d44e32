// parse_manifest on arbitrary text: it never crashes, and whatever it reads encodes to a
// text that reads back to the same manifest and encodes to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "package_format/manifest/encode.hpp"
#include "package_format/manifest/parse.hpp"
#include "package_format/manifest/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = vesk::parse_manifest(text);
  if (!manifest) {
    (void)vesk::manifest_toml_error_text(manifest.error());
    (void)vesk::debug_manifest_toml_error(manifest.error());
    return 0;
  }
  (void)vesk::validate_manifest(*manifest, {});
  auto encoded = vesk::encode_manifest(*manifest);
  if (!encoded) abort();
  auto again = vesk::parse_manifest(*encoded);
  if (!again || *again != *manifest) abort();
  if (vesk::encode_manifest(*again) != encoded) abort();
  return 0;
}
