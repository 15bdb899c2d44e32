#pragma once

namespace vesk {

// Removes `name` from the directory `dir_fd` while it is still the file open as `fd`: a
// command takes back a file it made and wrote, never another writer's file that took the
// name meanwhile. Nothing is said of a failure: the command fails for its own reason.
void remove_own_file_at(int dir_fd, const char* name, int fd);

}  // namespace vesk
