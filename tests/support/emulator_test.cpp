// The emulator probes against what they stand for, on this machine: where
// there is no emulator they find none, and no test skips for them.
#include "support/emulator.hpp"
#include "support/namespace_child.hpp"
#include "support/temp_dir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <sys/mount.h>

namespace {

// Whether a file mounted over /proc/cpuinfo, in a mount namespace of its
// own, is what this process then reads there: what the sandboxed tests'
// fixtures need. None where the namespace or the mount is refused.
std::optional<bool> aFixtureCpuinfoIsRead() {
    TempDir dir;
    const std::string fixture = "processor\t: 0\nmodel name\t: kestrion fixture CPU\n";
    const std::string path = dir.write("cpuinfo", fixture);
    const std::optional<std::string> seen = runInNamespaces(CLONE_NEWNS, [&]() -> std::optional<std::string> {
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(path.c_str(), "/proc/cpuinfo", nullptr, MS_BIND, nullptr) != 0)
            return std::nullopt;
        std::ifstream file("/proc/cpuinfo");
        return std::string(std::istreambuf_iterator<char>(file), {});
    });
    if (!seen) return std::nullopt;
    return *seen == fixture;
}

TEST(EmulatorProbes, TheCpuinfoProbeSaysWhetherAFixtureCpuinfoReachesTheProgram) {
    const std::optional<bool> read = aFixtureCpuinfoIsRead();
    if (!read) GTEST_SKIP() << "no mount namespace of its own here, or no mount over /proc/cpuinfo";
    EXPECT_EQ(cpuinfoReachesTheProgram(), *read);
}

} // namespace
