#pragma once

#include <initializer_list>

// Gives up `capabilities` for good: this process loses them from its
// effective, permitted and inheritable sets, and from its bounding set, so
// that no program it starts gets them back, and the ambient set is cleared.
// False where the kernel refuses.
bool dropCapabilities(std::initializer_list<int> capabilities);

// Whether libpci's access to the PCI configuration space through the I/O
// ports might be granted to this process, so that the library would read the
// machine's own hardware: the ports are asked for and handed back at once. A
// kernel that cannot grant them that way (EINVAL) leaves the library another
// way, so it counts as a yes. Never on a processor without I/O ports.
bool pciPortsMayOpen();
