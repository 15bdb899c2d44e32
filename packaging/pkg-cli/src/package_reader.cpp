#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "package_format/package_entries.hpp"
#include "pkg_cli/package_file.hpp"
#include "support/file_io.hpp"
#include "support/quote.hpp"
#include "support/tar_reader.hpp"
#include "support/unique_fd.hpp"

namespace vesk {
Result<ReadPackage> read_package(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno).context(fmt::format("open {}", display_path(path))));
  UniqueFd closer(fd);
  tar::Reader archive = tar::Reader::over_fd(fd);
  auto entries = read_package_entries(archive, {.next_entry = "",
                                                .entry_body = "read tar entry",
                                                .descriptor = "toml decode zpak.toml",
                                                .store = "store: {}"});
  if (!entries) return fail(entries.error());
  auto& descriptor = entries->descriptor;
  if (!descriptor) return fail(".zpak is missing zpak.toml");
  auto id = parse_package_id(descriptor->package_id);
  if (!id) {
    return fail(fmt::format("bad package id {}: {}", quote_text(descriptor->package_id),
                            id.error().message()));
  }
  return ReadPackage{*id, std::move(entries->blobs)};
}

}  // namespace vesk
