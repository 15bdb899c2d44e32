#pragma once

#include <string>
#include <vector>

#include "package_format/manifest/manifest.hpp"

namespace vesk {

// What a provider list entry loses besides surrounding white space.
enum class ProviderStrip { None, LeadingDots, TrailingColons };

// A provider list with every entry trimmed of Unicode white space, stripped as asked,
// ASCII letters made small, and later repeats of an entry dropped.
std::vector<std::string> normalize_provider_list(const std::vector<std::string>& list,
                                                 ProviderStrip strip);

// Sets every service's protocol to its map key.
void normalize_services(Sandbox& sandbox);

// The normalisations made once a manifest has been read: services, then mime, ext
// (leading dots) and schemes (trailing colons).
void normalize_manifest(Manifest& manifest);

}  // namespace vesk
