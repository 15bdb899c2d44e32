// Any bytes: the reader must return a document or an error, and the error must print.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/toml_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = vesk::toml::parse(text);
  if (!doc) {
    volatile std::size_t sink = doc.error().text().size() + doc.error().debug().size();
    (void)sink;
  }
  return 0;
}
