/*
 * Tests the listing of a machine's IPv4 addresses at three depths. The text formatter is held
 * against inet_ntop, and the list walk and the netlink parser are fed input built by hand in
 * memory. Last, the real kernel dump is compared with getifaddrs inside network namespaces set up
 * by the ip tool. collectNetInfo is checked against fixed tables first and then serves as the
 * yardstick for the live comparison, so an error in it would show in both places. The live tests
 * skip themselves where namespaces or tools are refused.
 */
#include "linux/network/net.hpp"

#include "sandboxed/sandbox.hpp"
#include "support/memory.hpp"
#include "support/namespace_child.hpp"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Chooses what ifa_addr gets: a null pointer for none, a parsed address for ipv4 and ipv6, and for
// packet a sockaddr with nothing but its family set.
enum class Family { none, ipv4, ipv6, packet };

struct FakeEntry {
    const char* name;
    unsigned flags;
    Family family;
    // Null for none and packet, where the builder does not read it.
    const char* address; // text form for ipv4/ipv6
};

// A hand-built interface-address list, laid out as getifaddrs gives it.
class FakeIfaddrs {
public:
    // Each entry becomes one node, linked in the order given. The nodes point into this object's
    // own deques, so the list can be walked only while the object lives.
    explicit FakeIfaddrs(const std::vector<FakeEntry>& entries) {
        struct ifaddrs* previous = nullptr;
        for (const FakeEntry& e : entries) {
            std::string& name = names_.emplace_back(e.name);
            struct sockaddr_storage& storage = addresses_.emplace_back();
            // emplace_back() without arguments zeroes the node, so ifa_next is already null and
            // the last node ends the list without further work.
            struct ifaddrs& node = nodes_.emplace_back();
            node.ifa_name = name.data();
            node.ifa_flags = e.flags;
            // Storage is added even for Family::none, but the node then carries a null address,
            // which is how getifaddrs shows an interface that has none.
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

    // An empty list is a null head, so the walk must accept null as well as a first node.
    const struct ifaddrs* head() const { return nodes_.empty() ? nullptr : &nodes_.front(); }

private:
    // deques keep element addresses stable as they grow, and the list points
    // into them
    std::deque<std::string> names_;
    std::deque<struct sockaddr_storage> addresses_;
    std::deque<struct ifaddrs> nodes_;
};

using Records = std::vector<std::pair<std::string, std::string>>;

constexpr unsigned up = IFF_UP | IFF_RUNNING;
// Differs from `up` by IFF_LOOPBACK alone, so a case that swaps the two shows that this flag
// decides whether an entry is skipped.
constexpr unsigned loopback = IFF_UP | IFF_RUNNING | IFF_LOOPBACK;

struct WalkCase {
    const char* label;
    std::vector<FakeEntry> entries;
    // Name and address pairs in the order the walk must give them.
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

TEST(FormatIpv4, WritesWhatInetNtopWrites) {
    std::vector<std::uint32_t> addresses = {0, 0xffffffff, 0x0a000005, 0x01020304, 0x64140300, 0x7f000001,
                                            0xc0a80117, 0x09636409, 0x0a0b0c0d, 0xfefdfcfb};
    // Plus many others, so that every octet value appears in every position.
    for (std::uint32_t i = 0; i < 256 * 97; ++i) addresses.push_back(i * 2654435761u);
    for (std::uint32_t host : addresses) {
        struct in_addr address {};
        address.s_addr = htonl(host);
        char expected[INET_ADDRSTRLEN];
        ASSERT_TRUE(::inet_ntop(AF_INET, &address, expected, sizeof expected));
        // ASSERT ends the test at the first mismatch, which keeps a broken formatter from printing
        // thousands of failures.
        ASSERT_EQ(formatIpv4(address).view(), std::string_view(expected)) << host;
    }
}

class CollectNetInfo : public TrackedTest {};

TEST_F(CollectNetInfo, Cases) {
    for (const WalkCase& c : walk_cases) {
        SCOPED_TRACE(c.label);
        const FakeIfaddrs list(c.entries);
        const List<NetInfo> infos = collectNetInfo(allocator, list.head());
        // Copied into plain strings so that gtest can compare and print both sides.
        Records got;
        for (const NetInfo& info : infos)
            got.emplace_back(std::string_view(info.interface_name), std::string_view(info.ipv4_addr));
        // Vector equality checks order and count as well as content; the row about list order
        // depends on that.
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(CollectNetInfo, AllocationFailureLeaksNothing) {
    // The fake list is built outside the lambda, so its own memory does not come from the
    // allocator whose failures are walked. One entry is skipped and three are kept, the first with
    // a 14-character name and a 15-character address.
    const FakeIfaddrs list({{"lo", loopback, Family::ipv4, "127.0.0.1"},
                            {"enp3s0f1np1abc", up, Family::ipv4, "192.168.100.200"},
                            {"wlp2s0", up, Family::ipv4, "10.0.0.5"},
                            {"docker0", up, Family::ipv4, "172.17.0.1"}});
    // The result is discarded because only the allocations matter here. The lower bound keeps the
    // test from passing when the walk reports fewer than two.
    EXPECT_GE(walkAllocationFailures([&](Allocator a) { (void)collectNetInfo(a, list.head()); }), 2u);
}

// ---- the kernel's address dump ----

// Netlink messages laid out as the kernel sends them, built attribute by
// attribute.
class Dump {
public:
    // An RTM_NEWADDR message's header; its attributes follow with add().
    Dump& address(int index, unsigned char family = AF_INET, std::uint32_t sequence = 1) {
        // The default sequence of 1 is the one the test hands to the parser; a different number
        // makes the message belong to another request.
        struct ifaddrmsg body {};
        body.ifa_family = family;
        body.ifa_prefixlen = 24;
        body.ifa_index = static_cast<unsigned>(index);
        return message(RTM_NEWADDR, sequence, &body, sizeof body);
    }
    // Appends to the last message, so address() must have come first. rta_len counts the attribute
    // header and payload but not the padding: the label "eth0" with its zero is 5 bytes, giving a
    // length of 9, while the buffer grows by 12.
    Dump& add(unsigned short type, const void* payload, std::size_t size) {
        struct rtattr attribute {};
        attribute.rta_type = type;
        attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        put(&attribute, sizeof attribute);
        put(payload, size);
        pad();
        // The message has grown, so its header must be given the new length; otherwise the
        // attribute would lie outside it.
        finish();
        return *this;
    }
    Dump& ipv4(unsigned short type, const char* text) {
        // The check on inet_pton makes a mistyped address in a case fail, where it would otherwise
        // go in as 0.0.0.0.
        struct in_addr address {};
        EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1);
        return add(type, &address, sizeof address);
    }
    Dump& label(std::string_view name) {
        // The closing zero is part of the payload, as in the kernel's labels. The length is not
        // limited here, which lets a case build a label too long for an interface name.
        std::string with_zero(name);
        with_zero += '\0';
        return add(IFA_LABEL, with_zero.data(), with_zero.size());
    }
    // The error goes in as given, so callers pass it negative, as in done(-EINTR). failed()
    // differs: it takes the positive number and negates it.
    Dump& done(int error = 0, std::uint32_t sequence = 1) { return message(NLMSG_DONE, sequence, &error, sizeof error); }
    Dump& failed(int error) {
        struct nlmsgerr body {};
        body.error = -error;
        return message(NLMSG_ERROR, 1, &body, sizeof body);
    }
    // The last message's stated length grown past its bytes.
    Dump& overstated() {
        // Has to be the last call in a chain, because add() would set the length right again. For
        // one address message with one IPv4 attribute the true length is 16 + 8 + 8 = 32 bytes,
        // and the header then claims 40.
        struct nlmsghdr header;
        std::memcpy(&header, bytes_.data() + last_, sizeof header);
        header.nlmsg_len += 8;
        std::memcpy(bytes_.data() + last_, &header, sizeof header);
        return *this;
    }
    // A view into bytes_, valid only until the next message or attribute is added.
    std::span<const char> bytes() const { return bytes_; }

private:
    Dump& message(unsigned short type, std::uint32_t sequence, const void* body, std::size_t size) {
        // Noted before anything is appended, so that it marks where the new header starts. The
        // header goes in with length 0, and finish() fills it in once the body is there.
        last_ = bytes_.size();
        struct nlmsghdr header {};
        header.nlmsg_type = type;
        header.nlmsg_flags = NLM_F_MULTI;
        header.nlmsg_seq = sequence;
        put(&header, sizeof header);
        put(body, size);
        pad();
        finish();
        return *this;
    }
    void put(const void* data, std::size_t size) {
        const auto* from = static_cast<const char*>(data);
        bytes_.insert(bytes_.end(), from, from + size);
    }
    // Aligns the whole buffer, which also aligns the current message, since each message starts on
    // an aligned offset.
    void pad() { bytes_.resize(NLMSG_ALIGN(bytes_.size())); }
    void finish() {
        // The header is copied out and back because the bytes sit in a char buffer, which must not
        // be accessed through an nlmsghdr pointer. The length runs from last_ to the end, padding
        // included.
        struct nlmsghdr header;
        std::memcpy(&header, bytes_.data() + last_, sizeof header);
        header.nlmsg_len = static_cast<std::uint32_t>(bytes_.size() - last_);
        std::memcpy(bytes_.data() + last_, &header, sizeof header);
    }
    std::vector<char> bytes_;
    // An offset and not a pointer, since bytes_ may move as it grows.
    std::size_t last_ = 0;
};

struct DumpCase {
    const char* what;
    // Held by value: the chained calls return a reference to a temporary, which is copied here
    // before it goes away.
    Dump dump;
    DumpPart part;
    // Compared only when `part` is not unsure. An empty name stands for a message that had no
    // label.
    std::vector<std::tuple<int, std::string, std::string>> addresses; // index, name, address
};

TEST_F(CollectNetInfo, AddressDumpReadAsGetifaddrsReadsIt) {
    const char zero[4] = {};
    const DumpCase cases[] = {
        {"an empty part", Dump(), DumpPart::more, {}},
        {"labels and the end of the dump in one part",
         Dump()
             .address(2).ipv4(IFA_ADDRESS, "10.0.0.5").ipv4(IFA_LOCAL, "10.0.0.5").label("eth0")
             .address(2).ipv4(IFA_ADDRESS, "10.0.0.6").ipv4(IFA_LOCAL, "10.0.0.6").label("eth0:web")
             .address(9).ipv4(IFA_LOCAL, "192.168.1.2").label("br0")
             .done(),
         DumpPart::done,
         {{2, "eth0", "10.0.0.5"}, {2, "eth0:web", "10.0.0.6"}, {9, "br0", "192.168.1.2"}}},
        {"the dump goes on past this part",
         Dump().address(300).ipv4(IFA_ADDRESS, "10.1.0.1").label("if3"), DumpPart::more, {{300, "if3", "10.1.0.1"}}},
        {"no label: the interface's own name is asked later",
         Dump().address(4).ipv4(IFA_ADDRESS, "10.2.0.1"), DumpPart::more, {{4, "", "10.2.0.1"}}},
        {"point to point: the local address, whichever comes first",
         Dump()
             .address(5).ipv4(IFA_ADDRESS, "10.6.0.1").ipv4(IFA_LOCAL, "10.5.0.1").label("tun0")
             .address(5).ipv4(IFA_LOCAL, "10.5.0.2").ipv4(IFA_ADDRESS, "10.6.0.2").label("tun0"),
         DumpPart::more,
         {{5, "tun0", "10.5.0.1"}, {5, "tun0", "10.5.0.2"}}},
        {"other families and addresses without an address left out",
         Dump()
             .address(2, AF_INET6).add(IFA_ADDRESS, "0123456789abcdef", 16).label("eth0")
             .address(2).label("eth0")
             .address(3).ipv4(IFA_LOCAL, "10.3.0.1").add(IFA_FLAGS, zero, sizeof zero).label("eth1"),
         DumpPart::more,
         {{3, "eth1", "10.3.0.1"}}},
        {"the dump's own error", Dump().address(2).ipv4(IFA_LOCAL, "10.0.0.1").done(-EINTR), DumpPart::unsure, {}},
        {"an error for the request", Dump().failed(EPERM), DumpPart::unsure, {}},
        {"another request's message", Dump().address(2, AF_INET, 7).ipv4(IFA_LOCAL, "10.0.0.1"), DumpPart::unsure, {}},
        {"a message cut short", Dump().address(2).ipv4(IFA_LOCAL, "10.0.0.1").overstated(), DumpPart::unsure, {}},
        {"an address of another size", Dump().address(2).add(IFA_LOCAL, "abc", 3), DumpPart::unsure, {}},
        {"a label longer than a name", Dump().address(2).ipv4(IFA_LOCAL, "10.0.0.1").label("a-label-of-16-bytes"),
         DumpPart::unsure, {}},
    };
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(c.what);
        List<DumpedAddress> addresses(allocator);
        // The 1 is the sequence the parser should accept; the case built with 7 must therefore be
        // unsure.
        EXPECT_EQ(parseAddressDump(c.dump.bytes(), 1, addresses), c.part);
        // What the list holds after an unsure result is left unchecked. Some of these cases have a
        // good address ahead of the error.
        if (c.part == DumpPart::unsure) continue;
        std::vector<std::tuple<int, std::string, std::string>> got;
        for (const DumpedAddress& a : addresses) {
            char text[INET_ADDRSTRLEN];
            ASSERT_TRUE(::inet_ntop(AF_INET, &a.address, text, sizeof text));
            got.emplace_back(a.index, std::string(a.nameView()), text);
        }
        EXPECT_EQ(got, c.addresses);
    }
}

using Commands = std::vector<std::vector<std::string>>;

// Compares the address dump with getifaddrs' list in a network namespace
// whose interfaces `commands` make. Returns "same", or both lists where they
// differ, or "refused: " and the reason where a tool was refused;
// std::nullopt where the namespace itself was refused.
std::optional<std::string> againstGetifaddrs(const Commands& commands) {
    // A new network namespace starts with nothing but a loopback interface that is down, so the
    // commands decide what is listed and the host's interfaces stay untouched.
    return runInNamespaces(CLONE_NEWNET, [&]() -> std::optional<std::string> {
        try {
            for (const auto& command : commands) runTool(command);
        } catch (const Refused& refused) {
            return std::string("refused: ") + refused.what();
        }
        // Declared before the lists so that it is destroyed after them, as they give their memory
        // back to it.
        TrackingResource resource;
        const Allocator allocator(&resource);
        // The dump itself, not getNetInfo, which falls back to getifaddrs' list
        // where the dump fails.
        const std::optional<List<NetInfo>> infos = dumpInterfaceAddresses(allocator);
        // Neither this text nor "no list" begins with "refused: ", so the callers count both as
        // failures and do not skip.
        if (!infos) return "no dump";
        struct ifaddrs* raw = nullptr;
        if (::getifaddrs(&raw) != 0) return "no list";
        // Passing getifaddrs' list through collectNetInfo applies the same filter for loopback and
        // IPv6 that the dump is expected to apply. The result is read after freeifaddrs, so it
        // must not point into the raw list.
        const List<NetInfo> expected = collectNetInfo(allocator, raw);
        ::freeifaddrs(raw);
        // One line for each record, in list order, so two lists with the same addresses in a
        // different order count as different.
        const auto text = [](const List<NetInfo>& list) {
            std::string out;
            for (const NetInfo& info : list)
                out += std::string(info.interface_name) + " " + std::string(info.ipv4_addr) + "\n";
            return out;
        };
        return text(*infos) == text(expected) ? std::string("same")
                                              : "getNetInfo:\n" + text(*infos) + "getifaddrs:\n" + text(expected);
    });
}

// The dump matches getifaddrs' list also where the kernel lists interfaces
// out of index order or addresses carry labels.
TEST(DumpInterfaceAddresses, GivesWhatGetifaddrsGives) {
    // Explicit indexes make creation order, index order and hash order disagree. With 256 buckets,
    // indexes 300, 45 and 257 fall into buckets 44, 45 and 1, so a walk by bucket gives 257, 300,
    // 45, which is neither sorted nor the order of creation. The two batch cases give 61 addresses
    // on 60 bridges, and 130 times 4, or 520, addresses.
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
        {"loopback with more addresses, and a loopback address elsewhere",
         {{"ip", "link", "set", "lo", "up"},
          {"ip", "addr", "add", "10.7.0.1/24", "dev", "lo"},
          {"ip", "link", "add", "br0", "type", "bridge"},
          {"ip", "addr", "add", "127.0.0.2/8", "dev", "br0"}}},
        // ip -batch makes many interfaces in one run of the tool.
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
        const std::optional<std::string> said = againstGetifaddrs(commands);
        // A skip returns from the test, so the remaining cases are not tried either.
        if (!said) GTEST_SKIP() << "network namespaces refused here";
        if (said->starts_with("refused: ")) GTEST_SKIP() << *said;
        // EXPECT lets the later cases run after a mismatch, and the message then shows both lists.
        EXPECT_EQ(*said, "same");
    }
}

// 300 interfaces with indexes above 256 made out of their order, every third
// up, some with three addresses, some with a labelled one or a point-to-point
// one, and one moved to another namespace and back, so that it comes last in
// the kernel's own list of interfaces but keeps its index. Dummy interfaces
// where the kernel has the module, else veth pairs. The other namespace is
// the sleep's and is reached through its process id, so no name is shared
// with another run.
TEST(DumpInterfaceAddresses, GivesWhatGetifaddrsGivesForHundredsOfInterfaces) {
    // Since 7 and 300 share no factor, index() gives each interface its own number from 260 to
    // 559: if0 gets 260, if42 gets 554 and if43 gets 261. A veth pair is made at each even number
    // and covers the odd one after it. The readlink loop waits until the background process has
    // really entered its new namespace; moving if7 earlier could leave it where it was. $$ is
    // expanded by the outer shell, so it names the namespace to return to, and the sleep is killed
    // only once if7 is back.
    const char* script = R"sh(set -e
if ip link add probe0 type dummy 2>/dev/null; then
  ip link del probe0
  kind=dummy
else
  kind=veth
fi
index() { echo $((260 + ($1 * 7) % 300)); }
i=0
{ while [ $i -lt 300 ]; do
    if [ $kind = dummy ]; then
      echo "link add if$i index $(index $i) type dummy"
    elif [ $((i % 2)) = 0 ]; then
      echo "link add if$i index $(index $i) type veth peer name if$((i + 1)) index $(index $((i + 1)))"
    fi
    i=$((i + 1))
  done; } | ip -batch -
unshare -n sleep 100 & other=$!
until [ "$(readlink /proc/$other/ns/net)" != "$(readlink /proc/self/ns/net)" ]; do sleep 0.01; done
ip link set if7 netns $other
nsenter -t $other -n ip link set if7 netns $$
kill $other
i=0
{ while [ $i -lt 300 ]; do
    a=$((i / 200)).$((i % 200 + 1))
    echo "addr add 10.1.$a/32 dev if$i"
    case $((i % 10)) in
      3) echo "addr add 10.2.$a/24 dev if$i"; echo "addr add 10.3.$a/16 dev if$i" ;;
      7) echo "addr add 10.4.$a/24 dev if$i label if$i:1" ;;
      5) echo "addr add 10.5.$a peer 10.6.0.1 dev if$i" ;;
    esac
    if [ $((i % 3)) = 0 ]; then echo "link set if$i up"; fi
    i=$((i + 1))
  done; } | ip -batch -
)sh";
    const std::optional<std::string> said = againstGetifaddrs({{"sh", "-c", script}});
    if (!said) GTEST_SKIP() << "network namespaces refused here";
    if (said->starts_with("refused: ")) GTEST_SKIP() << *said;
    EXPECT_EQ(*said, "same");
}

} // namespace
