#pragma once

#include "linux/packages/flatpak.hpp"
#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <cstdint>

// Where each package manager keeps its database; tests point these at a fixture tree.
struct PackagePaths {
    const char* flatpak_apps = flatpak_app_dir;
    const char* flatpak_runtimes = flatpak_runtime_dir;
    const char* nix_system = "/run/current-system";
    const char* dpkg_status = "/var/lib/dpkg/status";
    const char* pacman_local = "/var/lib/pacman/local";
    const char* xbps_db = "/var/db/xbps/";
};

struct PackageCounts {
    std::uint64_t nix = 0;
    std::uint64_t flatpak = 0;
    std::uint64_t dpkg = 0;
    std::uint64_t pacman = 0;
    std::uint64_t xbps = 0;
};

// " Nix: N Flatpak: N ..." for the counts above 0, each piece with its own
// leading space; empty when nothing is counted.
String formatPackageCounts(Allocator allocator, const PackageCounts& counts);

Expected<String> getPackagesInfo(Allocator allocator, const PackagePaths& paths = {});
