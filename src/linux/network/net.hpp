#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

struct ifaddrs;

struct NetInfo {
    String interface_name;
    String ipv4_addr;
};

// One record per IPv4 address outside loopback interfaces, in list order.
List<NetInfo> collectNetInfo(Allocator allocator, const struct ifaddrs* list);

// The machine's local IPv4 addresses; GetifaddrsFailed when the list can't be had.
Expected<List<NetInfo>> getNetInfo(Allocator allocator);
