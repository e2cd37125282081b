/*
 * Runs the GPU probe once on the real machine and then holds the formatter's output against those
 * records, one line per device in the same order. The module table's default entry is run as well,
 * to pin the label and colour it supplies. A last test walks the formatter through failing
 * allocations.
 */
#include "formatters/formatters.hpp"
#include "main/modules.hpp"

#include "linux/hardware/gpu.hpp"
#include "support/memory.hpp"

namespace {

class GpuFormatterTest : public TrackedTest {};

// The names depend on this machine's bus, so the lines are checked against
// the probe's records.
TEST_F(GpuFormatterTest, OnePlainLinePerDeviceUnderTheSameLabel) {
    constexpr std::string_view grey = "\x1b[38;2;128;128;128m";
    Expected<List<GpuInfo>> gpus = getGpuInfo(allocator);
    ASSERT_TRUE(gpus.has_value()) << errorName(gpus.error());

    for (auto [key, color] : {std::pair<std::string_view, std::string_view>{"Gpu", "\x1b[33m"}, {"", grey}}) {
        Expected<Result> result = getFormattedGpuInfo(allocator, key, color);
        ASSERT_TRUE(result.has_value()) << errorName(result.error());
        ASSERT_TRUE(std::holds_alternative<LineList>(*result));
        const LineList& lines = std::get<LineList>(*result);
        // Equal sizes are asserted first because the loop below uses the same index into both
        // lists.
        ASSERT_EQ(lines.size(), gpus->size());
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(std::string(lines[i]),
                      std::string(color) + std::string(key) + ":\x1b[0m " + std::string((*gpus)[i].gpu_name));
    }

    const ModuleCall default_entry = defaultModuleCall(ModuleType::gpu);
    Expected<Result> result = default_entry.run(allocator);
    ASSERT_TRUE(result.has_value());
    // On a machine without a GPU the list is empty and this loop checks nothing.
    for (const Line& line : std::get<LineList>(*result))
        EXPECT_TRUE(line.starts_with("\x1b[33mGpu:\x1b[0m ")) << line;
}

TEST_F(GpuFormatterTest, AllocationFailureLeaksNothing) {
    EXPECT_GT(walkAllocationFailures([](Allocator a) { auto lines = getFormattedGpuInfo(a, "Gpu", "\x1b[33m"); }), 0u);
}

} // namespace
