#include "formatters/formatters.hpp"

#include "linux/hardware/gpu.hpp"

Expected<Result> getFormattedGpuInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    LineList lines(allocator);
    List<GpuInfo> gpus = TRY(getGpuInfo(allocator));
    lines.reserve(gpus.size());
    // Every device gets its own line under the same label, unnumbered.
    for (const GpuInfo& gpu : gpus) lines.push_back(plainLine(allocator, key, key_color, gpu.gpu_name));
    return lines;
}
