#pragma once

#include "utils/error.hpp"

#include <cstdint>
#include <string_view>

struct DiskInfo {
    std::string_view disk_path; // always "/"
    double disk_size;           // GB (10^9 bytes)
    double disk_usage;          // GB
    std::uint8_t disk_usage_percentage;
};

// Blocks reserved for the superuser count as free: `bfree`, not `bavail`.
DiskInfo diskInfoFromBlocks(std::uint64_t fragment_size, std::uint64_t blocks, std::uint64_t free_blocks);

// Usage of the file system holding "/"; StatvfsFailed when it cannot be asked.
Expected<DiskInfo> getDiskSize();
