#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

struct CpuInfo {
    String cpu_name;        // "Unknown" when /proc/cpuinfo names no model
    std::int32_t cpu_cores; // processors online, -1 when the C library cannot tell
    float cpu_max_freq;     // GHz, 0 when no source gives a frequency
};

// The values of the first "model name" and the first "cpu MHz" line, as views
// into `text`: the bytes after the line's first ':' up to the next one,
// stripped of spaces. A line without ':' gives no value.
struct CpuInfoScan {
    std::optional<std::string_view> model_name;
    std::optional<std::string_view> mhz;
};

CpuInfoScan scanCpuInfo(std::string_view text);

// Only the first 512 bytes of `cpuinfo_path` are read: the first processor's
// lines are all that is shown. The cpufreq maximum, when that file exists,
// wins over the current "cpu MHz" reading.
Expected<CpuInfo> getCpuInfo(Allocator allocator, const char* cpuinfo_path = "/proc/cpuinfo",
                             const char* cpufreq_path = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
