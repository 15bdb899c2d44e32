/*
 * Maps architectures to their file spellings, debug names and instruction-set labels. The
 * two-argument `isa_label` reads the manifest's level for the given architecture and passes its
 * position to the one-position form, which indexes a four-entry table per architecture.
 */
#include "registry_types/arch.hpp"

#include <array>
#include <cstdlib>

namespace vesk {
namespace {

constexpr std::array<std::string_view, 4> kX86Labels = {"x86_64", "x86_64-v2", "x86_64-v3",
                                                        "x86_64-v4"};
constexpr std::array<std::string_view, 4> kAarch64Labels = {"aarch64", "aarch64-v8.2",
                                                            "aarch64-v8.4", "aarch64-v9"};

}  // namespace

std::string_view arch_name(Arch arch) {
  // Any value other than X86_64 is spelled "aarch64".
  return arch == Arch::X86_64 ? "x86_64" : "aarch64";
}

std::string_view arch_debug_name(Arch arch) {
  return arch == Arch::X86_64 ? "X86_64" : "AArch64";
}

std::string debug_arch_list(std::span<const Arch> arches) {
  std::string out = "[";
  for (std::size_t i = 0; i < arches.size(); ++i) {
    if (i > 0) out += ", ";
    out += arch_debug_name(arches[i]);
  }
  out += ']';
  return out;
}

std::optional<Arch> arch_from_name(std::string_view name) {
  if (name == "x86_64") return Arch::X86_64;
  if (name == "aarch64") return Arch::AArch64;
  return std::nullopt;
}

std::string_view isa_label(Arch arch, std::optional<std::size_t> level) {
  // With no level the first label is used; for example, AArch64 with level 2 gives "aarch64-v8.4",
  // and with none gives "aarch64".
  std::size_t position = level.value_or(0);
  // Both level enumerations have four values; another position is a caller's mistake.
  if (position >= kX86Labels.size()) std::abort();
  return arch == Arch::X86_64 ? kX86Labels[position] : kAarch64Labels[position];
}

std::string_view isa_label(Arch arch, const IsaRequirements& isa) {
  std::optional<std::size_t> level;
  // Only the field for `arch` is read, so a level set for the other architecture leaves `level`
  // empty and yields position 0.
  if (arch == Arch::X86_64 && isa.x86_64) level = static_cast<std::size_t>(*isa.x86_64);
  if (arch == Arch::AArch64 && isa.aarch64) level = static_cast<std::size_t>(*isa.aarch64);
  return isa_label(arch, level);
}

}  // namespace vesk
