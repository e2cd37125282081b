#pragma once

#include "utils/error.hpp"

#include <cstdint>

// The number of entries of every type in a directory, "." and ".." left out.
Expected<std::uint64_t> countEntries(const char* path);
// The same for `path` opened relative to the open directory `dir_fd`.
Expected<std::uint64_t> countEntriesAt(int dir_fd, const char* path);
