/*
 * Counts pacman's packages from the entries of its local database folder.
 */
#pragma once

#include "utils/error.hpp"

#include <cstdint>

Expected<std::uint64_t> countPacmanPackages(const char* local_dir = "/var/lib/pacman/local");
