/*
 * Makes the cpu, ram, swap and disk lines in two steps: a getFormatted function runs its probe,
 * then hands the figures to a format function that only builds text. A probe's error returns
 * through TRY before any text is made. The three usage lines share formatUsage and differ in their
 * unit, while the cpu line has its own layout.
 */
#include "formatters/hardware.hpp"

#include "formatters/formatters.hpp"
#include "utils/number.hpp"

namespace {

// "used / total UNIT (P%)"
String formatUsage(Allocator allocator, double usage, double size, std::uint8_t percentage, std::string_view unit) {
    // For example, usage 3.5, size 16, percentage 21 and unit GiB give "3.50 / 16.00 GiB (21%)".
    String value(allocator);
    appendTwoDecimals(value, usage);
    value.append(" / ");
    appendTwoDecimals(value, size);
    value.append(" ");
    value.append(unit);
    value.append(" (");
    // The percentage is taken as given, not worked out from the two rounded figures beside it.
    appendDecimal(value, std::uint64_t{percentage});
    value.append("%)");
    return value;
}

} // namespace

String formatCpuValue(Allocator allocator, const CpuInfo& cpu) {
    String value(cpu.cpu_name, allocator);
    value.append(" (");
    // Signed, because the core count is -1 when it cannot be told.
    appendDecimal(value, std::int64_t{cpu.cpu_cores});
    value.append(") @ ");
    appendTwoDecimals(value, cpu.cpu_max_freq);
    value.append(" GHz");
    return value;
}

String formatRamValue(Allocator allocator, const RamInfo& ram) {
    return formatUsage(allocator, ram.ram_usage, ram.ram_size, ram.ram_usage_percentage, "GiB");
}

String formatSwapValue(Allocator allocator, const std::optional<SwapInfo>& swap) {
    // No swap is an ordinary answer rather than an error, so the line still appears.
    if (!swap) return String("Disabled", allocator);
    return formatUsage(allocator, swap->swap_usage, swap->swap_size, swap->swap_usage_percentage, "GiB");
}

String formatDiskValue(Allocator allocator, const DiskInfo& disk) {
    // GB here, not GiB, because DiskInfo counts in units of 10^9 bytes.
    return formatUsage(allocator, disk.disk_usage, disk.disk_size, disk.disk_usage_percentage, "GB");
}

Expected<Result> getFormattedCpuInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    const CpuInfo cpu = TRY(getCpuInfo(allocator));
    return plainLine(allocator, key, key_color, formatCpuValue(allocator, cpu));
}

Expected<Result> getFormattedRamInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    const RamInfo ram = TRY(getRamInfo(allocator));
    return plainLine(allocator, key, key_color, formatRamValue(allocator, ram));
}

Expected<Result> getFormattedSwapInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    const std::optional<SwapInfo> swap = TRY(getSwapInfo(allocator));
    return plainLine(allocator, key, key_color, formatSwapValue(allocator, swap));
}

Expected<Result> getFormattedDiskInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    const DiskInfo disk = TRY(getDiskSize());
    // Unlike the other three, this line also carries the path that was measured.
    return qualifiedLine(allocator, key, key_color, disk.disk_path, formatDiskValue(allocator, disk));
}
