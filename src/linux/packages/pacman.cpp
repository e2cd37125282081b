#include "linux/packages/pacman.hpp"

#include "utils/directory.hpp"

Expected<std::uint64_t> countPacmanPackages(const char* local_dir) {
    const std::uint64_t entries = TRY(countEntries(local_dir));
    // One package directory per package, plus the database's version file;
    // a directory emptied by hand, without that file, counts no packages.
    return entries == 0 ? 0 : entries - 1;
}
