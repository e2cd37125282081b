#include "formatters/formatters.hpp"

#include "ascii/colors.hpp"
#include "linux/packages/packages.hpp"
#include "linux/packages/test_env.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace {

class PackagesFormatterTest : public TrackedTest {};

// Whatever this machine has installed, the line is the label followed
// directly by the text. The cache points at a temporary folder, so that a Nix
// count is not written into the user's own cache. The line is taken once,
// because other work may install packages while the test runs.
TEST_F(PackagesFormatterTest, LineIsLabelThenTheTextUnspaced) {
    const TempDir cache;
    const ScopedEnv xdg("XDG_CACHE_HOME", cache.path());
    const Expected<Result> line = getFormattedPackagesInfo(allocator, "Packages", Yellow);
    ASSERT_TRUE(line.has_value()) << errorName(line.error());
    ASSERT_TRUE(std::holds_alternative<Line>(*line));
    const std::string text(std::get<Line>(*line));
    const std::regex pieces("\x1b\\[33mPackages:\x1b\\[0m( Nix: [1-9][0-9]*)?( Flatpak: [1-9][0-9]*)?"
                            "( Dpkg: [1-9][0-9]*)?( Pacman: [1-9][0-9]*)?( Xbps: [1-9][0-9]*)?");
    EXPECT_TRUE(std::regex_match(text, pieces)) << text;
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
