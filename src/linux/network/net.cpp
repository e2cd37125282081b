#include "linux/network/net.hpp"

#include "utils/sys.hpp"

#include <cstring>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {
struct IfaddrsDelete {
    void operator()(struct ifaddrs* list) const { ::freeifaddrs(list); }
};
using IfaddrsList = std::unique_ptr<struct ifaddrs, IfaddrsDelete>;

// The kernel sizes each part of a dump to the largest receive asked for so
// far, up to 32 KiB, and the first part to at most 8 KiB. Every receive here
// offers this same size, so no part is larger than the buffer.
constexpr std::size_t dump_buffer_bytes = 16 * 1024;

// Holds the dump's receives. Taken from the allocator and not cleared,
// because each receive writes every byte that is then read.
class DumpBuffer {
public:
    explicit DumpBuffer(Allocator allocator)
        : allocator_(allocator),
          bytes_(static_cast<char*>(allocator.allocate_bytes(dump_buffer_bytes, alignof(struct nlmsghdr)))) {}
    DumpBuffer(const DumpBuffer&) = delete;
    DumpBuffer& operator=(const DumpBuffer&) = delete;
    ~DumpBuffer() { allocator_.deallocate_bytes(bytes_, dump_buffer_bytes, alignof(struct nlmsghdr)); }
    std::span<char> bytes() const { return {bytes_, dump_buffer_bytes}; }

private:
    Allocator allocator_;
    char* bytes_;
};

void appendAddress(List<NetInfo>& infos, std::string_view name, const struct in_addr& address) {
    const DottedAddress text = formatIpv4(address);
    infos.push_back(NetInfo{String(name, infos.get_allocator()), String(text.view(), infos.get_allocator())});
}

