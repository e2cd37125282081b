#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <cstdint>
#include <span>
#include <string_view>

// Occurrences of the installed-state marker in a package database property list.
std::uint64_t countInstalledMarkers(std::string_view plist);

// One way of counting the markers; countInstalledMarkers takes the widest
// one the processor runs. All of them give the same count.
struct MarkerCounter {
    const char* name;
    std::uint64_t (*count)(std::string_view plist);
};

// The counters this processor can run, the plain one first.
std::span<const MarkerCounter> installedMarkerCounters();

// Counts in the first "pkgdb-" file of the listing; 0 when there is no such
// file.
Expected<std::uint64_t> countXbpsPackages(Allocator allocator, const char* db_dir = "/var/db/xbps/");
