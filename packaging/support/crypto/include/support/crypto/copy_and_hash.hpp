#pragma once

#include <cstdint>

#include "support/crypto/blake3_hasher.hpp"
#include "support/fs/fs_error.hpp"

namespace vesk {

// Copies `size` bytes of `in`, from `offset`, to `out` at its current position, and hashes
// the very bytes it writes: each piece is read once into a buffer of this call, hashed
// there and written from there. So the hash describes what `out` was given even while
// another program rewrites `in`: such a copy may hold bytes of neither version, but never
// bytes other than those hashed, and a caller that compares the hash with the name it
// judged the bytes by finds out. Stops early where `in` ends; the count says how far it
// got. The error is that of the read or the write that failed.
//
// Every command that writes out bytes it judged by their hash copies through this (a
// package's bodies when it is unpacked, a bundle's files, a blob store's blobs), rather
// than copying inside the kernel and hashing again in a second read that another writer
// could come between.
FsResult<FileBlake3> copy_and_hash(int in, std::uint64_t offset, std::uint64_t size, int out);

}  // namespace vesk
