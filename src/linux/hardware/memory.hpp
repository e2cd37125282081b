#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct RamInfo {
    double ram_size;  // GiB
    double ram_usage; // GiB
    std::uint8_t ram_usage_percentage;
};

struct SwapInfo {
    double swap_size;  // GiB
    double swap_usage; // GiB
    std::uint8_t swap_usage_percentage;
};

// Fills values[i] with the kB amount of the line that begins with fields[i]
// (a line belongs to the first field whose name it begins with; a later line
// of the same field replaces the value), stopping once every field has been
// seen. A field never seen keeps its value. A line without ':', or whose
// value is too short to end in " kB", gives nothing. A value that is not a
// number is InvalidCharacter. At most 64 fields.
Expected<void> scanMeminfo(std::string_view text, std::span<const std::string_view> fields, std::span<double> values);

template <std::size_t N>
Expected<std::array<double, N>> scanMeminfo(std::string_view text, const std::array<std::string_view, N>& fields) {
    static_assert(N <= 64);
    std::array<double, N> values{};
    TRY(scanMeminfo(text, std::span<const std::string_view>(fields), std::span<double>(values)));
    return values;
}

// Only the first 512 bytes of the file are read; the fields scanned lie in them.
Expected<RamInfo> getRamInfo(Allocator allocator, const char* path = "/proc/meminfo");
// None when no swap space is configured.
Expected<std::optional<SwapInfo>> getSwapInfo(Allocator allocator, const char* path = "/proc/meminfo");
