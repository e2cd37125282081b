/*
 * Checks the two measurements that the layout rests on: the number of code points in a text, with
 * malformed UTF-8 refused, and the byte length of the longest value among the summary lines. The
 * second takes the whole list, because its first two entries, the header and the underline, must
 * not count.
 */
#include "ascii/measure.hpp"

#include "support/memory.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

struct CountCase {
    std::string text;
    std::size_t count;
    std::optional<Error> error;
};

TEST(CountCodepoints, CountsWellFormedUtf8AndRejectsTheRest) {
    std::string blocks;
    // A block and a space per round make 2 code points but 4 bytes, so a count of bytes would give
    // 80 where 40 is expected.
    for (int i = 0; i < 20; ++i) blocks += "\u2588 ";
    // The two errors divide by the first bad byte: 0x80, 0xF8 and 0xFF cannot lead a sequence by
    // their bit pattern. 0xC0, 0xC1 and 0xF5 have the pattern of a lead byte, so they count as bad
    // sequences, like overlong forms, surrogates and values past U+10FFFF.
    const CountCase cases[] = {
        {"", 0, {}},
        {blocks, 40, {}},
        {"\xC3\xA9", 1, {}},
        {"\x1b[0m", 4, {}},
        {"\xF0\x9F\x98\x80", 1, {}},
        {"\xF4\x8F\xBF\xBF", 1, {}},
        {"\x80", 0, Error::Utf8InvalidStartByte},
        {"\xF8", 0, Error::Utf8InvalidStartByte},
        {"ab\xFF", 0, Error::Utf8InvalidStartByte},
        {"\xE2\x96", 0, Error::InvalidUtf8},
        {"\xC0\xAF", 0, Error::InvalidUtf8},
        {"\xC1\xBF", 0, Error::InvalidUtf8},
        {"\xED\xA0\x80", 0, Error::InvalidUtf8},
        {"\xE0\x80\x80", 0, Error::InvalidUtf8},
        {"\xF0\x80\x80\x80", 0, Error::InvalidUtf8},
        {"\xF4\x90\x80\x80", 0, Error::InvalidUtf8},
        {"\xF5\x80\x80\x80", 0, Error::InvalidUtf8},
        {"\xC3\x28", 0, Error::InvalidUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        auto count = countCodepoints(c.text);
        if (c.error) {
            ASSERT_FALSE(count.has_value());
            EXPECT_EQ(errorName(count.error()), errorName(*c.error));
        } else {
            ASSERT_TRUE(count.has_value()) << errorName(count.error());
            EXPECT_EQ(*count, c.count);
        }
    }
}

class LongestSysInfo : public TrackedTest {};

TEST_F(LongestSysInfo, MeasuresValuesInBytesAfterTheFirstReset) {
    LineList lines(allocator);
    for (const char* line : {
             "\x1b[33muser-with-a-very-long-name\x1b[0m@\x1b[33mhost\x1b[0m", // header: never measured
             "-------------------------------------",                          // underline: never measured
             "\x1b[33mOS:\x1b[0m Debian",
             "\x1b[38;2;1;2;3m\xe2\x94\x80\xe2\x94\x80\x1b[0m", // custom line ends with the reset
         })
        lines.emplace_back(line);
    // "Debian" gives the 6: the space after the reset is left out, and the custom line adds
    // nothing because no text follows its reset.
    EXPECT_EQ(getLongestSysInfoStringLen(lines), 6u);

    lines.emplace_back("\x1b[33mLocale:\x1b[0m caf\xC3\xA9"); // é counts two bytes
    EXPECT_EQ(getLongestSysInfoStringLen(lines), 6u);
    lines.emplace_back("no reset in here"); // counted whole
    EXPECT_EQ(getLongestSysInfoStringLen(lines), 16u);
}

TEST_F(LongestSysInfo, IsZeroWithOnlyTheHeaderAndUnderline) {
    LineList lines(allocator);
    lines.emplace_back("\x1b[33ma\x1b[0m@\x1b[33mb\x1b[0m");
    lines.emplace_back("---");
    EXPECT_EQ(getLongestSysInfoStringLen(lines), 0u);
}

} // namespace
