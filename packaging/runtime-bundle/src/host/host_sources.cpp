/*
 * Lists where a host's dynamic loader and core libraries may live, with one fixed table for each
 * supported architecture. host_arch names the architecture this program was compiled for, and
 * host_source_table maps that name to its table. resolve_host_path places each absolute host path
 * under another root, such as a mounted system image. list_checked_sources applies that to a whole
 * table in order.
 */
#include "runtime_bundle/host/host_sources.hpp"

#include <array>

#include "runtime_bundle/fs/file_system.hpp"
#include "support/fs/path_parts.hpp"

namespace vesk {
namespace {

// The declared count must equal the number of strings. Extra strings fail to compile, while too
// few leave empty views at the end.
constexpr std::array<std::string_view, 19> kX86_64Sources = {
    "/lib64/ld-linux-x86-64.so.2",
    "/lib/ld-linux-x86-64.so.2",
    "/lib/ld-linux.so.2",
    "/usr/lib64/ld-linux-x86-64.so.2",
    "/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2",
    "/lib64/libc.so.6",
    "/lib64/libgcc_s.so.1",
    "/lib64/libm.so.6",
    "/lib64/libdl.so.2",
    "/lib64/libpthread.so.0",
    "/lib64/librt.so.1",
    "/lib64/libutil.so.1",
    "/lib/x86_64-linux-gnu/libc.so.6",
    "/lib/x86_64-linux-gnu/libgcc_s.so.1",
    "/lib/x86_64-linux-gnu/libm.so.6",
    "/lib/x86_64-linux-gnu/libdl.so.2",
    "/lib/x86_64-linux-gnu/libpthread.so.0",
    "/lib/x86_64-linux-gnu/librt.so.1",
    "/lib/x86_64-linux-gnu/libutil.so.1",
};

constexpr std::array<std::string_view, 25> kAarch64Sources = {
    "/lib/ld-linux-aarch64.so.1",
    "/lib64/ld-linux-aarch64.so.1",
    "/usr/lib64/ld-linux-aarch64.so.1",
    "/lib/aarch64-linux-gnu/ld-linux-aarch64.so.1",
    "/lib64/libc.so.6",
    "/lib64/libgcc_s.so.1",
    "/lib64/libm.so.6",
    "/lib64/libdl.so.2",
    "/lib64/libpthread.so.0",
    "/lib64/librt.so.1",
    "/lib64/libutil.so.1",
    "/usr/lib64/libc.so.6",
    "/usr/lib64/libgcc_s.so.1",
    "/usr/lib64/libm.so.6",
    "/usr/lib64/libdl.so.2",
    "/usr/lib64/libpthread.so.0",
    "/usr/lib64/librt.so.1",
    "/usr/lib64/libutil.so.1",
    "/lib/aarch64-linux-gnu/libc.so.6",
    "/lib/aarch64-linux-gnu/libgcc_s.so.1",
    "/lib/aarch64-linux-gnu/libm.so.6",
    "/lib/aarch64-linux-gnu/libdl.so.2",
    "/lib/aarch64-linux-gnu/libpthread.so.0",
    "/lib/aarch64-linux-gnu/librt.so.1",
    "/lib/aarch64-linux-gnu/libutil.so.1",
};

// Whether a path names the file-system root: absolute, with nothing but empty and "."
// components ("/", "//", "/./").
bool is_file_system_root(std::string_view path) {
  // "/", "//" and "/./" are roots. "" is not, because it is not absolute.
  return path.starts_with('/') && path_components(path).empty();
}

}  // namespace

// The build fails on any other target, so a table always exists for the returned name.
std::string_view host_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
#error "runtime bundles are built for x86_64 and aarch64 only"
#endif
}

// Any other name gives no table. The spans view static arrays and stay valid for the life of the
// program.
std::optional<std::span<const std::string_view>> host_source_table(std::string_view arch) {
  if (arch == "x86_64") return std::span<const std::string_view>(kX86_64Sources);
  if (arch == "aarch64") return std::span<const std::string_view>(kAarch64Sources);
  return std::nullopt;
}

// Removes every leading slash: "//lib" gives "lib" and "/" gives "".
std::string_view strip_leading_slashes(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

// The slashes are stripped because join_path returns an absolute part unchanged, which would
// ignore `root`. A root that is the file-system root leaves the host path as it is.
std::string resolve_host_path(std::string_view root, std::string_view host_path) {
  if (is_file_system_root(root)) return std::string(host_path);
  return join_path(root, strip_leading_slashes(host_path));
}

std::vector<std::string> list_checked_sources(std::span<const std::string_view> table,
                                              std::string_view root) {
  std::vector<std::string> out;
  out.reserve(table.size());
  // Only resolves the paths: nothing is tested on disk here, and the output keeps the table's
  // order and count.
  for (auto path : table) out.push_back(resolve_host_path(root, path));
  return out;
}

}  // namespace vesk
