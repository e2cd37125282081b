/*
 * Feeds meminfo text to the scanner and to the RAM and swap readers. The scan cases pass text
 * straight in and compare raw KiB values; most reader cases write the text to a file in a
 * temporary folder, pass its path and compare GiB figures and percentages. A field that is not
 * found counts as 0, which shapes the readers' results: a missing free figure shows everything in
 * use. Further tests cover the 512-byte read limit, a missing file and failing allocations.
 */
#include "linux/hardware/memory.hpp"

#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Position matters: the scan returns its values in this order, whatever the order of the lines,
// and the kib arrays of the cases follow it.
constexpr std::array<std::string_view, 3> ram_fields = {"MemTotal", "MemFree", "MemAvailable"};

struct ScanCase {
    const char* label;
    std::string_view text;
    std::array<double, 3> kib; // MemTotal, MemFree, MemAvailable
};

// A value is what stands between the first colon and the next, less trailing blanks, less three
// bytes for the unit, less surrounding spaces. So 123456 without a unit becomes 123, and a piece
// of under three bytes, such as " 5", holds nothing and leaves an earlier value in place.
const ScanCase scan_cases[] = {
    {"usual layout", "MemTotal:       16777216 kB\nMemFree:         1048576 kB\nMemAvailable:   10485760 kB\n",
     {16777216, 1048576, 10485760}},
    {"empty text", "", {0, 0, 0}},
    {"fields in another order", "MemAvailable: 3 kB\nBuffers: 9 kB\nMemTotal: 1 kB\n", {1, 0, 3}},
    {"trailing spaces and tabs", "MemTotal: 100 kB \t\nMemFree: 200 kB\t \n", {100, 200, 0}},
    {"leading blanks", " \tMemTotal: 100 kB\n", {100, 0, 0}},
    {"a value without its unit loses three bytes all the same", "MemTotal: 123456\n", {123, 0, 0}},
    {"too short to hold a unit: nothing held", "MemTotal: 7 kB\nMemTotal: 5\nMemTotal:\nMemFree: 2 kB\n", {7, 2, 0}},
    {"no colon holds nothing; a later line counts", "MemTotal 5 kB\nMemTotal: 6 kB\n", {6, 0, 0}},
    {"value cut at the next colon", "MemTotal: 5 kB: 6 kB\n", {5, 0, 0}},
    {"a later line of a field replaces it", "MemTotal: 1 kB\nMemTotal: 2 kB\n", {2, 0, 0}},
    {"the scan stops once every field is held",
     "MemTotal: 1 kB\nMemFree: 2 kB\nMemAvailable: 3 kB\nMemTotal: 4 kB\nMemFree: bad kB\n", {1, 2, 3}},
    {"longer names pass the prefix test", "MemTotalX: 8 kB\nMemFreeze: 9 kB\n", {8, 9, 0}},
    {"names count only at the start", "xMemTotal: 8 kB\nHugeMemFree: 9 kB\n", {0, 0, 0}},
    {"prefix test is case-sensitive", "memtotal: 8 kB\n", {0, 0, 0}},
    {"malformed lines of other fields are not looked at", "Buffers: lots kB\nMemFree: 2 kB\n", {0, 2, 0}},
    {"last line without newline", "MemAvailable: 42 kB", {0, 0, 42}},
};

TEST(ScanMeminfo, Cases) {
    for (const ScanCase& c : scan_cases) {
        SCOPED_TRACE(c.label);
        Expected<std::array<double, 3>> kib = scanMeminfo(c.text, ram_fields);
        ASSERT_TRUE(kib) << errorName(kib.error());
        EXPECT_EQ(*kib, c.kib);
    }
}

TEST(ScanMeminfo, FirstMatchingNameInFieldOrderClaimsTheLine) {
    constexpr std::array<std::string_view, 2> fields = {"Swap", "SwapFree"};
    // SwapFree also begins with Swap, which comes first in fields, so the 5 lands there and
    // SwapFree stays 0. Where one name is a prefix of another, the longer one has to come first to
    // get its own line.
    Expected<std::array<double, 2>> kib = scanMeminfo("SwapFree: 5 kB\n", fields);
    ASSERT_TRUE(kib);
    EXPECT_EQ(*kib, (std::array<double, 2>{5, 0}));
}

