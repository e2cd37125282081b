#include "linux/hardware/memory.hpp"

#include "utils/file.hpp"
#include "utils/number.hpp"
#include "utils/text.hpp"

#include <cmath>
#include <cstdint>

namespace {

constexpr std::size_t meminfo_limit = 512;
constexpr double kib_per_gib = 1048576.0;
// The unit every meminfo amount ends in.
constexpr std::size_t unit_size = std::string_view(" kB").size();

// Truncates toward zero. Only inconsistent figures (more available than the
// total, negative amounts) fall outside 0..100. They must not make the
// conversion to uint8_t undefined, so anything outside 0..255 is clamped.
std::uint8_t truncatedPercentage(double part, double whole) {
    const double percentage = part * 100 / whole;
    if (!(percentage >= 0)) return 0;
    if (percentage >= 255) return 255;
    return static_cast<std::uint8_t>(percentage);
}

} // namespace

Expected<void> scanMeminfo(std::string_view text, std::span<const std::string_view> fields, std::span<double> values) {
    std::uint64_t held = 0;
    std::size_t held_count = 0;
    Expected<void> status;
    forEachLine(text, [&](std::string_view line) {
        line = trim(line, " \t");
        std::size_t field = 0;
        while (field < fields.size() && !line.starts_with(fields[field])) ++field;
        if (field == fields.size()) return true;
        std::optional<std::string_view> piece = secondPiece(line, ':');
        if (!piece || piece->size() < unit_size) return true;
        Expected<double> value = parseFloat64(trim(piece->substr(0, piece->size() - unit_size), " "));
        if (!value) {
            status = fail(value.error());
            return false;
        }
        values[field] = *value;
        if (!(held & (std::uint64_t{1} << field))) {
            held |= std::uint64_t{1} << field;
            ++held_count;
        }
        return held_count < fields.size();
    });
    return status;
}

Expected<RamInfo> getRamInfo(Allocator allocator, const char* path) {
    static constexpr std::array<std::string_view, 3> fields = {"MemTotal", "MemFree", "MemAvailable"};
    const String content = TRY(readFileAt(allocator, path, meminfo_limit));
    // MemFree is in no figure. It is scanned all the same, so that a malformed
    // MemFree is an error and the scan ends after the last of the three lines.
    const std::array<double, 3> kib = TRY(scanMeminfo(content, fields));
    const double total = kib[0];
    const double available = kib[2];
    RamInfo info{total / kib_per_gib, (total - available) / kib_per_gib, 0};
    // A total of 0 (or none in the bytes read) would divide by zero.
    if (info.ram_size != 0) info.ram_usage_percentage = truncatedPercentage(info.ram_usage, info.ram_size);
    return info;
}

Expected<std::optional<SwapInfo>> getSwapInfo(Allocator allocator, const char* path) {
    static constexpr std::array<std::string_view, 2> fields = {"SwapTotal", "SwapFree"};
    const String content = TRY(readFileAt(allocator, path, meminfo_limit));
    const std::array<double, 2> kib = TRY(scanMeminfo(content, fields));
    const double total = kib[0];
    const double free = kib[1];
    // No swap configured. A total below the smallest normal double counts as
    // none too: it would become 0 in GiB and divide by zero (a normal one,
    // divided by a power of two, never does).
    if (total == 0 || std::fpclassify(total) == FP_SUBNORMAL) return std::nullopt;
    SwapInfo info{total / kib_per_gib, (total - free) / kib_per_gib, 0};
    info.swap_usage_percentage = truncatedPercentage(info.swap_usage, info.swap_size);
    return info;
}
