#include "linux/system/hostname.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <unistd.h>

Expected<String> getHostname(Allocator allocator) {
    // Room for the longest name the kernel allows plus its NUL, so a name of
    // HOST_NAME_MAX bytes is neither refused nor cut.
    char buf[HOST_NAME_MAX + 1];
    if (::gethostname(buf, sizeof buf) != 0)
        return fail(errno == EPERM || errno == EACCES ? Error::PermissionDenied : Error::Unexpected);
    return String(std::string_view(buf, ::strnlen(buf, sizeof buf)), allocator);
}
