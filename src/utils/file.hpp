#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"
#include "utils/sys.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

// One read of at most `size` bytes from the file's current position; the
// result holds exactly the bytes that read delivered. A short read is not
// continued, and nothing beyond `size` is ever read.
Expected<String> readFile(Allocator allocator, const sys::Fd& file, std::size_t size);

// Opens `path` (relative to `dir_fd`, default the working directory) for
// reading, reads it with readFile and closes it: up to `limit` bytes, or the
// size the file system reports when no limit is given.
Expected<String> readFileAt(Allocator allocator, const char* path);
Expected<String> readFileAt(Allocator allocator, const char* path, std::size_t limit);
Expected<String> readFileAt(Allocator allocator, int dir_fd, const char* path);

// A count over all the bytes of a file. It must own nothing and have no
// effect but its result, since it may be abandoned part way (below).
using ByteCount = std::uint64_t (*)(std::string_view bytes);

// Opens `path` (relative to `dir_fd`) and runs `count` over its bytes,
// as many as the size the file system reports. A regular file is mapped
// rather than copied; should it shrink while mapped (the kernel then faults
// the missing pages) the count is abandoned and run again over a read. A file
// that cannot be mapped is read with readFile, whose errors are passed on.
Expected<std::uint64_t> countInFileAt(Allocator allocator, int dir_fd, const char* path, ByteCount count);
