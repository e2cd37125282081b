/*
 * Runs the local address formatter inside a fresh network namespace, so that the interfaces and
 * addresses are known and the host's stay untouched. Each test hands a function to a child, which
 * sets up interfaces through ioctl calls, formats, and sends back one string; the parent compares
 * that text. No string at all means that the setup was refused, and the test is skipped.
 */
#include "formatters/formatters.hpp"

#include "ascii/colors.hpp"
#include "support/namespace_child.hpp"
#include "support/memory.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <vector>

namespace {

// Lines of a list formatter's result, each ended by "\n", or what went wrong.
std::string linesOf(const Expected<Result>& result) {
    // Errors and results of the wrong kind become text too, since a string is what the child can
    // hand to the parent for comparison.
    if (!result) return "error " + std::string(errorName(result.error()));
    if (!std::holds_alternative<LineList>(*result)) return "a single line";
    std::string text;
    for (const Line& line : std::get<LineList>(*result)) text.append(line).append("\n");
    return text;
}

// Owns a datagram socket that serves purely as a handle for the interface ioctls below; no traffic
// is sent through it.
class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~Socket() { ::close(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

bool bringUp(const Socket& socket, const char* interface) {
    struct ifreq request {};
    // The request starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
    // terminated even when it is cut.
    std::strncpy(request.ifr_name, interface, IFNAMSIZ - 1);
    if (::ioctl(socket.get(), SIOCGIFFLAGS, &request) != 0) return false;
    // Setting flags replaces the whole set, so the current ones are read first and IFF_UP is added
    // to them.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    return ::ioctl(socket.get(), SIOCSIFFLAGS, &request) == 0;
}

// Gives `interface` (or an alias label such as "tap0:1") an IPv4 address.
bool addAddress(const Socket& socket, const char* interface, const char* address) {
    struct ifreq request {};
    std::strncpy(request.ifr_name, interface, IFNAMSIZ - 1);
    auto* in = reinterpret_cast<struct sockaddr_in*>(&request.ifr_addr);
    in->sin_family = AF_INET;
    // inet_pton returns 1 for a valid address and 0 for malformed text, hence the comparison with
    // 1.
    if (::inet_pton(AF_INET, address, &in->sin_addr) != 1) return false;
    return ::ioctl(socket.get(), SIOCSIFADDR, &request) == 0;
}

// A tap interface that lives as long as its descriptor is open; it is left
// down, which must not hide its address.
class Tap {
public:
    explicit Tap(const char* name) : fd_(::open("/dev/net/tun", O_RDWR | O_CLOEXEC)) {
        struct ifreq request {};
        std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
        request.ifr_flags = IFF_TAP | IFF_NO_PI;
        // The ioctl is what creates the interface. It is skipped when the device could not be
        // opened, and ok_ is then false.
        ok_ = fd_ >= 0 && ::ioctl(fd_, TUNSETIFF, &request) == 0;
    }
    ~Tap() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

// Uses a resource of its own inside the child instead of the fixture's allocator. The returned
// text is a copy, so it outlives both the result and the resource.
std::string formatNet() {
    TrackingResource resource;
    return linesOf(getFormattedNetInfo(Allocator(&resource), "Local IP", Yellow));
}

class NetFormatter : public TrackedTest {};

TEST_F(NetFormatter, OnlyLoopbackGivesNoLine) {
    auto got = runInNamespaces(CLONE_NEWNET, []() -> std::optional<std::string> {
        const Socket socket;
        if (!bringUp(socket, "lo")) return std::nullopt;
        return formatNet();
    });
    if (!got) GTEST_SKIP() << "no network namespace here";
    EXPECT_EQ(*got, "");
}

// Three addresses on two tap interfaces, one of them under an alias label.
bool setUpTaps(const Socket& socket) {
    // The calls run left to right and stop at the first failure.
    return bringUp(socket, "lo") && addAddress(socket, "ktest0", "10.1.2.3") &&
           addAddress(socket, "ktest1", "192.168.7.9") && addAddress(socket, "ktest0:1", "10.1.2.4");
}

TEST_F(NetFormatter, OneLinePerAddressInListOrder) {
    auto got = runInNamespaces(CLONE_NEWNET, []() -> std::optional<std::string> {
        const Socket socket;
        // Both taps must stay in scope until the formatter has run, because closing a descriptor
        // removes its interface.
        const Tap first("ktest0");
        const Tap second("ktest1");
        if (!first.ok() || !second.ok() || !setUpTaps(socket)) return std::nullopt;
        return formatNet();
    });
    if (!got) GTEST_SKIP() << "no network namespace with tap interfaces here";
    // The alias address was added last but is listed right after the first address of ktest0, so
    // the order is that of the system's list and not that of the setup.
    EXPECT_EQ(*got, "\x1b[33mLocal IP (ktest0):\x1b[0m 10.1.2.3\n"
                    "\x1b[33mLocal IP (ktest0:1):\x1b[0m 10.1.2.4\n"
                    "\x1b[33mLocal IP (ktest1):\x1b[0m 192.168.7.9\n");
}

TEST_F(NetFormatter, AllocationFailureLeaksNothing) {
    auto got = runInNamespaces(CLONE_NEWNET, []() -> std::optional<std::string> {
        const Socket socket;
        const Tap first("ktest0");
        const Tap second("ktest1");
        if (!first.ok() || !second.ok() || !setUpTaps(socket)) return std::nullopt;
        // A failure recorded here lives in the child only; hand it back as text.
        const std::size_t points = walkAllocationFailures(
            [](Allocator a) { (void)getFormattedNetInfo(a, "A label of some length", Yellow); });
        if (::testing::Test::HasFailure()) return "leaked";
        return points >= 4 ? "walked" : "only " + std::to_string(points) + " allocation points";
    });
    if (!got) GTEST_SKIP() << "no network namespace with tap interfaces here";
    EXPECT_EQ(*got, "walked");
}

} // namespace
