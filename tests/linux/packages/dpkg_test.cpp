#include "linux/packages/dpkg.hpp"

#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

class DpkgTest : public TrackedTest {};

TEST_F(DpkgTest, CountsNonOverlappingBlankLines) {
    struct Case {
        std::string_view text;
        std::uint64_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"Package: a\n", 0},
        {"Package: a\n\nPackage: b\n\nPackage: c\n\n", 3},
        {"Package: a\n\nPackage: b", 1},
        {"\n\n\n", 1},
        {"\n\n\n\n", 2},
        {"a\r\n\r\nb", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(countBlankLines(c.text), c.count) << c.text;
}

TEST_F(DpkgTest, ReadsTheWholeStatusFile) {
    EXPECT_EQ(countDpkgPackages(allocator, KESTRION_FIXTURES "/packages/dpkg_status"), 3u);
    const TempDir dir;
    // Larger than any buffer a reader might start with: the one read must take it all.
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "Package: p" + std::to_string(i) + "\nStatus: install ok installed\n\n";
    EXPECT_EQ(countDpkgPackages(allocator, dir.write("big", big).c_str()), 20000u);
    EXPECT_EQ(countDpkgPackages(allocator, dir.write("empty", "").c_str()), 0u);
}

TEST_F(DpkgTest, PassesFileErrorsOn) {
    const TempDir dir;
    EXPECT_EQ(countDpkgPackages(allocator, dir.at("missing").c_str()), fail(Error::FileNotFound));
    EXPECT_EQ(countDpkgPackages(allocator, dir.path().c_str()), fail(Error::IsDir));
}

TEST_F(DpkgTest, AllocationFailureLeaksNothing) {
    walkAllocationFailures([](Allocator a) {
        EXPECT_EQ(countDpkgPackages(a, KESTRION_FIXTURES "/packages/dpkg_status"), 3u);
    });
}

} // namespace
