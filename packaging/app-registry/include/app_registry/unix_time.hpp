#pragma once

#include <chrono>
#include <cstdint>

namespace vesk {

// Whole seconds since 1970-01-01T00:00:00Z, the fraction dropped; 0 for a time before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point time);

// `unix_seconds` of the system clock's current time.
std::uint64_t unix_now();

}  // namespace vesk
