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

// The size the file system reports, as the number of bytes to read for the
// whole file. A size beyond what size_t can count (on a 32-bit target)
// becomes the largest size_t, which no string can hold, so readFile runs out
// of memory instead of reading part of the file as if it were all of it.
std::size_t sizeToRead(const struct stat& st);

// A system file that a probe reads. It is opened so that the open cannot wait
// (on a FIFO) or have a side effect (a terminal becoming the controlling one),
// and it is kept only if it is a regular file. A folder is IsDir; a FIFO, a
// device or a socket is NotRegularFile, because reading one to its end could
// wait or never end. The files of /proc and /sys are regular files.
struct SystemFile {
    sys::Fd fd;
    struct stat st;
};
Expected<SystemFile> openSystemFile(int dir_fd, const char* path);

// Opens `path` (relative to `dir_fd`, default the working directory) with
// openSystemFile, reads it with readFile and closes it: up to `limit` bytes,
// or the size the file system reports when no limit is given.
Expected<String> readFileAt(Allocator allocator, const char* path);
Expected<String> readFileAt(Allocator allocator, const char* path, std::size_t limit);
Expected<String> readFileAt(Allocator allocator, int dir_fd, const char* path);

// Reads a file the user names (the configuration, the picture) as readFileAt
// does, except that a FIFO or a device is accepted: it is opened without
// blocking and, since the file system reports its size as 0, read as empty.
// A directory is IsDir whatever size its file system reports.
Expected<String> readNamedFileAt(Allocator allocator, int dir_fd, const char* path);

// A count over a file's bytes, one chunk at a time. `count` sees each chunk
// whole. `carry` says how many bytes at the end of a chunk are put again at
// the front of the next one: bytes where a match may start that no match
// counted in this chunk used. That way the counts of the chunks add up to the
// count of the whole file. Both must keep no state and have no effect other
// than their result.
struct ChunkedCount {
    std::uint64_t (*count)(std::string_view chunk);
    std::size_t (*carry)(std::string_view chunk);
};

// At most this many bytes are counted at once, carried ones included;
// `carry` must keep fewer.
inline constexpr std::size_t count_chunk_size = 64 * 1024;

// Opens `path` (relative to `dir_fd`) with openSystemFile and counts its
// bytes, as many as the size the file system reports, in chunks read into
// one buffer, so that a large file costs no more memory than a small one; a
// read that ends early (the file shrank) ends the count there. Errors are
// passed on.
Expected<std::uint64_t> countInFileAt(Allocator allocator, int dir_fd, const char* path, ChunkedCount counter);
// The same for a file that openSystemFile opened and nothing has read yet.
Expected<std::uint64_t> countInFile(Allocator allocator, const SystemFile& file, ChunkedCount counter);
