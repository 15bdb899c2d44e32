#pragma once

#include <cstdint>
#include <optional>

#include "support/crypto/blake3_hasher.hpp"
#include "support/fs/fs_error.hpp"

namespace vesk {

// Copies `size` bytes of `in`, from `offset`, to `out` at its current position, and hashes
// the very bytes it writes: each piece is read once into a buffer of this call, hashed
// there and written from there. So the hash describes what `out` was given even while
// another program rewrites `in`: such a copy may hold bytes of neither version, but never
// bytes other than those hashed, and a caller that compares the hash with the name it
// judged the bytes by finds out. None when `in` holds fewer than `size` bytes from
// `offset` (the copy then stops where it ends); the error is that of the read or the write
// that failed, or ENOMEM where there was no memory for the copy's buffers.
//
// Every command that writes out bytes it judged by their hash copies through this (a
// package's bodies when it is unpacked, a bundle's files, a blob store's blobs), rather
// than copying inside the kernel and hashing again in a second read that another writer
// could come between.
//
// A copy longer than one I/O block is read and hashed a block at a time on the process's
// workers, a few blocks ahead, each block a subtree of the BLAKE3 tree, while the calling
// thread writes the blocks in order: so the copy costs little more than the writing alone.
FsResult<std::optional<Blake3Hash>> copy_and_hash(int in, std::uint64_t offset, std::uint64_t size,
                                                  int out);

}  // namespace vesk
