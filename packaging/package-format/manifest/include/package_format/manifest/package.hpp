/*
 * Holds the package table record with its ISA requirements, and the enumerations for package kind
 * and architecture levels with their EnumInfo tables. The variants arrays give one encoder
 * spelling per value, while the spellings arrays also accept aliases, so reading and writing are
 * not one-to-one: "x86-64-v3" reads as V3 but is written back "v3". Package texts are kept as
 * read; validation checks their form.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "package_format/manifest/enum.hpp"

namespace vesk {

enum class PackageKind : std::uint8_t { App, Service, FormatProvider, Plugin, Runtime };

// Level numbers rise with the capability required; registry label tables are indexed by them.
enum class X86Level : std::uint8_t { Baseline, V2, V3, V4 };
// Also ordered by rising capability, from Armv8A up to Armv9A.
enum class Aarch64Level : std::uint8_t { Armv8A, Armv8_2A, Armv8_4A, Armv9A };

// The `[package.isa]` table: the level required per architecture, absent when none is declared.
struct IsaRequirements {
  std::optional<X86Level> x86_64;
  std::optional<Aarch64Level> aarch64;

  friend bool operator==(const IsaRequirements&, const IsaRequirements&) = default;
};

// The `[package]` table. Texts are kept exactly as written; their form is checked by validation.
struct Package {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> category;
  std::string version;
  PackageKind kind = PackageKind::App;
  // Expected as "<name>/<version>"; check_runtime_ref judges it, not the reader.
  std::optional<std::string> runtime;
  // Always present; each architecture stays empty when no level is declared for it.
  IsaRequirements isa;

  friend bool operator==(const Package&, const Package&) = default;
};

template <>
struct EnumInfo<PackageKind> {
  using V = EnumVariant<PackageKind>;
  static constexpr std::array variants{
      V{PackageKind::App, "App", "app"},
      V{PackageKind::Service, "Service", "service"},
      V{PackageKind::FormatProvider, "FormatProvider", "format-provider"},
      V{PackageKind::Plugin, "Plugin", "plugin"},
      V{PackageKind::Runtime, "Runtime", "runtime"},
  };
  using S = EnumSpelling<PackageKind>;
  static constexpr std::array spellings{
      S{"app", PackageKind::App},
      S{"service", PackageKind::Service},
      S{"format-provider", PackageKind::FormatProvider},
      S{"plugin", PackageKind::Plugin},
      S{"runtime", PackageKind::Runtime},
  };
};

template <>
struct EnumInfo<X86Level> {
  using V = EnumVariant<X86Level>;
  static constexpr std::array variants{
      V{X86Level::Baseline, "Baseline", "baseline"},
      V{X86Level::V2, "V2", "v2"},
      V{X86Level::V3, "V3", "v3"},
      V{X86Level::V4, "V4", "v4"},
  };
  using S = EnumSpelling<X86Level>;
  // Each level has a short and a long spelling, and the unknown-variant message lists all eight in
  // this order.
  static constexpr std::array spellings{
      S{"baseline", X86Level::Baseline},
      S{"x86-64", X86Level::Baseline},
      S{"v2", X86Level::V2},
      S{"x86-64-v2", X86Level::V2},
      S{"v3", X86Level::V3},
      S{"x86-64-v3", X86Level::V3},
      S{"v4", X86Level::V4},
      S{"x86-64-v4", X86Level::V4},
  };
};

template <>
struct EnumInfo<Aarch64Level> {
  using V = EnumVariant<Aarch64Level>;
  static constexpr std::array variants{
      V{Aarch64Level::Armv8A, "Armv8A", "armv8-a"},
      V{Aarch64Level::Armv8_2A, "Armv8_2A", "armv8.2-a"},
      V{Aarch64Level::Armv8_4A, "Armv8_4A", "armv8.4-a"},
      V{Aarch64Level::Armv9A, "Armv9A", "armv9-a"},
  };
  using S = EnumSpelling<Aarch64Level>;
  // "aarch64", "armv8-a", "baseline" and "v8-a" all give Armv8A, which is written back as
  // "armv8-a". "baseline" also appears in the x86 table, but each enumeration has its own table,
  // so the text resolves by architecture.
  static constexpr std::array spellings{
      S{"aarch64", Aarch64Level::Armv8A},     S{"armv8-a", Aarch64Level::Armv8A},
      S{"baseline", Aarch64Level::Armv8A},    S{"v8-a", Aarch64Level::Armv8A},
      S{"armv8.2-a", Aarch64Level::Armv8_2A}, S{"v8.2-a", Aarch64Level::Armv8_2A},
      S{"armv8.4-a", Aarch64Level::Armv8_4A}, S{"v8.4-a", Aarch64Level::Armv8_4A},
      S{"armv9-a", Aarch64Level::Armv9A},     S{"v9-a", Aarch64Level::Armv9A},
  };
};

}  // namespace vesk
