#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"
#include "utils/cache_file.hpp"
#include "utils/path.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The cache file's format is at most 85 bytes.
inline constexpr std::size_t nix_cache_read_limit = cache_read_limit;

// The count a cache file holds for `hash_text`: InvalidCache when the file
// belongs to another system path or has no count line.
Expected<std::uint64_t> parseNixCache(std::string_view contents, std::string_view hash_text);
// The count printed by the store query, without its trailing newlines.
Expected<std::uint64_t> parseNixStoreCount(std::string_view output);
// The cache file's bytes: hash text, newline, count, no final newline.
String formatNixCache(Allocator allocator, std::string_view hash_text, std::uint64_t count);

// Whether `name` is of the form the cache's temporary files are named by:
// "nix_cache.", a process id, ".", a count of nanoseconds, all in digits.
bool isTemporaryCacheName(std::string_view name);

Expected<String> getNixCachePath(Allocator allocator);
// The count the cache file in `dir_fd` holds for `hash_text`. InvalidCache
// also where the file is a link, not a regular file, or larger than
// nix_cache_read_limit: no open of it can wait or reach a device.
Expected<std::uint64_t> checkNixCache(Allocator allocator, int dir_fd, std::string_view hash_text);
// Makes the cache folder's missing folders and replaces the cache file in it.
// Nothing is written where the folder chain turns out untrusted.
Expected<void> writeNixCache(Allocator allocator, OwnedFolder& folder, std::string_view hash_text, std::uint64_t count);

// The number of store paths the running system needs, cached per resolved
// system path so that the slow query runs only after a rebuild. The cache
// folder is walked once; where another user could steer it (a root run in
// another user's home included), the count is taken and nothing is read or
// written there.
Expected<std::uint64_t> countNixPackages(Allocator allocator, const char* system_path = "/run/current-system");
