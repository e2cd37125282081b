/*
 * Checks disk figures in two ways: made-up block counts go through the pure conversion and must
 * give exact results, then the live reading of the root file system is held against a direct
 * statvfs call, where the size must match and the usage need only stay within bounds.
 */
#include "linux/hardware/disk.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

namespace {

struct BlocksCase {
    const char* label;
    std::uint64_t fragment_size;
    std::uint64_t blocks;
    std::uint64_t free_blocks;
    double size;
    double usage;
    unsigned percentage;
};

TEST(DiskInfoFromBlocks, Cases) {
    // Sizes are bytes / 1e9 and percentages drop their fraction. In the first case 1000000 -
    // 262144 = 737856 used blocks of 4096 bytes make 3022258176 bytes, or 73.78%, hence 73.
    const BlocksCase cases[] = {
        {"quarter free", 4096, 1000000, 262144, 4.096, 3022258176 / 1e9, 73},
        {"all free", 4096, 1000000, 1000000, 4.096, 0, 0},
        {"all used", 4096, 1000000, 0, 4.096, 4.096, 100},
        {"percentage truncated", 1000, 1000, 1, 1e-3, 999000 / 1e9, 99},
        {"no blocks divides by nothing", 4096, 0, 0, 0, 0, 0},
        {"no fragment size", 0, 1000, 10, 0, 0, 0},
        // 16 TiB in 4 KiB blocks: the byte counts need all 64 bits.
        {"large file system", 4096, std::uint64_t{1} << 32, std::uint64_t{1} << 31, 17592186044416 / 1e9,
         8796093022208 / 1e9, 50},
    };
    for (const BlocksCase& c : cases) {
        SCOPED_TRACE(c.label);
        const DiskInfo disk = diskInfoFromBlocks(c.fragment_size, c.blocks, c.free_blocks);
        EXPECT_EQ(disk.disk_path, "/");
        // Doubles are compared exactly, so the table writes the less round figures as byte counts
        // divided by 1e9, not as shortened decimals.
        EXPECT_EQ(disk.disk_size, c.size);
        EXPECT_EQ(disk.disk_usage, c.usage);
        EXPECT_EQ(disk.disk_usage_percentage, c.percentage);
    }
}

TEST(GetDiskSize, MeasuresTheRootFileSystem) {
    struct statvfs before {};
    ASSERT_EQ(statvfs("/", &before), 0);
    Expected<DiskInfo> disk = getDiskSize();
    ASSERT_TRUE(disk) << errorName(disk.error());
    EXPECT_EQ(disk->disk_path, "/");
    // The size does not move while the test runs; the usage may.
    EXPECT_EQ(disk->disk_size, static_cast<double>(std::uint64_t{before.f_frsize} * before.f_blocks) / 1e9);
    EXPECT_LE(disk->disk_usage, disk->disk_size);
    EXPECT_LE(disk->disk_usage_percentage, 100);
}

} // namespace
