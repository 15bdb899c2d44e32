#include "app_registry/unix_time.hpp"

namespace vesk {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point time) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  // A clock set before the epoch would otherwise give a huge unsigned time.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t unix_now() {
  return unix_seconds(std::chrono::system_clock::now());
}

}  // namespace vesk
