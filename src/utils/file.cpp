#include "utils/file.hpp"

#include <fcntl.h>

Expected<String> readFile(Allocator allocator, const sys::Fd& file, std::size_t size) {
    String bytes(allocator);
    if (size == 0) return bytes;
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

namespace {
Expected<String> readOpened(Allocator allocator, const sys::Fd& file, std::optional<std::size_t> limit) {
    if (limit) return readFile(allocator, file, *limit);
    const struct stat st = TRY(sys::fstat(file.get()));
    return readFile(allocator, file, static_cast<std::size_t>(st.st_size));
}
} // namespace

Expected<String> readFileAt(Allocator allocator, const char* path) {
    sys::Fd file = TRY(sys::open(path, O_RDONLY));
    return readOpened(allocator, file, std::nullopt);
}

Expected<String> readFileAt(Allocator allocator, const char* path, std::size_t limit) {
    sys::Fd file = TRY(sys::open(path, O_RDONLY));
    return readOpened(allocator, file, limit);
}

Expected<String> readFileAt(Allocator allocator, int dir_fd, const char* path) {
    sys::Fd file = TRY(sys::openat(dir_fd, path, O_RDONLY));
    return readOpened(allocator, file, std::nullopt);
}
