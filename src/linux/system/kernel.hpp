#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <sys/utsname.h>

struct KernelInfo {
    String kernel_name;
    String kernel_release;
};

// Copies sysname and release, each up to its first NUL or whole when the
// field is full without one.
KernelInfo kernelInfoFromUtsname(Allocator allocator, const struct utsname& uts);

Expected<KernelInfo> getKernelInfo(Allocator allocator);
