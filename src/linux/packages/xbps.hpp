#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <cstdint>
#include <string_view>

// Occurrences of the installed-state marker in a package database property list.
std::uint64_t countInstalledMarkers(std::string_view plist);

// Counts in the first "pkgdb-" file of the listing; 0 when there is none.
Expected<std::uint64_t> countXbpsPackages(Allocator allocator, const char* db_dir = "/var/db/xbps/");
