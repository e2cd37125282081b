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

// The size the file system reports, as the byte count to read a file whole.
// Where it is beyond what size_t counts (a 32-bit target) it is cut to the
// most, which no string holds: readFile then runs out of memory rather than
// reading part of the file as if it were all.
std::size_t sizeToRead(const struct stat& st);

// A file of the system that a probe reads, opened so that the open cannot
// wait (a FIFO) or have an effect (a terminal becoming the controlling one),
// and only where it is a regular file: a folder is IsDir, and a FIFO, a
// device or a socket, which no probe could read to its end without waiting
// or reading for ever, NotRegularFile. The files of /proc and /sys are
// regular ones.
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

// Reads a file a user names (the configuration, the picture, the cache) as
// readFileAt does, but no open of it can wait: a FIFO or a device is opened
// without blocking and, as the size the file system reports for it is 0,
// read as empty. A directory is IsDir whatever size its file system reports.
Expected<String> readNamedFileAt(Allocator allocator, int dir_fd, const char* path);

// A count over a file's bytes, one chunk at a time. `count` sees each chunk
// whole; `carry` says how many bytes at the end of a chunk go again at the
// front of the next one: bytes a match may start in, that no match counted
// in the chunk used. Then the counts of the chunks add up to the count of
// the whole file. Both must own nothing and have no effect but their result.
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
// The same of a file that openSystemFile opened, at its start.
Expected<std::uint64_t> countInFile(Allocator allocator, const SystemFile& file, ChunkedCount counter);
