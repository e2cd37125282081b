/*
 * Edits the calling process's capability sets through raw system calls, and tries the PCI ports by
 * asking the kernel for them.
 */
#include "support/capabilities.hpp"

#include <cerrno>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#endif

bool dropCapabilities(std::initializer_list<int> capabilities) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, sets) != 0) return false;
    for (int capability : capabilities) {
        // The sets are split into 32-bit words: capability 38 is bit 6 of sets[1].
        const unsigned bit = 1u << (capability % 32);
        __user_cap_data_struct& set = sets[capability / 32];
        // Without the right to change the bounding set, a capability that
        // is not permitted is out of reach anyway.
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && (set.permitted & bit) != 0) return false;
        set.effective &= ~bit;
        set.permitted &= ~bit;
        set.inheritable &= ~bit;
    }
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return false;
    // The edited sets take effect only here. This comes last because dropping from the bounding
    // set needs a right, CAP_SETPCAP, that may itself be among those given up.
    return ::syscall(SYS_capset, &header, sets) == 0;
}

bool pciPortsMayOpen() {
#if defined(__i386__) || defined(__x86_64__)
    if (::ioperm(0xcf8, 8, 1) != 0) return errno == EINVAL;
    ::ioperm(0xcf8, 8, 0);
    return true;
#else
    return false;
#endif
}
