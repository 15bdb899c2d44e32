#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The host's loader cache, copied beside the libraries when present.
inline constexpr std::string_view kLoaderCachePath = "/etc/ld.so.cache";

// The architecture this program was built for: "x86_64" or "aarch64".
std::string_view host_arch();

// The ordered host paths of the loader and C library set of `arch`; none for an arch
// without a table (the names are exact and case-sensitive).
std::optional<std::span<const std::string_view>> host_source_table(std::string_view arch);

// `host_path` under `root`: unchanged when the root is "/" (however it is spelled),
// otherwise the root joined with the host path less its leading "/" characters.
std::string resolve_host_path(std::string_view root, std::string_view host_path);

// Every path of `table` resolved under `root`, in table order.
std::vector<std::string> list_checked_sources(std::span<const std::string_view> table,
                                              std::string_view root);

// A host path less its leading "/" characters.
std::string_view strip_leading_slashes(std::string_view path);

}  // namespace vesk
