#include "linux/network/net.hpp"

#include "sandboxed/sandbox.hpp"
#include "support/memory.hpp"
#include "support/namespace_child.hpp"

#include <arpa/inet.h>
#include <deque>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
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

// ---- the same list through SIOCGIFCONF ----

struct Listed {
    const char* name;
    int index;
    unsigned flags;
    const char* address;
};

struct ListedCase {
    const char* label;
    std::vector<Listed> listed;
    std::optional<Records> expected; // none: getifaddrs' list is taken
};

const ListedCase listed_cases[] = {
    {"nothing listed", {}, Records{}},
    {"by index, each interface's addresses in the kernel's order, loopback left out",
     {{"lan0", 3, up, "10.9.0.1"},
      {"lo", 1, loopback, "127.0.0.1"},
      {"wan0", 2, 0, "10.0.0.5"},
      {"lan0", 3, up, "10.8.0.1"},
      {"br0", 5, up, "192.168.50.1"},
      {"lan1", 4, up, "172.16.0.1"}},
     Records{{"wan0", "10.0.0.5"}, {"lan0", "10.9.0.1"}, {"lan0", "10.8.0.1"}, {"lan1", "172.16.0.1"},
             {"br0", "192.168.50.1"}}},
    {"loopback told by the flag, not the address", {{"dummy0", 2, up, "127.0.0.2"}}, Records{{"dummy0", "127.0.0.2"}}},
    {"the highest index listed in order of numbers", {{"a", 255, up, "10.0.0.1"}, {"b", 7, up, "10.0.0.2"}},
     Records{{"b", "10.0.0.2"}, {"a", "10.0.0.1"}}},
    {"an index some kernels list by hash", {{"a", 256, up, "10.0.0.1"}}, std::nullopt},
    {"an alias label", {{"eth0", 2, up, "10.0.0.1"}, {"eth0:1", 2, up, "10.0.0.2"}}, std::nullopt},
    {"no index", {{"eth0", 0, up, "10.0.0.1"}}, std::nullopt},
};

TEST_F(CollectNetInfo, ListedInterfaceAddressesInGetifaddrsOrder) {
    for (const ListedCase& c : listed_cases) {
        SCOPED_TRACE(c.label);
        std::vector<InterfaceAddress> addresses;
        for (const Listed& l : c.listed) {
            InterfaceAddress& a = addresses.emplace_back(InterfaceAddress{l.name, l.index, l.flags, {}});
            ASSERT_EQ(::inet_pton(AF_INET, l.address, &a.address), 1);
        }
        const std::optional<List<NetInfo>> infos = collectInterfaceAddresses(allocator, addresses);
        ASSERT_EQ(infos.has_value(), c.expected.has_value());
        if (!infos) continue;
        Records got;
        for (const NetInfo& info : *infos)
            got.emplace_back(std::string_view(info.interface_name), std::string_view(info.ipv4_addr));
        EXPECT_EQ(got, *c.expected);
    }
}

// What getNetInfo gives and what getifaddrs' list gives, in a network
// namespace whose interfaces `commands` make: the same, wherever the kernel
// lists them in another order than their indexes or by labels.
TEST(GetNetInfo, GivesWhatGetifaddrsGives) {
    using Commands = std::vector<std::vector<std::string>>;
    const std::pair<const char*, Commands> cases[] = {
        {"interfaces made out of index order",
         {{"ip", "link", "set", "lo", "up"},
          {"ip", "link", "add", "wan0", "index", "9", "type", "veth", "peer", "name", "wan1", "index", "6"},
          {"ip", "addr", "add", "10.0.0.5/8", "dev", "wan0"},
          {"ip", "addr", "add", "10.0.0.6/8", "dev", "wan1"},
          {"ip", "link", "add", "lan0", "index", "3", "type", "veth", "peer", "name", "lan1", "index", "4"},
          {"ip", "addr", "add", "10.9.0.1/24", "dev", "lan0"},
          {"ip", "addr", "add", "10.8.0.1/24", "dev", "lan0"},
          {"ip", "addr", "add", "10.9.0.7/24", "dev", "lan0"},
          {"ip", "addr", "add", "172.16.0.1/16", "dev", "lan1"}}},
        {"alias labels",
         {{"ip", "link", "add", "br0", "type", "bridge"},
          {"ip", "addr", "add", "10.1.0.1/24", "dev", "br0"},
          {"ip", "addr", "add", "10.1.0.2/24", "dev", "br0", "label", "br0:web"},
          {"ip", "link", "add", "br1", "type", "bridge"},
          {"ip", "addr", "add", "10.2.0.1/24", "dev", "br1"}}},
        // ip -batch: one tool for many interfaces.
        {"more addresses than a few records hold, made out of index order",
         {{"sh", "-c",
           "{ i=0; while [ $i -lt 60 ]; do echo \"link add br$i index $((200 - i)) type bridge\";"
           " echo \"addr add 10.$i.0.1/24 dev br$i\"; i=$((i + 1)); done;"
           " echo 'addr add 10.7.0.9/24 dev br7'; } | ip -batch -"}}},
        {"more addresses than the most records hold",
         {{"sh", "-c",
           "i=0; while [ $i -lt 130 ]; do echo \"link add br$i index $((i + 10)) type bridge\"; j=0;"
           " while [ $j -lt 4 ]; do echo \"addr add 10.$i.$j.1/24 dev br$i\"; j=$((j + 1)); done;"
           " i=$((i + 1)); done | ip -batch -"}}},
        {"indexes past the hash table's buckets",
         {{"ip", "link", "add", "br0", "index", "300", "type", "bridge"},
          {"ip", "addr", "add", "10.1.0.1/24", "dev", "br0"},
          {"ip", "link", "add", "br1", "index", "45", "type", "bridge"},
          {"ip", "addr", "add", "10.2.0.1/24", "dev", "br1"},
          {"ip", "link", "add", "br2", "index", "257", "type", "bridge"},
          {"ip", "addr", "add", "10.3.0.1/24", "dev", "br2"}}},
    };
    for (const auto& [what, commands] : cases) {
        SCOPED_TRACE(what);
        const std::optional<std::string> said = runInNamespaces(CLONE_NEWNET, [&]() -> std::optional<std::string> {
            try {
                for (const auto& command : commands) runTool(command);
            } catch (const Refused&) {
                return std::nullopt;
            }
            TrackingResource resource;
            const Allocator allocator(&resource);
            const Expected<List<NetInfo>> infos = getNetInfo(allocator);
            struct ifaddrs* raw = nullptr;
            if (!infos || ::getifaddrs(&raw) != 0) return "no list";
            const List<NetInfo> expected = collectNetInfo(allocator, raw);
            ::freeifaddrs(raw);
            const auto text = [](const List<NetInfo>& list) {
                std::string out;
                for (const NetInfo& info : list)
                    out += std::string(info.interface_name) + " " + std::string(info.ipv4_addr) + "\n";
                return out;
            };
            return text(*infos) == text(expected) ? std::string("same")
                                                  : "getNetInfo:\n" + text(*infos) + "getifaddrs:\n" + text(expected);
        });
        if (!said) GTEST_SKIP() << "network namespaces or ip(8) refused here";
        EXPECT_EQ(*said, "same");
    }
}

} // namespace
