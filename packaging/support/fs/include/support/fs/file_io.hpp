#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "support/core/bytes.hpp"
#include "support/core/error.hpp"

namespace vesk {

// The whole file; the error is the operating system's, e.g.
// "No such file or directory (os error 2)". Only a regular file is read (see below), and
// opening it does not wait for the writer of a FIFO.
Result<std::string> read_file(const std::filesystem::path& path);

// The content of the file open at `fd`, read no further than the size it had when it was
// looked at, so a file that keeps growing cannot exhaust memory. A directory fails with
// EISDIR; a FIFO, a device or a socket with "not a regular file", before any read.
Result<std::string> read_regular_file(int fd);

// Reads `fd` to its end through `buffer`, handing each piece read to `piece` in order, and
// returns the number of bytes read. Stops at the first failure: a read error (the operating
// system's) or the piece's own.
Result<std::uint64_t> read_in_pieces(int fd, std::span<std::uint8_t> buffer,
                                     const std::function<Result<void>(ByteView)>& piece);

// A path as the user wrote it, with bytes that are not UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace vesk
