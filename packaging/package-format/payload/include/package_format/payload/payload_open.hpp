#pragma once

#include <filesystem>
#include <string>

namespace vesk {

// How packing opens the payload, the same way when it hashes the files and when it reads
// them back. Each returns the descriptor, or -1 with errno set.

// The payload directory: a link given as the start is followed; nothing below it is.
int open_payload_dir(const std::filesystem::path& payload_dir);

// A file below the payload directory, never through a symbolic link; a file swapped for a
// FIFO since the walk does not hang the open.
int open_payload_file(int root_fd, const std::string& relative_path);

}  // namespace vesk
