#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "support/core/bytes.hpp"
#include "support/fs/fs_error.hpp"
#include "support/fs/open_regular_file.hpp"

namespace vesk {

// The whole file. Only a regular file is read (see below), and opening it does not wait
// for the writer of a FIFO.
FsResult<std::string> read_file(const std::filesystem::path& path);

// The content of a file that open_regular_file opened, read no further than the size it had
// then, so a file that keeps growing cannot exhaust memory.
FsResult<std::string> read_opened_file(const OpenedFile& file);

// Reads `fd` to its end through `buffer`, handing each piece read to `piece` in order, and
// returns the number of bytes read; it stops once more than `most` are read, so that a
// caller tells a file that goes on past `most` (one that never ends, say) by a count above
// it, having read at most one buffer more.
FsResult<std::uint64_t> read_in_pieces(int fd, std::span<std::uint8_t> buffer, std::uint64_t most,
                                       const std::function<void(ByteView)>& piece);

// A path as the user wrote it, with bytes that are not UTF-8 shown as U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace vesk
