// The TOML writer on arbitrary keys and strings: a written document is UTF-8 and holds no
// raw control character other than its line feeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/core/utf8.hpp"
#include "support/toml/writer.hpp"

namespace {

// The input split at NUL bytes; the first byte of each piece picks what it becomes.
std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\0');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

vesk::toml::WriteTable build(const std::vector<std::string_view>& parts) {
  vesk::toml::WriteTable root;
  vesk::toml::WriteTable sub;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string key(parts[i]);
    std::string value(parts[i + 1]);
    switch (key.empty() ? 0 : static_cast<unsigned char>(key[0]) % 4) {
      case 0:
        root.add_string(key, value);
        break;
      case 1:
        sub.add_strings(key, {value, key});
        break;
      case 2:
        root.add_table(key, sub);
        break;
      default:
        root.add_tables(key, {sub, vesk::toml::WriteTable().add_string(value, key)});
        break;
    }
  }
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024) return 0;  // the tree grows with the input; keep each run small
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = vesk::toml::write_document(build(pieces(text)));
  if (!document) return 0;
  if (!vesk::is_valid_utf8(*document)) abort();
  for (unsigned char c : *document) {
    if ((c < 0x20 && c != '\n') || c == 0x7F) abort();
  }
  return 0;
}
