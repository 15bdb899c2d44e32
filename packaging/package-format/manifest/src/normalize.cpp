/*
 * Puts a parsed manifest into normal form. Provider lists are trimmed, stripped of a leading-dot
 * or trailing-colon run, lowercased and deduplicated, keeping each first occurrence in input
 * order. Each service's protocol is copied from its map key. parse_manifest calls
 * normalize_manifest after a successful read.
 */
#include "package_format/manifest/normalize.hpp"

#include <set>
#include <string_view>

#include "support/core/ascii_case.hpp"
#include "support/core/white_space.hpp"

namespace vesk {
namespace {

// Removes every repeated character, not just one: `..png` becomes `png`, and `https::` becomes
// `https`.
std::string_view strip(std::string_view text, ProviderStrip what) {
  switch (what) {
    case ProviderStrip::None:
      break;
    case ProviderStrip::LeadingDots:
      while (!text.empty() && text.front() == '.') text.remove_prefix(1);
      break;
    case ProviderStrip::TrailingColons:
      while (!text.empty() && text.back() == ':') text.remove_suffix(1);
      break;
  }
  return text;
}

}  // namespace

std::vector<std::string> normalize_provider_list(const std::vector<std::string>& list,
                                                 ProviderStrip what) {
  std::vector<std::string> out;
  std::set<std::string> seen;  // keeps long hostile lists from costing quadratic time
  for (const auto& entry : list) {
    // The steps run as trim, then strip, then lowercase, so ` .PNG` becomes `png`. Entries are
    // compared after normalizing, so `.png` and `PNG` collapse into the one that came first.
    auto normal = ascii_lowercase(strip(trim_white_space(entry), what));
    if (seen.insert(normal).second) out.push_back(std::move(normal));
  }
  return out;
}

void normalize_services(Sandbox& sandbox) {
  // The protocol is never read from or written to the file. The map key is its only source.
  for (auto& [name, service] : sandbox.services) service.protocol = name;
}

void normalize_manifest(Manifest& manifest) {
  normalize_services(manifest.sandbox);
  auto& providers = manifest.providers;
  providers.mime = normalize_provider_list(providers.mime, ProviderStrip::None);
  providers.ext = normalize_provider_list(providers.ext, ProviderStrip::LeadingDots);
  providers.schemes = normalize_provider_list(providers.schemes, ProviderStrip::TrailingColons);
}

}  // namespace vesk
