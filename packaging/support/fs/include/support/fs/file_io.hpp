#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "support/core/bytes.hpp"
#include "support/fs/fs_error.hpp"

namespace vesk {

// The whole file. Only a regular file is read (see below), and opening it does not wait
// for the writer of a FIFO.
FsResult<std::string> read_file(const std::filesystem::path& path);

// The content of the file open at `fd`, read no further than the size it had when it was
// looked at, so a file that keeps growing cannot exhaust memory. A directory fails with
// EISDIR; a FIFO, a device or a socket as NotRegular, before any read.
FsResult<std::string> read_regular_file(int fd);

// Reads `fd` to its end through `buffer`, handing each piece read to `piece` in order, and
// returns the number of bytes read.
FsResult<std::uint64_t> read_in_pieces(int fd, std::span<std::uint8_t> buffer,
                                       const std::function<void(ByteView)>& piece);

// A path as the user wrote it, with bytes that are not UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace vesk
