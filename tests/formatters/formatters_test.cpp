#include "formatters/formatters.hpp"

#include "ascii/colors.hpp"
#include "support/memory.hpp"

#include <gtest/gtest.h>

namespace {

class Formatters : public TrackedTest {};

TEST_F(Formatters, LineFormsPlaceKeyColourColonAndResetExactly) {
    EXPECT_EQ(plainLine(allocator, "Kernel", Yellow, "Linux 6.1"), "\x1b[33mKernel:\x1b[0m Linux 6.1");
    EXPECT_EQ(plainLine(allocator, "", Yellow, "v"), "\x1b[33m:\x1b[0m v");
    EXPECT_EQ(qualifiedLine(allocator, "Disk", Yellow, "/", "1.00 / 2.00 GB (50%)"),
              "\x1b[33mDisk (/):\x1b[0m 1.00 / 2.00 GB (50%)");
    EXPECT_EQ(unspacedLine(allocator, "Packages", Yellow, " Dpkg: 3"), "\x1b[33mPackages:\x1b[0m Dpkg: 3");
    EXPECT_EQ(unspacedLine(allocator, "Packages", Yellow, ""), "\x1b[33mPackages:\x1b[0m");
}

TEST_F(Formatters, CustomLineIsColourKeyAndResetOnly) {
    const std::string_view color = "\x1b[38;2;128;128;128m";
    auto line = getFormattedCustom(allocator, "\u2500\u2500\x1b[1m", color);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(std::get<Line>(*line), "\x1b[38;2;128;128;128m\u2500\u2500\x1b[1m\x1b[0m");
    EXPECT_EQ(std::get<Line>(*getFormattedCustom(allocator, "", Yellow)), "\x1b[33m\x1b[0m");
}

TEST_F(Formatters, HeaderColoursBothNamesAndLeavesTheAtPlain) {
    EXPECT_EQ(getFormattedUsernameHostname(allocator, Yellow, "U", "H"),
              "\x1b[33mU\x1b[0m@\x1b[33mH\x1b[0m");
}

} // namespace
