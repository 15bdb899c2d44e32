#include "support/fs/room_to_start.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace vesk {
namespace {

// As much as the runtime's reserve for exceptions takes (64 objects of 1 KiB and their
// bookkeeping), with room to spare for the exception a shortage throws.
constexpr std::size_t kRoomToStart = std::size_t{96} << 10;

}  // namespace

bool has_room_to_start() {
  void* room = std::malloc(kRoomToStart);
  if (room == nullptr) return false;
  std::free(room);
  return true;
}

void say_without_room(std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    while (!part.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, part.data(), part.size());
      if (n <= 0) return;  // nothing else can be said
      part.remove_prefix(static_cast<std::size_t>(n));
    }
  }
}

}  // namespace vesk
