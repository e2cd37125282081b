#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <cstdint>
#include <string_view>

// Non-overlapping "\n\n": every record of the status file ends with a blank line.
std::uint64_t countBlankLines(std::string_view text);

Expected<std::uint64_t> countDpkgPackages(Allocator allocator, const char* status_path = "/var/lib/dpkg/status");
