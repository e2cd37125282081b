/*
 * Makes one line per entry from getNetInfo, all under the same key and told apart by interface
 * name; no entries give an empty list, not an error.
 */
#include "formatters/formatters.hpp"

#include "linux/network/net.hpp"

Expected<Result> getFormattedNetInfo(Allocator allocator, std::string_view key, std::string_view key_color) {
    const List<NetInfo> infos = TRY(getNetInfo(allocator));
    LineList lines(allocator);
    lines.reserve(infos.size());
    for (const NetInfo& info : infos)
        lines.push_back(qualifiedLine(allocator, key, key_color, info.interface_name, info.ipv4_addr));
    return Result(std::move(lines));
}
