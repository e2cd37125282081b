/*
 * Checks that a hex colour string converts to RGB and then to the terminal's 24-bit foreground
 * escape. One table drives both steps: a row with an escape must print exactly that, and a row
 * without one must fail with its named error.
 */
#include "ascii/colors.hpp"

#include <gtest/gtest.h>

namespace {

struct ColorCase {
    std::string_view text;
    std::string_view escape; // empty when an error is expected
    Error error;
};

TEST(HexColor, ConvertsToTheTwentyFourBitEscapeOrNamesTheFault) {
    // Six or seven characters are not enough by themselves: "#ffa50" leaves five digits and
    // "ffa5001" has seven. "##ffff" is as long as "#ffa50", yet the fault named must be its
    // character.
    const ColorCase cases[] = {
        {"#FFA500", "\x1b[38;2;255;165;0m", {}},
        {"ffa500", "\x1b[38;2;255;165;0m", {}},
        {"#000000", "\x1b[38;2;0;0;0m", {}},
        {"#ffffff", "\x1b[38;2;255;255;255m", {}},
        {"#fFa5B0", "\x1b[38;2;255;165;176m", {}},
        {"", "", Error::InvalidHexColorLength},
        {"#fff", "", Error::InvalidHexColorLength},
        {"#ffa5000", "", Error::InvalidHexColorLength},
        {"#ffa50", "", Error::InvalidHexByteLength},
        {"ffa5001", "", Error::InvalidHexByteLength},
        {"#gfa500", "", Error::InvalidHexChar},
        {"#ffa5zz", "", Error::InvalidHexChar},
        {" ffa500", "", Error::InvalidHexChar},
        {"##ffff", "", Error::InvalidHexChar},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto rgb = hexColorToRgb(c.text);
        if (c.escape.empty()) {
            ASSERT_FALSE(rgb.has_value());
            EXPECT_EQ(errorName(rgb.error()), errorName(c.error));
            continue;
        }
        ASSERT_TRUE(rgb.has_value()) << errorName(rgb.error());
        std::array<char, 32> buffer;
        EXPECT_EQ(rgbToAnsiColor(buffer, *rgb), c.escape);
    }
}

TEST(HexColor, EscapeLengthStaysWithinItsBuffer) {
    std::array<char, 32> buffer;
    // Seven bytes come before the numbers and an m after them: 8 + 5 for 0;0;0 is 13, and 8 + 11
    // for 255;255;255, the longest case, is 19.
    EXPECT_EQ(rgbToAnsiColor(buffer, {0, 0, 0}).size(), 13u);
    EXPECT_EQ(rgbToAnsiColor(buffer, {255, 255, 255}).size(), 19u);
}

} // namespace
