#include "linux/system/hostname.hpp"

#include "utils/sys.hpp"

#include <climits>
#include <cstring>
#include <string_view>

Expected<String> getHostname(Allocator allocator) {
    // Room for the longest name the kernel allows plus its NUL, so a name of
    // HOST_NAME_MAX bytes is neither refused nor cut.
    char buf[HOST_NAME_MAX + 1];
    if (const Expected<void> got = sys::gethostname(buf); !got) {
        const bool refused = got.error() == Error::PermissionDenied || got.error() == Error::AccessDenied;
        return fail(refused ? Error::PermissionDenied : Error::Unexpected);
    }
    return String(std::string_view(buf, ::strnlen(buf, sizeof buf)), allocator);
}
