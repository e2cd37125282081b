#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <array>
#include <arpa/inet.h>
#include <cstdint>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <span>
#include <string_view>

struct ifaddrs;

struct NetInfo {
    String interface_name;
    String ipv4_addr;
};

// An IPv4 address in dotted-decimal notation, as inet_ntop writes it: the
// network-order bytes in order, each as a decimal number without leading
// zeros. glibc's inet_ntop calls sprintf for every byte, which on hundreds
// of interfaces costs more than their dump.
struct DottedAddress {
    std::array<char, INET_ADDRSTRLEN> bytes{};
    std::size_t size = 0;
    std::string_view view() const { return {bytes.data(), size}; }
};
DottedAddress formatIpv4(const struct in_addr& address);

// One record per IPv4 address of a non-loopback interface, in list order.
List<NetInfo> collectNetInfo(Allocator allocator, const struct ifaddrs* list);

// One IPv4 address of the kernel's address dump (RTM_GETADDR), read as
// getifaddrs reads it: the local address where the dump gives one, else the
// address; the name is the address's label, empty where it has none.
struct DumpedAddress {
    int index = 0;
    std::array<char, IFNAMSIZ> name{};
    std::size_t name_size = 0;
    struct in_addr address {};
    std::string_view nameView() const { return {name.data(), name_size}; }
};

// What one receive of the dump held: more to come, the end of the dump, or
// something getifaddrs might read differently (an error from the kernel, a
// message cut short or one from another dump).
enum class DumpPart { more, done, unsure };

// Appends the IPv4 addresses of one receive of the dump asked with
// `sequence` to `addresses`, in the kernel's order.
DumpPart parseAddressDump(std::span<const char> bytes, std::uint32_t sequence, List<DumpedAddress>& addresses);

// The records collectNetInfo makes of getifaddrs' list, built from one netlink
// dump of the IPv4 addresses and the flags of each interface that has one.
// std::nullopt wherever the result might differ from getifaddrs', so that
// the caller falls back to getifaddrs.
std::optional<List<NetInfo>> dumpInterfaceAddresses(Allocator allocator);

// The machine's local IPv4 addresses; GetifaddrsFailed when getifaddrs fails.
Expected<List<NetInfo>> getNetInfo(Allocator allocator);
