// Every blank-line counter gives the plain left-to-right count.
#include "utils/blank_lines.hpp"

#include "utils/text.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

TEST(BlankLines, CountsNonOverlappingPairsOfNewlines) {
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
    for (const BlankLineCounter& counter : blankLineCounters()) {
        SCOPED_TRACE(counter.name);
        for (const Case& c : cases) EXPECT_EQ(counter.count(c.text), c.count) << c.text;
    }
    for (const Case& c : cases) EXPECT_EQ(countBlankLines(c.text), c.count) << c.text;
}

TEST(BlankLines, EveryX86ProcessorGetsTheSse2Counter) {
#if defined(__x86_64__)
    ASSERT_GE(blankLineCounters().size(), 2u);
    EXPECT_STREQ(blankLineCounters()[1].name, "sse2");
#endif
    EXPECT_STREQ(blankLineCounters()[0].name, "plain");
}

// Every wide counter must agree with a plain left-to-right count wherever the
// newlines fall: across block boundaries, in runs of any length, at the end,
// and from any alignment of the text.
TEST(BlankLines, WideScanAgreesWithAPlainCountAtEveryAlignment) {
    auto reference = [](std::string_view text) { return countOccurrences(text, "\n\n"); };
    for (const BlankLineCounter& counter : blankLineCounters()) {
        SCOPED_TRACE(counter.name);
        std::uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1103515245u + 12345u; };
        for (int round = 0; round < 2000; ++round) {
            const std::size_t shift = next() % 64;
            std::string buffer(shift + next() % 300, 'a');
            const unsigned density = next() % 4 + 1; // from mostly text to mostly newlines
            for (char& c : buffer)
                if (next() % 5 < density) c = '\n';
            const std::string_view text = std::string_view(buffer).substr(shift);
            ASSERT_EQ(counter.count(text), reference(text)) << testing::PrintToString(text);
        }
        for (std::size_t offset = 0; offset < 130; ++offset) {
            for (std::size_t run = 1; run <= 5; ++run) {
                std::string text(200, 'a');
                text.replace(offset, run, std::string(run, '\n'));
                ASSERT_EQ(counter.count(text), run / 2) << "offset " << offset << " run " << run;
            }
        }
    }
}

// What a chunk leaves to pair with the next: the last newline of an odd run at its end.
TEST(BlankLines, AChunkCarriesTheLastNewlineOfAnOddRunAtItsEnd) {
    struct Case {
        std::string_view chunk;
        std::size_t carried;
    };
    const Case cases[] = {{"", 0}, {"a", 0}, {"a\n", 1}, {"a\n\n", 0}, {"\n\n\n", 1}, {"\n\na", 0}};
    for (const Case& c : cases) EXPECT_EQ(unpairedNewline(c.chunk), c.carried) << testing::PrintToString(c.chunk);
}

} // namespace
