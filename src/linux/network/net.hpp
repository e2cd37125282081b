#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <netinet/in.h>
#include <optional>
#include <span>
#include <string_view>

struct ifaddrs;

struct NetInfo {
    String interface_name;
    String ipv4_addr;
};

// One record per IPv4 address outside loopback interfaces, in list order.
List<NetInfo> collectNetInfo(Allocator allocator, const struct ifaddrs* list);

// One IPv4 address as the kernel's SIOCGIFCONF lists it, with the index and
// flags of the interface it names.
struct InterfaceAddress {
    std::string_view name;
    int index;
    unsigned flags;
    struct in_addr address;
};

// The records collectNetInfo makes of getifaddrs' list, made from SIOCGIFCONF's
// (in the kernel's interface order, each interface's addresses in their
// order): getifaddrs lists by interface index. None wherever the two lists
// could differ: an alias label, whose name getifaddrs and the flags ask
// take otherwise, or an index at which kernels list by hash, not by number.
// Sorts `addresses` in place.
std::optional<List<NetInfo>> collectInterfaceAddresses(Allocator allocator, std::span<InterfaceAddress> addresses);

// The machine's local IPv4 addresses; GetifaddrsFailed when the list can't be had.
Expected<List<NetInfo>> getNetInfo(Allocator allocator);
