#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <cstdint>
#include <string_view>

// The count printed by the store query, without its trailing newlines.
Expected<std::uint64_t> parseNixStoreCount(std::string_view output);

// The number of store paths the running system needs, kept in the cache
// "nix" under the hash text of the resolved system path, so that the slow
// query runs only after a rebuild. Where the cache cannot be used or kept
// (another user could control its folder, as when root runs in another
// user's home), the count is still taken.
Expected<std::uint64_t> countNixPackages(Allocator allocator, const char* system_path = "/run/current-system");
