#include "linux/network/net.hpp"

#include "utils/sys.hpp"

#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {
struct IfaddrsDelete {
    void operator()(struct ifaddrs* list) const { ::freeifaddrs(list); }
};
using IfaddrsList = std::unique_ptr<struct ifaddrs, IfaddrsDelete>;

// Kernels that dump addresses through the interface index's hash table walk
// it bucket by bucket, of which there are this many: below it, in the order of
// the numbers, as later kernels walk them.
constexpr int hashed_index_limit = 256;

// A listing that fills its records may have had more to give. Most machines
// list a few addresses, in records on the stack; past those, a listing of
// more in records of the allocator's, up to as many as interfaces whose
// order is told below the hashed limit may hold; past that, the netlink dump
// takes it.
constexpr std::size_t usual_interface_addresses = 32;
constexpr std::size_t most_interface_addresses = 2 * hashed_index_limit;

void appendAddress(List<NetInfo>& infos, std::string_view name, const struct in_addr& address) {
    char ip_buf[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &address, ip_buf, sizeof ip_buf)) return;
    infos.push_back(NetInfo{String(name, infos.get_allocator()), String(ip_buf, infos.get_allocator())});
}

enum class Listing { listed, full, unsure };

// The addresses through SIOCGIFCONF into `requests`, and an ask of each
// interface's flags and index into `addresses` (as many): a handful of calls,
// where getifaddrs has the kernel dump every interface's statistics over
// netlink. Full where the records may not have held them all; unsure
// wherever the answer cannot be said for sure.
Listing listInto(int socket, std::span<struct ifreq> requests, std::span<InterfaceAddress> addresses,
                 std::size_t& count) {
    struct ifconf listing {};
    listing.ifc_len = static_cast<int>(requests.size_bytes());
    listing.ifc_req = requests.data();
    if (!sys::ioctl(socket, SIOCGIFCONF, &listing)) return Listing::unsure;
    count = static_cast<std::size_t>(listing.ifc_len) / sizeof(struct ifreq);
    if (count >= requests.size()) return Listing::full;
    for (std::size_t i = 0; i < count; ++i) {
        struct ifreq& request = requests[i];
        if (request.ifr_addr.sa_family != AF_INET) return Listing::unsure;
        struct sockaddr_in address;
        std::memcpy(&address, &request.ifr_addr, sizeof address);
        addresses[i].address = address.sin_addr;
        addresses[i].name = std::string_view(request.ifr_name, ::strnlen(request.ifr_name, IFNAMSIZ));
        // Each ask writes its answer over the address, which is read already.
        if (!sys::ioctl(socket, SIOCGIFFLAGS, &request)) return Listing::unsure;
        addresses[i].flags = static_cast<unsigned short>(request.ifr_flags);
        if (!sys::ioctl(socket, SIOCGIFINDEX, &request)) return Listing::unsure;
        addresses[i].index = request.ifr_ifindex;
    }
    return Listing::listed;
}

// The addresses as getifaddrs would list them, none wherever that cannot be
// said for sure.
std::optional<List<NetInfo>> listInterfaceAddresses(Allocator allocator) {
    const Expected<sys::Fd> socket = sys::socket(AF_INET, SOCK_DGRAM, 0);
    if (!socket) return std::nullopt;
    std::size_t count = 0;
    {
        std::array<struct ifreq, usual_interface_addresses> requests{};
        std::array<InterfaceAddress, usual_interface_addresses> addresses{};
        const Listing listing = listInto(socket->get(), requests, addresses, count);
        if (listing == Listing::unsure) return std::nullopt;
        if (listing == Listing::listed) return collectInterfaceAddresses(allocator, std::span(addresses).first(count));
    }
    List<struct ifreq> requests(most_interface_addresses, allocator);
    List<InterfaceAddress> addresses(most_interface_addresses, allocator);
    if (listInto(socket->get(), requests, addresses, count) != Listing::listed) return std::nullopt;
    return collectInterfaceAddresses(allocator, std::span(addresses).first(count));
}

} // namespace

List<NetInfo> collectNetInfo(Allocator allocator, const struct ifaddrs* list) {
    List<NetInfo> infos(allocator);
    for (const struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr) continue;
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        if (entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* address = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
        appendAddress(infos, entry->ifa_name, address->sin_addr);
    }
    return infos;
}

std::optional<List<NetInfo>> collectInterfaceAddresses(Allocator allocator, std::span<InterfaceAddress> addresses) {
    for (const InterfaceAddress& entry : addresses)
        if (entry.name.find(':') != std::string_view::npos || entry.index <= 0 || entry.index >= hashed_index_limit)
            return std::nullopt;
    // By index, each interface's addresses kept in their order: a few records,
    // and std::stable_sort would take its buffer from outside the allocator.
    for (std::size_t i = 1; i < addresses.size(); ++i)
        for (std::size_t j = i; j > 0 && addresses[j - 1].index > addresses[j].index; --j)
            std::swap(addresses[j - 1], addresses[j]);
    List<NetInfo> infos(allocator);
    for (const InterfaceAddress& entry : addresses)
        if (!(entry.flags & IFF_LOOPBACK)) appendAddress(infos, entry.name, entry.address);
    return infos;
}

Expected<List<NetInfo>> getNetInfo(Allocator allocator) {
    if (std::optional<List<NetInfo>> infos = listInterfaceAddresses(allocator)) return std::move(*infos);
    const IfaddrsList list(TRY(sys::getifaddrs()));
    return collectNetInfo(allocator, list.get());
}
