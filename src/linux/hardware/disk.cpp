#include "linux/hardware/disk.hpp"

#include "utils/sys.hpp"

namespace {
constexpr double bytes_per_gb = 1e9;
} // namespace

DiskInfo diskInfoFromBlocks(std::uint64_t fragment_size, std::uint64_t blocks, std::uint64_t free_blocks) {
    const std::uint64_t total = fragment_size * blocks;
    const std::uint64_t used = total - fragment_size * free_blocks;
    // A file system of no blocks (some pseudo file systems) would divide by zero.
    const std::uint64_t percentage = total == 0 ? 0 : used * 100 / total;
    return DiskInfo{"/", static_cast<double>(total) / bytes_per_gb, static_cast<double>(used) / bytes_per_gb,
                    static_cast<std::uint8_t>(percentage)};
}

Expected<DiskInfo> getDiskSize() {
    const struct statvfs st = TRY(sys::statvfs("/"));
    return diskInfoFromBlocks(st.f_frsize, st.f_blocks, st.f_bfree);
}
