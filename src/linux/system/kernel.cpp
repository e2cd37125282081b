/*
 * Asks uname for the system's name and release and copies both into strings.
 */
#include "linux/system/kernel.hpp"

#include "utils/sys.hpp"

#include <cstring>
#include <string_view>

namespace {
// N is deduced from the array, so the search for a NUL stops at the field's end.
template <std::size_t N> std::string_view fieldText(const char (&field)[N]) {
    return std::string_view(field, ::strnlen(field, N));
}
} // namespace

KernelInfo kernelInfoFromUtsname(Allocator allocator, const struct utsname& uts) {
    return KernelInfo{String(fieldText(uts.sysname), allocator), String(fieldText(uts.release), allocator)};
}

Expected<KernelInfo> getKernelInfo(Allocator allocator) {
    const struct utsname uts = TRY(sys::uname());
    return kernelInfoFromUtsname(allocator, uts);
}
