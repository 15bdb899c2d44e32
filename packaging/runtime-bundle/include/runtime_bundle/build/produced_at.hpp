#pragma once

#include <cstdint>
#include <expected>

#include "runtime_bundle/bundle/bundle_error.hpp"
#include "runtime_bundle/host/environment.hpp"

namespace vesk {

// The production time of a bundle: SOURCE_DATE_EPOCH when set (an unsigned decimal
// integer, optionally after one "+"), else the current time in whole seconds.
std::expected<std::uint64_t, BundleError> resolve_produced_at(const Environment& env);

}  // namespace vesk
