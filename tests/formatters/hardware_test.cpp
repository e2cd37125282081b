/*
 * Pins the exact text of the CPU, RAM, swap and disk lines in three layers. Hand-made records go
 * straight to the value formatters, then fixture files go through the probes into those same
 * formatters, and last the complete formatters run against the live system, where a regular
 * expression or a prefix stands in for the exact text. The allocation walks at the end cover the
 * same complete formatters.
 */
#include "formatters/hardware.hpp"

#include "ascii/colors.hpp"
#include "formatters/formatters.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <variant>

namespace {

class HardwareValues : public TrackedTest {};

struct CpuCase {
    std::string_view name;
    std::int32_t cores;
    float ghz;
    std::string_view text;
};

TEST_F(HardwareValues, Cpu) {
    // The frequencies are computed in float, as a probe would scale them. The float nearest to
    // 2.675 lies slightly below it, yet 2.68 is expected, so printf-style rounding of the exact
    // binary value, which gives 2.67, would fail here. An empty name keeps the space before the
    // count, and a core count of -1 is printed as it stands.
    const CpuCase cases[] = {
        {"AMD Ryzen 7 5800X 8-Core Processor", 16, 4850000.0f / 1e6f,
         "AMD Ryzen 7 5800X 8-Core Processor (16) @ 4.85 GHz"},
        {"Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz", 8, 3593.246f / 1000.0f,
         "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz (8) @ 3.59 GHz"},
        {"Unknown", 4, 0.0f, "Unknown (4) @ 0.00 GHz"},
        {"Xeon", 2, 2675000.0f / 1e6f, "Xeon (2) @ 2.68 GHz"},
        {"Xeon", 2, 1.8f, "Xeon (2) @ 1.80 GHz"},
        {"", 1, 1.0f, " (1) @ 1.00 GHz"},
        {"\tXeon", -1, 2.1f, "\tXeon (-1) @ 2.10 GHz"},
    };
    for (const CpuCase& c : cases) {
        SCOPED_TRACE(c.text);
        const CpuInfo cpu{String(c.name, allocator), c.cores, c.ghz};
        EXPECT_EQ(formatCpuValue(allocator, cpu), c.text);
    }
}

struct UsageCase {
    double usage;
    double size;
    std::uint8_t percentage;
    std::string_view gib_text;
};

TEST_F(HardwareValues, RamAndSwap) {
    // The percentages are whole numbers cut down, not rounded: 6 of 16 is 37.5 and is held as 37.
    // 15.625 has an exact binary form and must still show as 15.63, so a tie goes up, where
    // printf's usual half-to-even rounding would give 15.62.
    const UsageCase cases[] = {
        {6, 16, 37, "6.00 / 16.00 GiB (37%)"},
        {11.25, 31.25, 36, "11.25 / 31.25 GiB (36%)"},
        {1, 8, 12, "1.00 / 8.00 GiB (12%)"},
        {0, 8, 0, "0.00 / 8.00 GiB (0%)"},
        {15.625, 15.625, 100, "15.63 / 15.63 GiB (100%)"},
        {3574000 / 1048576.0, 10000000 / 1048576.0, 35, "3.41 / 9.54 GiB (35%)"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.gib_text);
        // The records take the size before the usage, the reverse of the case table and of the
        // printed text.
        EXPECT_EQ(formatRamValue(allocator, RamInfo{c.size, c.usage, c.percentage}), c.gib_text);
        EXPECT_EQ(formatSwapValue(allocator, SwapInfo{c.size, c.usage, c.percentage}), c.gib_text);
    }
    // No swap record at all is shown as a word, unlike a swap area that exists but is unused,
    // which prints 0.00 and 0%.
    EXPECT_EQ(formatSwapValue(allocator, std::nullopt), "Disabled");
}

TEST_F(HardwareValues, Disk) {
    // Sizes here are in units of 10^9 bytes, not GiB. 1000000 blocks of 4096 bytes are 4.096 GB,
    // and 262144 free blocks are 1.074 GB, which leaves 3.022 GB used, or 73.8% cut to 73. The
    // last case has zero blocks in total and must give 0% although there is nothing to divide by.
    EXPECT_EQ(formatDiskValue(allocator, diskInfoFromBlocks(4096, 1000000, 262144)), "3.02 / 4.10 GB (73%)");
    EXPECT_EQ(formatDiskValue(allocator, diskInfoFromBlocks(4096, 1000000, 1000000)), "0.00 / 4.10 GB (0%)");
    EXPECT_EQ(formatDiskValue(allocator, diskInfoFromBlocks(4096, 0, 0)), "0.00 / 0.00 GB (0%)");
}

// From fixture files through the probes to the value texts.
class HardwareFromFixtures : public TrackedTest {
protected:
    TempDir dir;
};

TEST_F(HardwareFromFixtures, CpuFrequencies) {
    // The file carries a cpu MHz line as well, so the results in the loop also show that the
    // cpufreq value is preferred when both are there.
    const std::string cpuinfo = dir.write("cpuinfo", "model name\t: Xeon\ncpu MHz\t\t: 3593.246\n");
    struct Case {
        std::string_view cpufreq;
        std::string_view ends_with;
    };
    for (const Case& c : {Case{"4850000\n", ") @ 4.85 GHz"}, Case{"2675000\n", ") @ 2.68 GHz"},
                          Case{"1800000\n", ") @ 1.80 GHz"}}) {
        SCOPED_TRACE(c.cpufreq);
        const std::string cpufreq = dir.write("max_freq", c.cpufreq);
        Expected<CpuInfo> cpu = getCpuInfo(allocator, cpuinfo.c_str(), cpufreq.c_str());
        ASSERT_TRUE(cpu);
        EXPECT_TRUE(formatCpuValue(allocator, *cpu).ends_with(c.ends_with));
    }
    // Nothing was written under this name, so the probe falls back to cpu MHz: 3593.246 / 1000 is
    // shown as 3.59.
    Expected<CpuInfo> mhz = getCpuInfo(allocator, cpuinfo.c_str(), dir.at("none").c_str());
    ASSERT_TRUE(mhz);
    EXPECT_TRUE(formatCpuValue(allocator, *mhz).ends_with(") @ 3.59 GHz"));
}

TEST_F(HardwareFromFixtures, Memory) {
    const std::string meminfo = dir.write("meminfo", "MemTotal:       16384000 kB\n"
                                                     "MemFree:         1024000 kB\n"
                                                     "MemAvailable:    8192000 kB\n"
                                                     "SwapTotal:       8388608 kB\n"
                                                     "SwapFree:        8388608 kB\n");
    Expected<RamInfo> ram = getRamInfo(allocator, meminfo.c_str());
    ASSERT_TRUE(ram);
    // 16384000 kB are 15.625 GiB. Usage is the total less MemAvailable, 8192000 kB or 7.8125 GiB;
    // counting from MemFree instead would give 14.65.
    EXPECT_EQ(formatRamValue(allocator, *ram), "7.81 / 15.63 GiB (50%)");
    Expected<std::optional<SwapInfo>> swap = getSwapInfo(allocator, meminfo.c_str());
    ASSERT_TRUE(swap);
    EXPECT_EQ(formatSwapValue(allocator, *swap), "0.00 / 8.00 GiB (0%)");
}

// The formatters read the running system, whose figures may move between two
// reads, so their lines are checked for their form around the value.
class HardwareLines : public TrackedTest {
protected:
    // A gtest ASSERT needs a function returning void, so this helper records the failure and
    // returns an empty string. The callers' patterns and prefixes do not match an empty string
    // either.
    std::string line(Formatter formatter, std::string_view key, std::string_view key_color) {
        Expected<Result> result = formatter(allocator, key, key_color);
        if (!result) {
            ADD_FAILURE() << errorName(result.error());
            return {};
        }
        if (!std::holds_alternative<Line>(*result)) {
            ADD_FAILURE() << "not a single line";
            return {};
        }
        return std::string(std::get<Line>(*result));
    }
};

::testing::AssertionResult matches(const std::string& line, const std::string& pattern) {
    // The whole line must match, so stray text before the label or after the value is a failure.
    // The result carries both line and pattern for the message.
    if (std::regex_match(line, std::regex(pattern))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "line " << ::testing::PrintToString(line) << " is not of the form "
                                         << ::testing::PrintToString(pattern);
}

TEST_F(HardwareLines, DefaultLabels) {
    const std::string number = R"(\d+\.\d\d)";
    const std::string usage = number + " / " + number;
    // The core count may carry a minus sign, in keeping with the -1 case of the value test.
    EXPECT_TRUE(matches(line(getFormattedCpuInfo, "Cpu", Yellow),
                        "\x1b\\[33mCpu:\x1b\\[0m .* \\(-?\\d+\\) @ " + number + " GHz"));
    EXPECT_TRUE(matches(line(getFormattedRamInfo, "Ram", Yellow),
                        "\x1b\\[33mRam:\x1b\\[0m " + usage + " GiB \\(\\d+%\\)"));
    EXPECT_TRUE(matches(line(getFormattedSwapInfo, "Swap", Yellow),
                        "\x1b\\[33mSwap:\x1b\\[0m (Disabled|" + usage + " GiB \\(\\d+%\\))"));
    // The disk formatter adds the mount point to the label itself; the caller passes just "Disk".
    EXPECT_TRUE(matches(line(getFormattedDiskInfo, "Disk", Yellow),
                        "\x1b\\[33mDisk \\(/\\):\x1b\\[0m " + usage + " GB \\(\\d+%\\)"));
}

TEST_F(HardwareLines, ConfiguredLabelAndColour) {
    const std::string_view colour = "\x1b[38;2;255;0;128m";
    EXPECT_TRUE(line(getFormattedCpuInfo, "Processor \u2699", colour)
                    .starts_with("\x1b[38;2;255;0;128mProcessor \u2699:\x1b[0m "));
    // With an empty key the space before the mount point stays.
    EXPECT_TRUE(line(getFormattedDiskInfo, "", colour).starts_with("\x1b[38;2;255;0;128m (/):\x1b[0m "));
}

TEST_F(HardwareLines, CpuAllocationFailureLeaksNothing) {
    // The lower bound makes the test fail if the walk meets fewer allocations than expected, so it
    // cannot pass merely because little was allocated.
    EXPECT_GE(walkAllocationFailures([](Allocator a) { (void)getFormattedCpuInfo(a, "Cpu", Yellow); }), 3u);
}

TEST_F(HardwareLines, MemoryAndDiskAllocationFailureLeaksNothing) {
    EXPECT_GE(walkAllocationFailures([](Allocator a) { (void)getFormattedRamInfo(a, "Ram", Yellow); }), 2u);
    EXPECT_GE(walkAllocationFailures([](Allocator a) { (void)getFormattedSwapInfo(a, "Swap", Yellow); }), 1u);
    EXPECT_GE(walkAllocationFailures([](Allocator a) { (void)getFormattedDiskInfo(a, "Disk", Yellow); }), 1u);
}

} // namespace
