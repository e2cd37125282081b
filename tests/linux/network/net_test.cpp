#include "linux/network/net.hpp"

#include "support/memory.hpp"

#include <arpa/inet.h>
#include <deque>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

enum class Family { none, ipv4, ipv6, packet };

struct FakeEntry {
    const char* name;
    unsigned flags;
    Family family;
    const char* address; // text form for ipv4/ipv6
};

// A hand-built interface-address list, laid out as getifaddrs gives it.
class FakeIfaddrs {
public:
    explicit FakeIfaddrs(const std::vector<FakeEntry>& entries) {
        struct ifaddrs* previous = nullptr;
        for (const FakeEntry& e : entries) {
            std::string& name = names_.emplace_back(e.name);
            struct sockaddr_storage& storage = addresses_.emplace_back();
            struct ifaddrs& node = nodes_.emplace_back();
            node.ifa_name = name.data();
            node.ifa_flags = e.flags;
            node.ifa_addr = e.family == Family::none ? nullptr : reinterpret_cast<struct sockaddr*>(&storage);
            if (e.family == Family::ipv4) {
                auto* in = reinterpret_cast<struct sockaddr_in*>(&storage);
                in->sin_family = AF_INET;
                ::inet_pton(AF_INET, e.address, &in->sin_addr);
            } else if (e.family == Family::ipv6) {
                auto* in6 = reinterpret_cast<struct sockaddr_in6*>(&storage);
                in6->sin6_family = AF_INET6;
                ::inet_pton(AF_INET6, e.address, &in6->sin6_addr);
            } else if (e.family == Family::packet) {
                storage.ss_family = AF_PACKET;
            }
            if (previous) previous->ifa_next = &node;
            previous = &node;
        }
    }

    const struct ifaddrs* head() const { return nodes_.empty() ? nullptr : &nodes_.front(); }

private:
    // deques keep element addresses stable as they grow
    std::deque<std::string> names_;
    std::deque<struct sockaddr_storage> addresses_;
    std::deque<struct ifaddrs> nodes_;
};

using Records = std::vector<std::pair<std::string, std::string>>;

constexpr unsigned up = IFF_UP | IFF_RUNNING;
constexpr unsigned loopback = IFF_UP | IFF_RUNNING | IFF_LOOPBACK;

struct WalkCase {
    const char* label;
    std::vector<FakeEntry> entries;
    Records expected;
};

const WalkCase walk_cases[] = {
    {"empty list", {}, {}},
    {"loopback skipped",
     {{"lo", loopback, Family::ipv4, "127.0.0.1"}, {"eth0", up, Family::ipv4, "192.168.1.23"}},
     {{"eth0", "192.168.1.23"}}},
    {"loopback only",
     {{"lo", loopback, Family::packet, nullptr}, {"lo", loopback, Family::ipv4, "127.0.0.1"}},
     {}},
    {"ipv6 skipped beside ipv4 on the same interface",
     {{"eth0", up, Family::ipv6, "fe80::1"},
      {"eth0", up, Family::ipv4, "10.0.0.2"},
      {"eth0", up, Family::ipv6, "2001:db8::2"}},
     {{"eth0", "10.0.0.2"}}},
    {"only ipv6", {{"eth0", up, Family::ipv6, "2001:db8::1"}}, {}},
    {"no address and link-layer entries skipped",
     {{"tun0", up, Family::none, nullptr},
      {"eth0", up, Family::packet, nullptr},
      {"eth0", up, Family::ipv4, "172.16.0.9"}},
     {{"eth0", "172.16.0.9"}}},
    {"two addresses on one interface",
     {{"wlan0", up, Family::ipv4, "10.0.0.5"}, {"wlan0", up, Family::ipv4, "10.0.0.6"}},
     {{"wlan0", "10.0.0.5"}, {"wlan0", "10.0.0.6"}}},
    {"list order kept, not sorted",
     {{"wlan0", up, Family::ipv4, "10.0.0.5"},
      {"docker0", up, Family::ipv4, "172.17.0.1"},
      {"br0", up, Family::ipv4, "1.2.3.4"}},
     {{"wlan0", "10.0.0.5"}, {"docker0", "172.17.0.1"}, {"br0", "1.2.3.4"}}},
    {"interface down but addressed is listed", {{"eth1", 0, Family::ipv4, "192.0.2.1"}}, {{"eth1", "192.0.2.1"}}},
    {"loopback is told by the flag, not the address",
     {{"dummy0", up, Family::ipv4, "127.0.0.2"}}, {{"dummy0", "127.0.0.2"}}},
    {"longest dotted address", {{"eth0", up, Family::ipv4, "255.255.255.255"}}, {{"eth0", "255.255.255.255"}}},
};

class CollectNetInfo : public TrackedTest {};

TEST_F(CollectNetInfo, Cases) {
    for (const WalkCase& c : walk_cases) {
        SCOPED_TRACE(c.label);
        const FakeIfaddrs list(c.entries);
        const List<NetInfo> infos = collectNetInfo(allocator, list.head());
        Records got;
        for (const NetInfo& info : infos)
            got.emplace_back(std::string_view(info.interface_name), std::string_view(info.ipv4_addr));
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(CollectNetInfo, AllocationFailureLeaksNothing) {
    const FakeIfaddrs list({{"lo", loopback, Family::ipv4, "127.0.0.1"},
                            {"enp3s0f1np1abc", up, Family::ipv4, "192.168.100.200"},
                            {"wlp2s0", up, Family::ipv4, "10.0.0.5"},
                            {"docker0", up, Family::ipv4, "172.17.0.1"}});
    EXPECT_GE(walkAllocationFailures([&](Allocator a) { (void)collectNetInfo(a, list.head()); }), 2u);
}

} // namespace
