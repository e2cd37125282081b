// The header line names the host the kernel reports, at the longest lengths
// the kernel allows.
#include "sandboxed/sandbox.hpp"
#include "sandboxed/screen.hpp"

#include <gtest/gtest.h>

namespace {

// Whole pieces are added until the length is reached, then the excess is cut: nine 7-byte pieces
// make exactly 63, and for 64 a tenth is added and cut to its "h".
std::string nameOfLength(std::size_t length) {
    std::string name;
    for (std::size_t i = 0; name.size() < length; ++i)
        name += "host-" + std::to_string(i) + ".";
    name.resize(length);
    return name;
}

TEST(SandboxedHostname, HeaderShowsTheWholeNameUpToTheKernelsLimit) {
    TempDir home;
    writeConfig(home, {{"custom", "kestrion"}});
    // Linux allows 64 bytes in a host name, so the last length leaves room in uname's 65-byte
    // field for the terminator alone.
    for (std::size_t length : {1u, 63u, 64u}) {
        SCOPED_TRACE(length);
        const std::string name = nameOfLength(length);
        const SandboxResult result = runSandboxed(
            0,
            [&] {
                setHostname(name);
                return std::string();
            },
            sandboxOptions(home));
        ASSERT_SANDBOX_RAN(result);
        expectRun(result.run, screen({customLine("kestrion")}, name));
    }
}

} // namespace
