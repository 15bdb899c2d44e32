// Any bytes: the reader must return a document or an error, the error must print, and a
// document must survive being read into records of every field kind.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/toml/record.hpp"

namespace {

using namespace vesk::toml;

// Two spellings map to `Light`, so reading several spellings for one value is exercised.
enum class Shade { Light, Dark };
constexpr Spelling<Shade> kShades[] = {
    {"light", Shade::Light}, {"pale", Shade::Light}, {"dark", Shade::Dark}};

struct Item {
  std::string name;
  std::uint64_t size = 0;
  std::optional<Shade> shade;
};

// Reads an item record: `name` and `size` are required, `shade` is optional and read through the
// spellings table.
ReadResult<Item> read_item(const Value& v) {
  return Record<Item>(
             "Item",
             {
                 field("name", &Item::name).required(),
                 field("size", &Item::size).required(),
                 field("shade", &Item::shade, [](const Value& s) { return read_enum(s, kShades); }),
             })
      .read(v);
}

struct Root {
  std::string id;
  std::optional<std::string> path;
  std::uint32_t budget = 0;
  std::vector<std::string> tags;
  std::vector<Item> items;
  std::map<std::string, Shade> shades;
  Shade shade = Shade::Light;
};

// Covers each field option used here: required, a custom path reader, a default of 100, the
// alternative key "labels", a list of records, a map of enums and a plain enum.
ReadResult<Root> read_root(const Value& v) {
  return Record<Root>(
             "Root",
             {
                 field("id", &Root::id).required(),
                 field("path", &Root::path, read_path),
                 field("budget", &Root::budget).default_(100),
                 field("tags", &Root::tags).alias("labels"),
                 field("items", &Root::items,
                       [](const Value& l) { return read_list(l, read_item); }),
                 field("shades", &Root::shades,
                       [](const Value& m) {
                         return read_map(m, [](const Value& s) { return read_enum(s, kShades); });
                       }),
                 field("shade", &Root::shade, [](const Value& s) { return read_enum(s, kShades); }),
             })
      .read(v);
}

// Storing into a volatile makes both renderings of the error be built rather than optimised away.
void print(const TomlError& error) {
  volatile std::size_t sink = error.text().size() + error.debug().size();
  (void)sink;
}

}  // namespace

// Reads the input as a `Root` document and prints the error when that fails; the return is always
// 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto root = read_document(text, read_root);
  if (!root) print(root.error());
  // Every value of the document, also those the root record skips, read as an item.
  if (auto doc = parse(text)) {
    // Reading every top-level value as an `Item` drives the record errors with values of every
    // kind.
    for (const auto& entry : doc->as_table()->entries()) {
      if (auto item = read_item(entry.value); !item) print(item.error());
    }
  }
  return 0;
}
