/*
 * Holds the continuity contract record and the tables that let the generic enumeration helpers
 * read, write and print its two enumerations. Each EnumInfo pairs a variants array, giving the
 * diagnostic name and the one encoder spelling, with a spellings array used for parsing. Here
 * every value has exactly one spelling, so text_form and parse_spelling undo each other.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "package_format/manifest/enum.hpp"

namespace vesk {

enum class ContinuityFacet : std::uint8_t { Presentation, Semantic };

enum class SemanticSchema : std::uint8_t {
  WebLocationV1,
  PublicationPositionV1,
  MediaPositionV1,
  RealtimeSessionV1,
};

// The `[continuity]` table. `required` defaults to presentation alone only when its key is
// absent; an explicit empty list stays empty. Repeats are kept for validation to refuse.
struct ContinuityContract {
  // This initializer is the value an absent key gives, matching the reader's default; the type
  // does not stop an empty or repeated list.
  std::vector<ContinuityFacet> required{ContinuityFacet::Presentation};
  std::optional<SemanticSchema> semantic_schema;  // key "semantic-schema"

  friend bool operator==(const ContinuityContract&, const ContinuityContract&) = default;
};

template <>
struct EnumInfo<ContinuityFacet> {
  using V = EnumVariant<ContinuityFacet>;
  // Kept in declaration order; variant_name and text_form scan it from the front.
  static constexpr std::array variants{
      V{ContinuityFacet::Presentation, "Presentation", "presentation"},
      V{ContinuityFacet::Semantic, "Semantic", "semantic"},
  };
  using S = EnumSpelling<ContinuityFacet>;
  // Two spellings, so the unknown-variant message reads "`presentation` or `semantic`".
  static constexpr std::array spellings{
      S{"presentation", ContinuityFacet::Presentation},
      S{"semantic", ContinuityFacet::Semantic},
  };
};

template <>
struct EnumInfo<SemanticSchema> {
  using V = EnumVariant<SemanticSchema>;
  static constexpr std::array variants{
      V{SemanticSchema::WebLocationV1, "WebLocationV1", "web-location-v1"},
      V{SemanticSchema::PublicationPositionV1, "PublicationPositionV1", "publication-position-v1"},
      V{SemanticSchema::MediaPositionV1, "MediaPositionV1", "media-position-v1"},
      V{SemanticSchema::RealtimeSessionV1, "RealtimeSessionV1", "realtime-session-v1"},
  };
  using S = EnumSpelling<SemanticSchema>;
  // Four spellings, so the unknown-variant message lists them after "one of ", separated by ", ",
  // in this order.
  static constexpr std::array spellings{
      S{"web-location-v1", SemanticSchema::WebLocationV1},
      S{"publication-position-v1", SemanticSchema::PublicationPositionV1},
      S{"media-position-v1", SemanticSchema::MediaPositionV1},
      S{"realtime-session-v1", SemanticSchema::RealtimeSessionV1},
  };
};

}  // namespace vesk
