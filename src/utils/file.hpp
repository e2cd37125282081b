#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"
#include "utils/sys.hpp"

#include <cstddef>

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
