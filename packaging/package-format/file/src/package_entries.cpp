/*
 * Reads a package's tar entries in one walk: the descriptor is parsed from a "zpak.toml" entry,
 * every content entry is handed to a ContentBodies, and other entries are passed over. A hard or
 * symbolic link under any of these names fails the walk. After the last entry the bodies are
 * finished, which stores them, and the descriptor, if any, is returned. read_package_entries runs
 * the walk with bodies held in memory and hashed into the result's BlobMap.
 */
#include "package_format/file/package_entries.hpp"

#include <fmt/format.h>

#include "support/core/utf8.hpp"
#include "support/threads/worker_pool.hpp"

namespace vesk {
namespace {

// UTF-8 is checked before parsing, with the bad position as the error's detail; a parse failure is
// wrapped in the caller's context message.
Result<PackageDescriptor> read_descriptor(const Bytes& body, std::string_view context) {
  std::string_view text = as_text(body);
  if (auto bad = utf8_error(text)) return fail(Error("zpak.toml not UTF-8", {*bad}));
  auto descriptor = parse_package_descriptor(text);
  if (!descriptor) return fail(Error(std::string(context), {descriptor.error().text()}));
  return *descriptor;
}

// Holds every body whole; they are hashed together once the archive is read.
class HeldBodies final : public ContentBodies {
 public:
  explicit HeldBodies(BlobMap& blobs) : blobs_(blobs) {}

  // False when read_body returned fewer bytes than the header's size, which the walk reports as a
  // cut-short entry; the short body is still kept.
  std::expected<bool, tar::TarError> take(tar::Reader& archive, const tar::Entry& entry,
                                          std::string_view) override {
    auto body = archive.read_body();
    if (!body) return std::unexpected(body.error());
    bool whole = body->size() == entry.size;
    bodies_.push_back(std::move(*body));
    return whole;
  }

  // Every body is hashed in parallel first, then put in the order read; the first put that fails
  // stops the rest, and the blobs already put stay in the map.
  std::expected<void, BlobStoreError> finish() override {
    std::vector<std::optional<HashedBlob>> hashed(bodies_.size());
    parallel_for(bodies_.size(),
                 [&](std::size_t i) { hashed[i] = HashedBlob::of(std::move(bodies_[i])); });
    for (auto& blob : hashed) {
      auto put = blobs_.put_blob(std::move(*blob));
      if (!put) return std::unexpected(put.error());
    }
    return {};
  }

 private:
  BlobMap& blobs_;
  std::vector<Bytes> bodies_;
};

// A link stores no bytes, but a tar reader extracts it under its name as the bytes of the
// entry it points to: under a name the package reads, another entry's bytes would show.
std::optional<tar::TarError> link_under_package_name(const tar::Entry& entry,
                                                     std::string_view name) {
  // Tar type '1' is a hard link and '2' a symbolic link; links under names the package does not
  // read pass and are skipped.
  const bool link = entry.type == '1' || entry.type == '2';
  if (!link || (name != "zpak.toml" && !is_content_entry(name))) return std::nullopt;
  return tar::TarError::read_apart(
      std::string(as_text(entry.path)),
      fmt::format("it is a {} link, which tar extracts as the bytes of another entry",
                  entry.type == '1' ? "hard" : "symbolic"));
}

}  // namespace

bool is_content_entry(std::string_view name) {
  // Any name with the "blobs/" prefix counts, whatever follows it.
  return name == "signed-root" || name == "manifest.toml" || name == "collection.zrc" ||
         name.starts_with("blobs/");
}

Result<std::optional<PackageDescriptor>> walk_package_entries(tar::Reader& archive,
                                                              const PackageReadMessages& messages,
                                                              ContentBodies& bodies) {
  std::optional<PackageDescriptor> descriptor;
  auto body_error = [&](const tar::TarError& error) {
    return fail(Error(std::string(messages.entry_body), {error.message()}));
  };
  // With no next_entry context the reader's message stands alone.
  auto walk_error = [&](const tar::TarError& error) {
    std::string message = error.message();
    if (messages.next_entry.empty()) return fail(std::move(message));
    return fail(Error(std::string(messages.next_entry), {std::move(message)}));
  };
  // A body that read short: the reader says where the input ended.
  auto cut_short = [&] {
    auto next = archive.next();
    // If the next step succeeds, even at the archive's end, the entry is reported as truncated;
    // otherwise the reader's own error says where the input ended.
    return walk_error(next ? tar::TarError::of(tar::TarError::Kind::TruncatedEntry) : next.error());
  };
  while (true) {
    auto entry = archive.next();
    if (!entry) return walk_error(entry.error());
    // An empty entry marks the end of the archive.
    if (!*entry) break;
    std::string name = (*entry)->path_text();
    if (auto link = link_under_package_name(**entry, name)) return walk_error(*link);
    if (name == "zpak.toml") {
      auto body = archive.read_body();
      if (!body) return body_error(body.error());
      if (body->size() != (*entry)->size) return cut_short();
      auto read = read_descriptor(*body, messages.descriptor);
      if (!read) return fail(read.error());
      // A later "zpak.toml" entry replaces the descriptor of an earlier one.
      descriptor = std::move(*read);
    } else if (is_content_entry(name)) {
      auto taken = bodies.take(archive, **entry, name);
      if (!taken) return body_error(taken.error());
      if (!*taken) return cut_short();
    }
    // Any other body is passed over by the next step of the walk.
  }
  if (auto stored = bodies.finish(); !stored) {
    // messages.store is used as a format string at run time, with the store error's message as its
    // one argument.
    return fail(fmt::format(fmt::runtime(messages.store), stored.error().message()));
  }
  // Empty when the archive has no "zpak.toml" entry.
  return descriptor;
}

Result<PackageEntries> read_package_entries(tar::Reader& archive,
                                            const PackageReadMessages& messages) {
  PackageEntries result;
  // The bodies put their blobs straight into result.blobs, so the result carries them once the
  // walk succeeds.
  HeldBodies bodies(result.blobs);
  auto descriptor = walk_package_entries(archive, messages, bodies);
  if (!descriptor) return fail(descriptor.error());
  result.descriptor = std::move(*descriptor);
  return result;
}

}  // namespace vesk
