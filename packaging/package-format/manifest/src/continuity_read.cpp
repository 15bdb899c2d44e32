/*
 * Builds the readers for the continuity and accessibility tables from the generic Record
 * machinery, where each field ties a key to a member and, when needed, to its own reader.
 * Enumerated values go through read_manifest_enum, so they use the spellings and message order
 * their EnumInfo declares. The accessibility reader hands its nested table to
 * read_atspi_acceptance.
 */
#include "package_format/manifest/enum_read.hpp"
#include "package_format/manifest/tables.hpp"
#include "support/toml/record.hpp"

namespace vesk {
namespace {

using toml::field;
using toml::Record;

// Each element is read by its facet spelling; repeats are kept here so that validation can refuse
// them.
ReadResult<std::vector<ContinuityFacet>> read_facets(const toml::Value& value) {
  return toml::read_list(value, read_manifest_enum<ContinuityFacet>);
}

}  // namespace

ReadResult<ContinuityContract> read_continuity_table(const toml::Value& value) {
  return Record<ContinuityContract>(
             "ContinuityContract",
             {
                 // Only an absent key gives presentation; an empty array stays empty.
                 field("required", &ContinuityContract::required, read_facets)
                     .default_({ContinuityFacet::Presentation}),
                 field("semantic-schema", &ContinuityContract::semantic_schema,
                       read_manifest_enum<SemanticSchema>),
             })
      .read(value);
}

// All four keys are required, but empty texts and lists still pass here; validation refuses them
// as an empty AT-SPI field.
ReadResult<AtspiAcceptance> read_atspi_acceptance(const toml::Value& value) {
  return Record<AtspiAcceptance>(
             "AtspiAcceptance",
             {
                 field("root", &AtspiAcceptance::root).required(),
                 field("required", &AtspiAcceptance::required).required(),
                 field("action", &AtspiAcceptance::action).required(),
                 field("after_action", &AtspiAcceptance::after_action).required(),
             })
      .read(value);
}

// The one key has no required or default mark, so the AT-SPI declaration stays optional.
ReadResult<Accessibility> read_accessibility_table(const toml::Value& value) {
  return Record<Accessibility>(
             "Accessibility",
             {field("atspi_acceptance", &Accessibility::atspi_acceptance, read_atspi_acceptance)})
      .read(value);
}

}  // namespace vesk