TEST(ScanMeminfo, MalformedValueIsAnErrorAtOnce) {
    // " kB" and "abc" are three bytes long, just enough to have a unit taken off; the empty rest
    // is an error, where a shorter piece would be ignored. In the first text the good second line
    // does not make up for the bad one.
    for (std::string_view text : {"MemTotal: lots kB\nMemTotal: 5 kB\n", "MemFree: kB\n", "MemFree:abc\n",
                                  "MemAvailable: 1 2 kB\n",
                                  // Only spaces are trimmed from the value.
                                  "MemTotal:\t16777216 kB\n"}) {
        SCOPED_TRACE(text);
        Expected<std::array<double, 3>> kib = scanMeminfo(text, ram_fields);
        ASSERT_FALSE(kib);
        EXPECT_EQ(kib.error(), Error::InvalidCharacter);
    }
}

class MemoryProbe : public TrackedTest {
protected:
    // Each call uses the same file name, so the text of a later case takes the place of the
    // earlier one.
    std::string meminfo(std::string_view content) { return dir.write("meminfo", content); }

    TempDir dir;
};

struct RamCase {
    const char* label;
    std::string_view meminfo;
    double size;
    double usage;
    unsigned percentage;
};

TEST_F(MemoryProbe, RamFigures) {
    // Usage is the total less MemAvailable: 16777216 - 10485760 = 6291456 KiB, or 6 GiB, and 6 of
    // 16 is 37.5%, cut to 37. With MemTotal missing the same subtraction gives 0 - 1 = -1, while
    // the percentage stays 0.
    const RamCase cases[] = {
        {"quarter free", "MemTotal: 16777216 kB\nMemFree: 1 kB\nMemAvailable: 10485760 kB\n", 16, 6, 37},
        {"percentage truncated", "MemTotal: 10000000 kB\nMemAvailable: 6426000 kB\n", 10000000 / 1048576.0,
         3574000 / 1048576.0, 35},
        {"MemAvailable missing: all in use", "MemTotal: 16777216 kB\nMemFree: 1048576 kB\n", 16, 16, 100},
        {"total of 0 divides by nothing", "MemTotal: 0 kB\nMemAvailable: 0 kB\n", 0, 0, 0},
        {"MemTotal missing", "MemAvailable: 1048576 kB\n", 0, -1, 0},
    };
    for (const RamCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The path is a temporary string that lives to the end of the full expression, so the
        // pointer from c_str() is valid throughout the call.
        Expected<RamInfo> ram = getRamInfo(allocator, meminfo(c.meminfo).c_str());
        ASSERT_TRUE(ram) << errorName(ram.error());
        EXPECT_EQ(ram->ram_size, c.size);
        EXPECT_EQ(ram->ram_usage, c.usage);
        EXPECT_EQ(ram->ram_usage_percentage, c.percentage);
    }
}

TEST_F(MemoryProbe, MalformedMemFreeIsAnError) {
    // MemFree does not enter the figures, yet it is scanned along with the other fields, so a bad
    // value there fails the whole reading.
    Expected<RamInfo> ram = getRamInfo(allocator, meminfo("MemTotal: 1 kB\nMemFree: - kB\n").c_str());
    ASSERT_FALSE(ram);
    EXPECT_EQ(ram.error(), Error::InvalidCharacter);
}

struct SwapCase {
    const char* label;
    std::string_view meminfo;
    std::optional<SwapInfo> swap;
};

