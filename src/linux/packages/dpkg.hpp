#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <cstdint>
#include <span>
#include <string_view>

// Non-overlapping "\n\n": every record of the status file ends with a blank line.
std::uint64_t countBlankLines(std::string_view text);

// One way of counting blank lines; countBlankLines takes the widest one the
// processor runs. All of them give the same count.
struct BlankLineCounter {
    const char* name;
    std::uint64_t (*count)(std::string_view text);
};

// The counters this processor can run, the plain one first.
std::span<const BlankLineCounter> blankLineCounters();

Expected<std::uint64_t> countDpkgPackages(Allocator allocator, const char* status_path = "/var/lib/dpkg/status");
