#pragma once

#include <cerrno>
#include <string>
#include <unistd.h>

// Everything readable from `fd` until its writers are gone.
inline std::string readUntilEnd(int fd) {
    std::string bytes;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}
