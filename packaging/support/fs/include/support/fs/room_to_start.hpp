#pragma once

#include <initializer_list>
#include <string_view>

namespace vesk {

// Process start-up, before anything is allocated: whether the program has room to report
// a shortage of memory at all. The C++ runtime reports one by throwing, and the exception
// needs memory of its own, from a reserve the runtime takes as the process starts; a
// process started with so little room that even the reserve was not to be had would end
// by std::terminate at its first allocation, whatever handles the shortage. Asked first,
// so that such a start ends with the program's one-line failure instead of an abort.
bool has_room_to_start();

// Writes `parts` to standard error one after another, allocating nothing: the failure
// line of a start without room.
void say_without_room(std::initializer_list<std::string_view> parts);

// The system's text for that shortage, as every failure line words it.
inline constexpr std::string_view kNoRoomText = "Cannot allocate memory (os error 12)";

}  // namespace vesk
