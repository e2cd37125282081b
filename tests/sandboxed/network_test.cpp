// The Local IP lines from the interfaces of a fresh network namespace, made
// with ip(8) as veth and bridge interfaces (a kernel may lack the dummy
// module, and a user namespace may not open the tap device).
#include "sandboxed/sandbox.hpp"
#include "sandboxed/screen.hpp"

#include <gtest/gtest.h>

namespace {

using Commands = std::vector<std::vector<std::string>>;

SandboxResult runWithInterfaces(const Commands& commands, const ProgramOptions& options) {
    return runSandboxed(
        CLONE_NEWNET,
        [&] {
            for (const auto& command : commands)
                runTool(command);
            return std::string();
        },
        options);
}

struct NetworkCase {
    const char* what;
    Commands commands;
    std::vector<std::string> lines;
};

TEST(SandboxedNetwork, OneLinePerIPv4AddressInTheKernelsOrder) {
    const NetworkCase cases[] = {
        {"loopback and IPv6 addresses are left out",
         {{"ip", "link", "set", "lo", "up"},
          {"ip", "addr", "add", "127.0.0.2/8", "dev", "lo"},
          {"ip", "link", "add", "br0", "type", "bridge"},
          {"ip", "-6", "addr", "add", "fd00:5::1/64", "dev", "br0", "nodad"}},
         {}},
        {"interfaces by index, each one's addresses as added",
         {{"ip", "link", "set", "lo", "up"},
          // Left down, and its peer without an address: wan0's address still counts.
          {"ip", "link", "add", "wan0", "index", "2", "type", "veth", "peer", "name", "wan1", "index", "6"},
          {"ip", "addr", "add", "10.0.0.5/8", "dev", "wan0"},
          {"ip", "link", "add", "lan0", "index", "3", "type", "veth", "peer", "name", "lan1", "index", "4"},
          {"ip", "addr", "add", "10.9.0.1/24", "dev", "lan0"},
          {"ip", "addr", "add", "10.8.0.1/24", "dev", "lan0"},
          {"ip", "-6", "addr", "add", "fd00:9::1/64", "dev", "lan0", "nodad"},
          {"ip", "addr", "add", "172.16.0.1/16", "dev", "lan1"},
          {"ip", "link", "add", "br0", "index", "5", "type", "bridge"},
          {"ip", "addr", "add", "192.168.50.1/24", "dev", "br0"},
          {"ip", "link", "set", "br0", "up"}},
         {qualifiedLine("Local IP", "wan0", "10.0.0.5"), qualifiedLine("Local IP", "lan0", "10.9.0.1"),
          qualifiedLine("Local IP", "lan0", "10.8.0.1"), qualifiedLine("Local IP", "lan1", "172.16.0.1"),
          qualifiedLine("Local IP", "br0", "192.168.50.1")}},
    };
    TempDir home;
    writeConfig(home, {{"net", "Local IP"}});
    for (const NetworkCase& c : cases) {
        SCOPED_TRACE(c.what);
        const SandboxResult result = runWithInterfaces(c.commands, sandboxOptions(home));
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen(c.lines));
    }
}

} // namespace
