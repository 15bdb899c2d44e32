#include "package_format/package_entries.hpp"

#include <fmt/format.h>

#include "package_format/parallel_hash.hpp"
#include "support/utf8.hpp"

namespace vesk {
namespace {

bool is_content_entry(std::string_view name) {
  return name == "signed-root" || name == "manifest.toml" || name == "collection.zrc" ||
         name.starts_with("blobs/");
}

Result<PackageDescriptor> read_descriptor(const Bytes& body, std::string_view context) {
  std::string_view text = as_text(body);
  if (auto bad = utf8_error(text)) return fail(Error("zpak.toml not UTF-8", {*bad}));
  auto descriptor = parse_package_descriptor(text);
  if (!descriptor) return fail(Error(std::string(context), {descriptor.error().text()}));
  return *descriptor;
}

}  // namespace

Result<PackageEntries> read_package_entries(tar::Reader& archive,
                                            const PackageReadMessages& messages) {
  PackageEntries result;
  std::vector<Bytes> bodies;  // hashed together once the archive is read
  while (true) {
    auto entry = archive.next();
    if (!entry) {
      std::string message = entry.error().message();
      if (messages.next_entry.empty()) return fail(std::move(message));
      return fail(Error(std::string(messages.next_entry), {std::move(message)}));
    }
    if (!*entry) break;
    std::string name = (*entry)->path_text();
    auto body = archive.read_body();
    if (!body) return fail(Error(std::string(messages.entry_body), {body.error().message()}));
    if (name == "zpak.toml") {
      auto descriptor = read_descriptor(*body, messages.descriptor);
      if (!descriptor) return fail(descriptor.error());
      result.descriptor = std::move(*descriptor);
    } else if (is_content_entry(name)) {
      bodies.push_back(std::move(*body));
    }
  }
  for (auto& blob : hash_all(std::move(bodies))) {
    auto put = result.blobs.put_blob(std::move(blob));
    if (!put) {
      return fail(fmt::format(fmt::runtime(messages.store), put.error().message()));
    }
  }
  return result;
}

}  // namespace vesk
