#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "package_format/package_descriptor.hpp"
#include "package_format/parallel_hash.hpp"
#include "pkg_cli/package_file.hpp"
#include "support/file_io.hpp"
#include "support/quote.hpp"
#include "support/tar_reader.hpp"
#include "support/utf8.hpp"

namespace vesk {
namespace {

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() { ::close(fd_); }

 private:
  int fd_;
};

bool is_content_entry(std::string_view name) {
  return name == "signed-root" || name == "manifest.toml" || name == "collection.zrc" ||
         name.starts_with("blobs/");
}

Result<PackageDescriptor> read_descriptor(const Bytes& body) {
  std::string_view text = as_text(body);
  if (auto bad = utf8_error(text)) return fail(Error("zpak.toml not UTF-8", {*bad}));
  auto descriptor = parse_package_descriptor(text);
  if (!descriptor) return fail(Error("toml decode zpak.toml", {descriptor.error().text()}));
  return *descriptor;
}

}  // namespace

Result<ReadPackage> read_package(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno).context(fmt::format("open {}", display_path(path))));
  FdCloser closer(fd);
  tar::Reader archive = tar::Reader::over_fd(fd);
  std::optional<PackageDescriptor> descriptor;
  ReadPackage result;
  std::vector<Bytes> bodies;  // hashed together once the archive is read
  while (true) {
    auto entry = archive.next();
    if (!entry) return fail(entry.error().message());
    if (!*entry) break;
    std::string name = (*entry)->path_text();
    auto body = archive.read_body();
    if (!body) return fail(Error("read tar entry", {body.error().message()}));
    if (name == "zpak.toml") {
      auto read = read_descriptor(*body);
      if (!read) return fail(read.error());
      descriptor = std::move(*read);
    } else if (is_content_entry(name)) {
      bodies.push_back(std::move(*body));
    }
  }
  for (auto& blob : hash_all(std::move(bodies))) {
    auto put = result.blobs.put_blob(std::move(blob));
    if (!put) return fail(fmt::format("store: {}", put.error().message()));
  }
  if (!descriptor) return fail(".zpak is missing zpak.toml");
  auto id = parse_package_id(descriptor->package_id);
  if (!id) {
    return fail(fmt::format("bad package id {}: {}", quote_text(descriptor->package_id),
                            id.error().message()));
  }
  result.package_id = *id;
  return result;
}

}  // namespace vesk
