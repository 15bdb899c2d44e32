#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package_format/manifest/enum.hpp"
#include "package_format/manifest/splash_segment.hpp"

namespace vesk {

enum class EntryType : std::uint8_t { Gui, Cli, Both };

// The `[entrypoint]` table. Paths hold the text as written, unchecked; they may hold any
// bytes when built in memory, which the encoder refuses unless they are UTF-8.
struct Entrypoint {
  std::string bin;
  EntryType type = EntryType::Gui;
  std::optional<std::string> gui_bin;          // key "gui-bin"
  std::optional<std::string> cli_bin;          // key "cli-bin"
  std::vector<SplashSegment> splash_segments;  // key "splash-segments"
  std::uint32_t splash_budget_ms = 100;        // key "splash-budget"

  friend bool operator==(const Entrypoint&, const Entrypoint&) = default;
};

template <>
struct EnumInfo<EntryType> {
  using V = EnumVariant<EntryType>;
  static constexpr std::array variants{
      V{EntryType::Gui, "Gui", "gui"},
      V{EntryType::Cli, "Cli", "cli"},
      V{EntryType::Both, "Both", "both"},
  };
  using S = EnumSpelling<EntryType>;
  static constexpr std::array spellings{
      S{"gui", EntryType::Gui},
      S{"cli", EntryType::Cli},
      S{"both", EntryType::Both},
  };
};

}  // namespace vesk
