#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "package_format/manifest/package.hpp"

namespace vesk {

// The architecture an index entry is published for.
enum class Arch { X86_64, AArch64 };

// "x86_64" or "aarch64": the one spelling in files, options, entries and signed bytes.
std::string_view arch_name(Arch arch);

// `X86_64` or `AArch64`, as a list of declared architectures is shown to the user.
std::string_view arch_debug_name(Arch arch);

// "[X86_64, AArch64]": the debug names in brackets, separated by ", ".
std::string debug_arch_list(std::span<const Arch> arches);

// Exactly "x86_64" or "aarch64"; anything else is none.
std::optional<Arch> arch_from_name(std::string_view name);

// The label of an instruction-set level: `level` is the position (0 to 3) of the
// manifest's level for `arch` in its enumeration (Baseline..V4, Armv8A..Armv9A), none
// when the manifest sets no level, which counts as the first.
std::string_view isa_label(Arch arch, std::optional<std::size_t> level);

// The label of the level that the manifest's `package.isa` requires for `arch`.
std::string_view isa_label(Arch arch, const IsaRequirements& isa);

}  // namespace vesk
