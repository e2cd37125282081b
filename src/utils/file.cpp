#include "utils/file.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>

Expected<String> readFile(Allocator allocator, const sys::Fd& file, std::size_t size) {
    String bytes(allocator);
    if (size == 0) return bytes;
    // A size too large for any string (a large file on a 32-bit target) is
    // treated as running out of memory, not as std::length_error.
    if (size > bytes.max_size()) throwOutOfMemory();
    Expected<void> status;
    // The string may hand over more room than asked for; read no more than `size`.
    bytes.resize_and_overwrite(size, [&](char* data, std::size_t) -> std::size_t {
        auto n = sys::read(file.get(), {data, size});
        if (!n) {
            status = fail(n.error());
            return 0;
        }
        return *n;
    });
    TRY(status);
    return bytes;
}

std::size_t sizeToRead(const struct stat& st) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), std::numeric_limits<std::size_t>::max()));
}

Expected<SystemFile> openSystemFile(int dir_fd, const char* path) {
    sys::Fd fd = TRY(sys::openat(dir_fd, path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    const struct stat st = TRY(sys::fstat(fd.get()));
    if (S_ISDIR(st.st_mode)) return fail(Error::IsDir);
    if (!S_ISREG(st.st_mode)) return fail(Error::NotRegularFile);
    return SystemFile{std::move(fd), st};
}

Expected<String> readFileAt(Allocator allocator, const char* path) {
    return readFileAt(allocator, AT_FDCWD, path);
}

Expected<String> readFileAt(Allocator allocator, const char* path, std::size_t limit) {
    const SystemFile file = TRY(openSystemFile(AT_FDCWD, path));
    return readFile(allocator, file.fd, limit);
}

Expected<String> readFileAt(Allocator allocator, int dir_fd, const char* path) {
    const SystemFile file = TRY(openSystemFile(dir_fd, path));
    return readFile(allocator, file.fd, sizeToRead(file.st));
}

Expected<String> readNamedFileAt(Allocator allocator, int dir_fd, const char* path) {
    // The open must not wait, and a terminal must not become the controlling
    // one.
    const sys::Fd file = TRY(sys::openat(dir_fd, path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    const struct stat st = TRY(sys::fstat(file.get()));
    if (S_ISDIR(st.st_mode)) return fail(Error::IsDir);
    return readFile(allocator, file, sizeToRead(st));
}

Expected<std::uint64_t> countInFileAt(Allocator allocator, int dir_fd, const char* path, ChunkedCount counter) {
    return countInFile(allocator, TRY(openSystemFile(dir_fd, path)), counter);
}

Expected<std::uint64_t> countInFile(Allocator allocator, const SystemFile& file, ChunkedCount counter) {
    std::uint64_t left = static_cast<std::uint64_t>(file.st.st_size);
    if (left == 0) return 0;
    // On the heap: a whole chunk would take a quarter of a thread's stack.
    String buffer(allocator);
    buffer.resize_and_overwrite(count_chunk_size, [](char*, std::size_t size) { return size; });
    std::uint64_t total = 0;
    std::size_t kept = 0;
    while (left > 0) {
        const std::span<char> room = std::span(buffer).subspan(
            kept, static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - kept, left)));
        const std::size_t got = TRY(sys::read(file.fd.get(), room));
        if (got == 0) break;
        left -= got;
        const std::string_view chunk(buffer.data(), kept + got);
        total += counter.count(chunk);
        kept = counter.carry(chunk);
        std::memmove(buffer.data(), chunk.data() + chunk.size() - kept, kept);
    }
    return total;
}