template <class T> T readAt(std::span<const char> bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Appends the address in one RTM_NEWADDR message's body. Skips messages of
// other families and messages without an address (getifaddrs gives such an
// entry no address, and collectNetInfo skips it). Returns false where
// getifaddrs might read the message differently.
bool parseAddressMessage(std::span<const char> body, List<DumpedAddress>& addresses) {
    if (body.size() < sizeof(struct ifaddrmsg)) return false;
    const auto header = readAt<struct ifaddrmsg>(body, 0);
    if (header.ifa_family != AF_INET) return true;
    DumpedAddress dumped;
    dumped.index = static_cast<int>(header.ifa_index);
    bool has_address = false, has_local = false;
    for (std::size_t at = NLMSG_ALIGN(sizeof(struct ifaddrmsg)); at < body.size();) {
        if (body.size() - at < sizeof(struct rtattr)) return false;
        const auto attribute = readAt<struct rtattr>(body, at);
        if (attribute.rta_len < sizeof(struct rtattr) || attribute.rta_len > body.size() - at) return false;
        const std::span<const char> payload = body.subspan(at + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
        if (attribute.rta_type == IFA_LABEL) {
            if (payload.size() > dumped.name.size()) return false;
            // getifaddrs takes the label up to its first zero byte.
            dumped.name_size = ::strnlen(payload.data(), payload.size());
            std::memcpy(dumped.name.data(), payload.data(), dumped.name_size);
        } else if (attribute.rta_type == IFA_LOCAL || attribute.rta_type == IFA_ADDRESS) {
            if (payload.size() != sizeof(struct in_addr)) return false;
            // Where both come, IFA_ADDRESS is the far end of a point-to-point
            // link, so IFA_LOCAL is taken, as getifaddrs does.
            if (attribute.rta_type == IFA_LOCAL) {
                dumped.address = readAt<struct in_addr>(payload, 0);
                has_local = true;
            } else {
                if (!has_local) dumped.address = readAt<struct in_addr>(payload, 0);
                has_address = true;
            }
        }
        at += RTA_ALIGN(attribute.rta_len);
    }
    if (has_address || has_local) addresses.push_back(dumped);
    return true;
}

// askInterface gives the name and flags of interface `index` from
// SIOCGIFNAME and SIOCGIFFLAGS (the same flags getifaddrs takes from its link
// dump), or std::nullopt where the interface has gone.
struct Interface {
    std::array<char, IFNAMSIZ> name{};
    std::size_t name_size = 0;
    unsigned flags = 0;
};

std::optional<Interface> askInterface(int socket, int index) {
    struct ifreq request {};
    request.ifr_ifindex = index;
    if (!sys::ioctl(socket, SIOCGIFNAME, &request)) return std::nullopt;
    Interface interface;
    interface.name_size = ::strnlen(request.ifr_name, IFNAMSIZ);
    std::memcpy(interface.name.data(), request.ifr_name, interface.name_size);
    if (!sys::ioctl(socket, SIOCGIFFLAGS, &request)) return std::nullopt;
    interface.flags = static_cast<unsigned short>(request.ifr_flags);
    return interface;
}

} // namespace

// Cheaper than getifaddrs, which also dumps every interface with its
// statistics and walks them all to find each address's interface.
std::optional<List<NetInfo>> dumpInterfaceAddresses(Allocator allocator) {
    const Expected<sys::Fd> socket = sys::socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
    if (!socket) return std::nullopt;
    constexpr std::uint32_t sequence = 1;
    struct {
        struct nlmsghdr header;
        struct ifaddrmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.ifa_family = AF_INET;
    const Expected<std::size_t> sent =
        sys::write(socket->get(), std::span(reinterpret_cast<const char*>(&request), sizeof request));
    if (!sent || *sent != sizeof request) return std::nullopt;

    const DumpBuffer dump(allocator);
    const std::span<char> buffer = dump.bytes();
    List<DumpedAddress> dumped(allocator);
    List<NetInfo> infos(allocator);
    std::optional<Interface> interface;
    int interface_index = 0;
    for (DumpPart part = DumpPart::more; part == DumpPart::more;) {
        const Expected<std::size_t> got = sys::recv(socket->get(), buffer, MSG_TRUNC);
        if (!got || *got > buffer.size()) return std::nullopt;
        dumped.clear();
        part = parseAddressDump(buffer.first(*got), sequence, dumped);
        if (part == DumpPart::unsure) return std::nullopt;
        for (const DumpedAddress& address : dumped) {
            // The dump lists each interface's addresses together, so the
            // interface is asked for again only when the index changes.
            if (!interface || address.index != interface_index) {
                interface = askInterface(socket->get(), address.index);
                interface_index = address.index;
                if (!interface) return std::nullopt;
            }
            if (interface->flags & IFF_LOOPBACK) continue;
            const std::string_view name =
                address.name_size ? address.nameView() : std::string_view(interface->name.data(), interface->name_size);
            appendAddress(infos, name, address.address);
        }
    }
    return infos;
}

DottedAddress formatIpv4(const struct in_addr& address) {
    unsigned char octets[4];
    std::memcpy(octets, &address.s_addr, sizeof octets);
    DottedAddress text;
    for (unsigned char octet : octets) {
        if (text.size > 0) text.bytes[text.size++] = '.';
        if (octet >= 100) text.bytes[text.size++] = static_cast<char>('0' + octet / 100);
        if (octet >= 10) text.bytes[text.size++] = static_cast<char>('0' + octet / 10 % 10);
        text.bytes[text.size++] = static_cast<char>('0' + octet % 10);
    }
    return text;
}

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

DumpPart parseAddressDump(std::span<const char> bytes, std::uint32_t sequence, List<DumpedAddress>& addresses) {
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.size() - at < sizeof(struct nlmsghdr)) return DumpPart::unsure;
        const auto header = readAt<struct nlmsghdr>(bytes, at);
        if (header.nlmsg_len < sizeof(struct nlmsghdr) || header.nlmsg_len > bytes.size() - at ||
            header.nlmsg_seq != sequence)
            return DumpPart::unsure;
        const std::span<const char> body = bytes.subspan(at + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
        if (header.nlmsg_type == NLMSG_DONE) {
            // NLMSG_DONE carries the dump's error code, zero on success.
            if (body.size() < sizeof(int) || readAt<int>(body, 0) != 0) return DumpPart::unsure;
            return DumpPart::done;
        }
        if (header.nlmsg_type != RTM_NEWADDR || !parseAddressMessage(body, addresses)) return DumpPart::unsure;
        at += NLMSG_ALIGN(header.nlmsg_len);
    }
    return DumpPart::more;
}

Expected<List<NetInfo>> getNetInfo(Allocator allocator) {
    if (std::optional<List<NetInfo>> infos = dumpInterfaceAddresses(allocator)) return std::move(*infos);
    const IfaddrsList list(TRY(sys::getifaddrs()));
    return collectNetInfo(allocator, list.get());
}