TEST_F(MemoryProbe, SwapFigures) {
    // Dividing -1e-318 by 1048576 gives a magnitude of about 1e-324, under half the smallest
    // double above zero, so it rounds to zero. The test for no swap therefore has to look at the
    // converted total, not at the KiB value.
    const SwapCase cases[] = {
        {"one GiB used", "SwapTotal: 8388608 kB\nSwapFree: 7340032 kB\n", SwapInfo{8, 1, 12}},
        {"configured but all free", "SwapTotal: 8388608 kB\nSwapFree: 8388608 kB\n", SwapInfo{8, 0, 0}},
        {"SwapFree missing: all in use", "SwapTotal: 8388608 kB\n", SwapInfo{8, 8, 100}},
        {"no swap configured", "SwapTotal: 0 kB\nSwapFree: 0 kB\n", std::nullopt},
        // Too small to give any size in GiB: no swap, not a line of 0 of 0.
        {"a total that vanishes in GiB", "SwapTotal: -1e-318 kB\nSwapFree: 0 kB\n", std::nullopt},
        {"SwapTotal missing", "MemTotal: 1 kB\nSwapFree: 5 kB\n", std::nullopt},
        // SwapCached neither is nor begins with a scanned name.
        {"SwapCached is another field", "SwapCached: 4 kB\nSwapTotal: 0 kB\n", std::nullopt},
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.label);
        Expected<std::optional<SwapInfo>> swap = getSwapInfo(allocator, meminfo(c.meminfo).c_str());
        ASSERT_TRUE(swap) << errorName(swap.error());
        // Has to end the test on a mismatch, as the lines below dereference both optionals.
        ASSERT_EQ(swap->has_value(), c.swap.has_value());
        if (!c.swap) continue;
        EXPECT_EQ((*swap)->swap_size, c.swap->swap_size);
        EXPECT_EQ((*swap)->swap_usage, c.swap->swap_usage);
        EXPECT_EQ((*swap)->swap_usage_percentage, c.swap->swap_usage_percentage);
    }
}

TEST_F(MemoryProbe, RealisticFile) {
    const char* path = KESTRION_FIXTURES "/hardware/meminfo";
    Expected<RamInfo> ram = getRamInfo(allocator, path);
    ASSERT_TRUE(ram);
    // 11.25 of 31.25 is exactly 36%, whereas the swap's 1 of 8 is 12.5% and is cut to 12.
    EXPECT_EQ(ram->ram_size, 31.25);
    EXPECT_EQ(ram->ram_usage, 11.25);
    EXPECT_EQ(ram->ram_usage_percentage, 36);
    Expected<std::optional<SwapInfo>> swap = getSwapInfo(allocator, path);
    ASSERT_TRUE(swap && *swap);
    EXPECT_EQ((*swap)->swap_size, 8);
    EXPECT_EQ((*swap)->swap_usage, 1);
    EXPECT_EQ((*swap)->swap_usage_percentage, 12);
}

TEST_F(MemoryProbe, OnlyTheFirst512BytesAreRead) {
    const std::string filler = std::string(499, 'x') + "\n"; // 500 bytes
    // "SwapTotal: 1" ends at byte 512: too short a piece to hold a value.
    Expected<std::optional<SwapInfo>> cut =
        getSwapInfo(allocator, meminfo(filler + "SwapTotal: 1048576 kB\n").c_str());
    ASSERT_TRUE(cut) << errorName(cut.error());
    EXPECT_FALSE(*cut);
    // "SwapFree: 1" ends at byte 512; what is cut counts as not found.
    const std::string swap_lines = "\nSwapTotal: 1048576 kB\nSwapFree: 1048576 kB\n";
    // 478 bytes of filler, a line feed and the 22 bytes of the SwapTotal line come to 501, and
    // "SwapFree: 1" adds 11. The total survives while the free figure counts as 0, hence 100% in
    // use.
    Expected<std::optional<SwapInfo>> no_free =
        getSwapInfo(allocator, meminfo(std::string(478, 'x') + swap_lines).c_str());
    ASSERT_TRUE(no_free && *no_free) << (no_free ? "Disabled" : errorName(no_free.error()));
    EXPECT_EQ((*no_free)->swap_usage_percentage, 100);
}

TEST_F(MemoryProbe, MissingFileIsAnError) {
    EXPECT_EQ(getRamInfo(allocator, dir.at("missing").c_str()).error(), Error::FileNotFound);
    EXPECT_EQ(getSwapInfo(allocator, dir.at("missing").c_str()).error(), Error::FileNotFound);
}

TEST_F(MemoryProbe, AllocationFailureLeaksNothing) {
    const char* path = KESTRION_FIXTURES "/hardware/meminfo";
    // At least 1 is demanded so that a walk without a single failure point does not pass as a
    // success.
    EXPECT_GE(walkAllocationFailures([&](Allocator a) { (void)getRamInfo(a, path); }), 1u);
    EXPECT_GE(walkAllocationFailures([&](Allocator a) { (void)getSwapInfo(a, path); }), 1u);
}

} // namespace
