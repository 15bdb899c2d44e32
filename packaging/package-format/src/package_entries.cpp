/*
 * Walks a package tar once: it decodes the zpak.toml descriptor, passes each content entry to a
 * `ContentBodies` sink, and reads past every other body. The sink decides how a body is kept, and
 * its `finish` runs once after the last entry, so work can wait until then. `HeldBodies` uses this
 * to hash all held bodies together and store them in the blob map. Error texts come from the
 * caller's `PackageReadMessages`, so one walk can word its failures for different callers.
 */
#include "package_format/package_entries.hpp"

#include <array>

#include <fmt/format.h>

#include "package_format/parallel_hash.hpp"
#include "support/utf8.hpp"

namespace vesk {
namespace {

Result<PackageDescriptor> read_descriptor(const Bytes& body, std::string_view context) {
  std::string_view text = as_text(body);
  if (auto bad = utf8_error(text)) return fail(Error("zpak.toml not UTF-8", {*bad}));
  auto descriptor = parse_package_descriptor(text);
  if (!descriptor) return fail(Error(std::string(context), {descriptor.error().text()}));
  return *descriptor;
}

// Other entries are read to their end like any other, and their bytes let go.
std::expected<void, tar::TarError> drop_body(tar::Reader& archive) {
  // A fixed 64 KiB stack buffer is refilled until `read_body` returns 0, so memory use does not
  // depend on the entry's size.
  std::array<std::uint8_t, 64 * 1024> scratch;
  while (true) {
    auto got = archive.read_body(scratch);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
  }
}

// Holds every body whole; they are hashed together once the archive is read.
class HeldBodies final : public ContentBodies {
 public:
  explicit HeldBodies(BlobMap& blobs) : blobs_(blobs) {}

  // The whole body is read into memory; the entry name is not used.
  std::expected<void, tar::TarError> take(tar::Reader& archive, std::string_view) override {
    auto body = archive.read_body();
    if (!body) return std::unexpected(body.error());
    bodies_.push_back(std::move(*body));
    return {};
  }

  std::expected<void, BlobStoreError> finish() override {
    for (auto& blob : hash_all(std::move(bodies_))) {
      auto put = blobs_.put_blob(std::move(blob));
      if (!put) return std::unexpected(put.error());
    }
    return {};
  }

 private:
  BlobMap& blobs_;
  std::vector<Bytes> bodies_;
};

}  // namespace

bool is_content_entry(std::string_view name) {
  return name == "signed-root" || name == "manifest.toml" || name == "collection.zrc" ||
         name.starts_with("blobs/");
}

Result<std::optional<PackageDescriptor>> walk_package_entries(tar::Reader& archive,
                                                              const PackageReadMessages& messages,
                                                              ContentBodies& bodies) {
  std::optional<PackageDescriptor> descriptor;
  // Every body read failure is wrapped in the caller's `entry_body` text.
  auto body_error = [&](const tar::TarError& error) {
    return fail(Error(std::string(messages.entry_body), {error.message()}));
  };
  while (true) {
    auto entry = archive.next();
    if (!entry) {
      std::string message = entry.error().message();
      // An empty `next_entry` text gives the tar error unwrapped.
      if (messages.next_entry.empty()) return fail(std::move(message));
      return fail(Error(std::string(messages.next_entry), {std::move(message)}));
    }
    if (!*entry) break;
    std::string name = (*entry)->path_text();
    if (name == "zpak.toml") {
      auto body = archive.read_body();
      if (!body) return body_error(body.error());
      auto read = read_descriptor(*body, messages.descriptor);
      if (!read) return fail(read.error());
      descriptor = std::move(*read);
    } else if (is_content_entry(name)) {
      // The sink must consume the body itself before the next entry is read.
      if (auto taken = bodies.take(archive, name); !taken) return body_error(taken.error());
    } else if (auto dropped = drop_body(archive); !dropped) {
      return body_error(dropped.error());
    }
  }
  // Runs only after a walk with no error; on an early return the sink's bodies are never stored.
  if (auto stored = bodies.finish(); !stored) {
    // `store` is a runtime string with one place for the store error, for example "store: {}",
    // hence `fmt::runtime`.
    return fail(fmt::format(fmt::runtime(messages.store), stored.error().message()));
  }
  // Empty when the archive held no zpak.toml; the caller decides whether that is an error.
  return descriptor;
}

Result<PackageEntries> read_package_entries(tar::Reader& archive,
                                            const PackageReadMessages& messages) {
  PackageEntries result;
  // The sink stores into `result.blobs`, which outlives the walk because `result` is local to this
  // function.
  HeldBodies bodies(result.blobs);
  auto descriptor = walk_package_entries(archive, messages, bodies);
  if (!descriptor) return fail(descriptor.error());
  result.descriptor = std::move(*descriptor);
  return result;
}

}  // namespace vesk
