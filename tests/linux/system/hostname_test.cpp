/*
 * Checks getHostname against the name in /proc and against names set by the test itself, inside a
 * UTS namespace so that the machine keeps its own name.
 */
#include "linux/system/hostname.hpp"

#include "support/namespace_child.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

class GetHostname : public TrackedTest {};

TEST_F(GetHostname, MatchesTheKernelsOwnFile) {
    auto name = getHostname(allocator);
    ASSERT_TRUE(name);
    const std::string file = readWholeFile("/proc/sys/kernel/hostname");
    // The kernel ends the file with a newline that is not part of the name.
    EXPECT_EQ(std::string_view(*name), file.substr(0, file.find('\n')));
}

TEST_F(GetHostname, NamesUpToTheKernelsLimitAreWhole) {
    // 64 bytes is the longest host name Linux accepts.
    for (std::size_t length : {1u, 63u, 64u}) {
        SCOPED_TRACE(length);
        const std::string wanted(length, 'h');
        auto got = runInNamespaces(CLONE_NEWUTS, [&]() -> std::optional<std::string> {
            if (::sethostname(wanted.data(), wanted.size()) != 0) return std::nullopt;
            TrackingResource resource;
            auto name = getHostname(Allocator(&resource));
            // The error travels back as text, so that it fails the comparison below; an empty
            // result is kept for a name that could not be set, which skips the test.
            if (!name) return "error " + std::string(errorName(name.error()));
            return std::string(std::string_view(*name));
        });
        if (!got) GTEST_SKIP() << "no UTS namespace here to set a host name in";
        EXPECT_EQ(*got, wanted);
    }
}

} // namespace
