#include "formatters/formatters.hpp"

#include "ascii/colors.hpp"
#include "linux/packages/packages.hpp"
#include "linux/packages/test_env.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

class PackagesFormatterTest : public TrackedTest {};

// Whatever this machine has installed, the line is the label followed
// directly by the text. The cache points at a temporary folder, so that a Nix
// count is not written into the user's own cache.
TEST_F(PackagesFormatterTest, LineIsLabelThenTheTextUnspaced) {
    const TempDir cache;
    const ScopedEnv xdg("XDG_CACHE_HOME", cache.path());
    const Expected<String> text = getPackagesInfo(allocator);
    ASSERT_TRUE(text.has_value()) << errorName(text.error());
    const Expected<Result> line = getFormattedPackagesInfo(allocator, "Packages", Yellow);
    ASSERT_TRUE(line.has_value()) << errorName(line.error());
    ASSERT_TRUE(std::holds_alternative<Line>(*line));
    EXPECT_EQ(std::string_view(std::get<Line>(*line)), "\x1b[33mPackages:\x1b[0m" + std::string(*text));
}

TEST_F(PackagesFormatterTest, NothingCountedEndsRightAfterTheReset) {
    const String text = formatPackageCounts(allocator, {});
    EXPECT_EQ(unspacedLine(allocator, "Packages", Yellow, text), "\x1b[33mPackages:\x1b[0m");
    const String some = formatPackageCounts(allocator, {.flatpak = 12, .dpkg = 2034});
    EXPECT_EQ(unspacedLine(allocator, "Packages", Yellow, some), "\x1b[33mPackages:\x1b[0m Flatpak: 12 Dpkg: 2034");
}

TEST_F(PackagesFormatterTest, AllocationFailureLeaksNothing) {
    const TempDir cache;
    const ScopedEnv xdg("XDG_CACHE_HOME", cache.path());
    walkAllocationFailures([](Allocator a) { (void)getFormattedPackagesInfo(a, "Packages", Yellow); });
}

} // namespace
