#include "linux/packages/dpkg.hpp"

#include "support/memory.hpp"
#include "support/temp_dir.hpp"
#include "utils/file.hpp"
#include "utils/text.hpp"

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
    for (const BlankLineCounter& counter : blankLineCounters()) {
        SCOPED_TRACE(counter.name);
        for (const Case& c : cases) EXPECT_EQ(counter.count(c.text), c.count) << c.text;
    }
    for (const Case& c : cases) EXPECT_EQ(countBlankLines(c.text), c.count) << c.text;
}

TEST_F(DpkgTest, EveryX86ProcessorGetsTheSse2Counter) {
#if defined(__x86_64__)
    ASSERT_GE(blankLineCounters().size(), 2u);
    EXPECT_STREQ(blankLineCounters()[1].name, "sse2");
#endif
    EXPECT_STREQ(blankLineCounters()[0].name, "plain");
}

// Every wide counter must agree with a plain left-to-right count wherever the
// newlines fall: across block boundaries, in runs of any length, at the end,
// and from any alignment of the text.
TEST_F(DpkgTest, WideScanAgreesWithAPlainCountAtEveryAlignment) {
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

TEST_F(DpkgTest, ReadsTheWholeStatusFile) {
    EXPECT_EQ(countDpkgPackages(allocator, KESTRION_FIXTURES "/packages/dpkg_status"), 3u);
    const TempDir dir;
    // Many chunks long: every record is counted once.
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "Package: p" + std::to_string(i) + "\nStatus: install ok installed\n\n";
    EXPECT_EQ(countDpkgPackages(allocator, dir.write("big", big).c_str()), 20000u);
    EXPECT_EQ(countDpkgPackages(allocator, dir.write("empty", "").c_str()), 0u);
}

// The file is counted a chunk at a time: runs of newlines cut by the end of
// a chunk, wherever the cut falls in them, pair as in one piece.
TEST_F(DpkgTest, RunsOfNewlinesAcrossTheEndOfAChunkPairAsInOnePiece) {
    const TempDir dir;
    for (std::size_t run = 1; run <= 5; ++run) {
        for (std::size_t before = 0; before <= run; ++before) {
            std::string text(2 * count_chunk_size + 10, 'a');
            text.replace(count_chunk_size - before, run, std::string(run, '\n'));
            text.replace(3, 2, "\n\n");
            EXPECT_EQ(countDpkgPackages(allocator, dir.write("status", text).c_str()), 1 + run / 2)
                << "run " << run << ", " << before << " before the end of the chunk";
        }
    }
    // Nothing but newlines: every chunk ends in the middle of the run.
    const std::string newlines(3 * count_chunk_size + 3, '\n');
    EXPECT_EQ(countDpkgPackages(allocator, dir.write("status", newlines).c_str()), newlines.size() / 2);
}

TEST_F(DpkgTest, PassesFileErrorsOn) {
    const TempDir dir;
    EXPECT_EQ(countDpkgPackages(allocator, dir.at("missing").c_str()), fail(Error::FileNotFound));
    EXPECT_EQ(countDpkgPackages(allocator, dir.path().c_str()), fail(Error::IsDir));
}

TEST_F(DpkgTest, AllocationFailureLeaksNothing) {
    walkAllocationFailures(
        [](Allocator a) { EXPECT_EQ(countDpkgPackages(a, KESTRION_FIXTURES "/packages/dpkg_status"), 3u); });
}

} // namespace
