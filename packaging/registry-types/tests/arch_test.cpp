/*
 * Checks Arch names in both directions, the debug list format, and ISA labels taken either from a
 * numeric level or from a manifest's requirements. It also checks the messages of each
 * RegistryError kind.
 */
#include "registry_types/arch.hpp"

#include <gtest/gtest.h>

#include "registry_types/registry_error.hpp"

namespace vesk {
namespace {

TEST(Arch, NamesAndDebugList) {
  EXPECT_EQ(arch_name(Arch::X86_64), "x86_64");
  EXPECT_EQ(arch_name(Arch::AArch64), "aarch64");
  const Arch both[] = {Arch::X86_64, Arch::AArch64};
  EXPECT_EQ(debug_arch_list(both), "[X86_64, AArch64]");
  EXPECT_EQ(debug_arch_list({}), "[]");
  // Only the exact lowercase names are read, so case variants, aliases, a trailing space and the
  // empty string are all refused.
  for (const char* refused : {"X86_64", "AArch64", "amd64", "arm64", "x86_64 ", ""}) {
    EXPECT_FALSE(arch_from_name(refused)) << refused;
  }
  EXPECT_EQ(arch_from_name("x86_64"), Arch::X86_64);
  EXPECT_EQ(arch_from_name("aarch64"), Arch::AArch64);
}

// A missing level and level 0 both give the bare arch name, and higher levels add a suffix.
TEST(Arch, IsaLabels) {
  const std::tuple<Arch, std::optional<std::size_t>, std::string_view> cases[] = {
      {Arch::X86_64, std::nullopt, "x86_64"}, {Arch::X86_64, 0, "x86_64"},
      {Arch::X86_64, 1, "x86_64-v2"},         {Arch::X86_64, 2, "x86_64-v3"},
      {Arch::X86_64, 3, "x86_64-v4"},         {Arch::AArch64, std::nullopt, "aarch64"},
      {Arch::AArch64, 0, "aarch64"},          {Arch::AArch64, 1, "aarch64-v8.2"},
      {Arch::AArch64, 2, "aarch64-v8.4"},     {Arch::AArch64, 3, "aarch64-v9"},
  };
  for (const auto& [arch, level, label] : cases) EXPECT_EQ(isa_label(arch, level), label);
}

// Only the requirement for the arch being labelled counts, so an aarch64-only requirement leaves
// x86_64 with its bare name.
TEST(Arch, IsaLabelsOfManifestLevels) {
  IsaRequirements none;
  EXPECT_EQ(isa_label(Arch::X86_64, none), "x86_64");
  EXPECT_EQ(isa_label(Arch::AArch64, none), "aarch64");
  IsaRequirements arm_only{std::nullopt, Aarch64Level::Armv8_4A};
  EXPECT_EQ(isa_label(Arch::AArch64, arm_only), "aarch64-v8.4");
  EXPECT_EQ(isa_label(Arch::X86_64, arm_only), "x86_64");
  IsaRequirements both{X86Level::V3, Aarch64Level::Armv9A};
  EXPECT_EQ(isa_label(Arch::X86_64, both), "x86_64-v3");
  EXPECT_EQ(isa_label(Arch::AArch64, both), "aarch64-v9");
  EXPECT_EQ(isa_label(Arch::X86_64, IsaRequirements{X86Level::V4, std::nullopt}), "x86_64-v4");
  EXPECT_EQ(isa_label(Arch::AArch64, IsaRequirements{std::nullopt, Aarch64Level::Armv8_2A}),
            "aarch64-v8.2");
}

TEST(RegistryError, Messages) {
  using K = RegistryError::Kind;
  EXPECT_EQ((RegistryError{K::Hex, "zpak_hash is not 32 bytes", 0}).message(),
            "hex decode: zpak_hash is not 32 bytes");
  EXPECT_EQ((RegistryError{K::Sign, "boom", 0}).message(), "sign: boom");
  // 4294967296 is one more than the largest u32, which makes it the smallest length that
  // wire_length refuses.
  EXPECT_EQ((RegistryError{K::TooLong, {}, 4294967296}).message(),
            "value of length 4294967296 does not fit the wire format's u32 length field");
}

}  // namespace
}  // namespace vesk
