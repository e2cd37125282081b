#include "linux/network/net.hpp"

#include "utils/sys.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <string_view>

namespace {
struct IfaddrsDelete {
    void operator()(struct ifaddrs* list) const { ::freeifaddrs(list); }
};
using IfaddrsList = std::unique_ptr<struct ifaddrs, IfaddrsDelete>;
} // namespace

List<NetInfo> collectNetInfo(Allocator allocator, const struct ifaddrs* list) {
    List<NetInfo> infos(allocator);
    for (const struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr) continue;
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        if (entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* address = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
        char ip_buf[INET_ADDRSTRLEN];
        if (!::inet_ntop(AF_INET, &address->sin_addr, ip_buf, sizeof ip_buf)) continue;
        infos.push_back(NetInfo{String(entry->ifa_name, allocator), String(ip_buf, allocator)});
    }
    return infos;
}

Expected<List<NetInfo>> getNetInfo(Allocator allocator) {
    const IfaddrsList list(TRY(sys::getifaddrs()));
    return collectNetInfo(allocator, list.get());
}
