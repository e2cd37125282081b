#include "formatters/formatters.hpp"

#include "ascii/colors.hpp"
#include "ascii/measure.hpp"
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

// Text from the system that a terminal would take as a command: OSC 52
// (write the clipboard) ended by BEL, OSC 0 ended by ST, CSI in C1 form, DEL
// and the other C0 bytes; and every byte that does not begin a well-formed
// UTF-8 sequence, which a terminal not in UTF-8 mode reads as a character of
// its own (0x9B is CSI there).
TEST_F(Formatters, SystemTextShowsEveryControlCharacterAsAQuestionMark) {
    struct Case {
        std::string_view text;
        std::string_view shown;
    };
    const Case cases[] = {
        {"Debian GNU/Linux 12 (bookworm)", "Debian GNU/Linux 12 (bookworm)"},
        {"caf\xc3\xa9 \xe2\x82\xac \xe2\x96\x88 \xf0\x9f\x90\xa7", "caf\xc3\xa9 \xe2\x82\xac \xe2\x96\x88 \xf0\x9f\x90\xa7"},
        {"\x1b]52;c;aGk=\x07host", "?]52;c;aGk=?host"},
        {"\x1b]0;title\x1b\\x", "?]0;title?\\x"},
        {"\302\23331mred", "?31mred"},
        {"\xc2\x80\xc2\x9f\xc2\xa0\xc2\x7f", "??\xc2\xa0??"},
        {"a\177b", "a?b"},
        {std::string_view("\x00\t\n\r\x1f ", 6), "????? "},
        // The smallest and largest of each length pass.
        {"\xc2\xa0\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        // Each byte that does not begin a well-formed sequence becomes one "?".
        {"\x9b" "2J", "?2J"},                             // raw C1 CSI
        {"a\x80\xbf" "b", "a??b"},                          // stray continuation bytes
        {"\xff\xfe\xf5\xf8", "????"},                      // bytes that never start a sequence
        {"\xc0\x9b" "2J", "??2J"},                         // overlong CSI
        {"\xc1\xbf\xe0\x80\x80\xf0\x80\x80\x80", "?????????"}, // overlong forms
        {"\xed\xa0\x80\xed\xbf\xbf", "??????"},              // surrogates
        {"\xed\x9f\xbf", "\xed\x9f\xbf"},                    // the last code point before them
        {"\xf4\x90\x80\x80", "????"},                      // past U+10FFFF
        {"\xc2", "?"},                                    // cut short at the end
        {"x\xe2\x96", "x??"},
        {"\xf0\x9f\x90", "???"},
        {"\xe2\x96" "A", "??A"},                           // cut short by another byte
        {"\xe2\x1b[2J", "??[2J"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        Line shown(allocator);
        appendShown(shown, c.text);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(shownSize(c.text), c.shown.size());
    }
}

TEST_F(Formatters, ValuesQualifiersAndNamesAreShownKeysAndColoursPassAsTheyAre) {
    const std::string_view key = "\x1b[1mOS\x1b[22m";
    EXPECT_EQ(plainLine(allocator, key, Yellow, "a\x1b]0;t\x07"), "\x1b[33m\x1b[1mOS\x1b[22m:\x1b[0m a?]0;t?");
    EXPECT_EQ(qualifiedLine(allocator, "Local IP", Yellow, "e\x1b[2J\xc2\x9b", "10.0.0.1\x7f"),
              "\x1b[33mLocal IP (e?[2J?):\x1b[0m 10.0.0.1?");
    EXPECT_EQ(unspacedLine(allocator, "Packages", Yellow, " Nix: 4\x07"), "\x1b[33mPackages:\x1b[0m Nix: 4?");
    EXPECT_EQ(getFormattedUsernameHostname(allocator, Yellow, "u\x1b", "h\302\2332J"),
              "\x1b[33mu?\x1b[0m@\x1b[33mh?2J\x1b[0m");
    EXPECT_EQ(std::get<Line>(*getFormattedCustom(allocator, "\x1b[5m\x07", Yellow)), "\x1b[33m\x1b[5m\x07\x1b[0m");
}

// A value is measured as the terminal gets it: one column for each "?".
TEST_F(Formatters, AValueIsMeasuredAsShown) {
    LineList lines(allocator);
    lines.push_back(Line("header", allocator));
    lines.push_back(Line("------", allocator));
    lines.push_back(plainLine(allocator, "Shell", Yellow, "\302\233\302\233\302\233abc"));
    EXPECT_EQ(getLongestSysInfoStringLen(lines), 6u);
}

} // namespace
