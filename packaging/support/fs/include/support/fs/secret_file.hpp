#pragma once

#include <filesystem>

#include "support/fs/fs_error.hpp"
#include "support/fs/unique_fd.hpp"

namespace vesk {

// Creates a new file for a secret: exclusively, with the owner's bits only from the
// start and without following a link at the name, so no other process can have it open
// beforehand and the secret is never readable by others, even for a moment. The mode is
// set again before anything is written, since the creation mask may have taken the
// owner's bits; a file system without permission bits is no reason to fail. The error is
// the errno of the opening (EEXIST for anything already at the name).
FsResult<UniqueFd> create_secret_file(const std::filesystem::path& path);

// Opens the file for a secret at `path` (links followed: the user named it), creating it
// private, or making an existing file private before it is emptied, so the secret is at
// no moment readable by others. Only a regular file is written: a FIFO would make the
// opening wait for a reader, so it is looked at first and opened without blocking in
// case one takes the file's place meanwhile: anything else fails as NotRegular.
FsResult<UniqueFd> replace_secret_file(const std::filesystem::path& path);

}  // namespace vesk
