#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

inline constexpr std::size_t nix_hash_text_size = 64;
using NixHashText = std::array<char, nix_hash_text_size>;

// BLAKE3 of the bytes as 64 lowercase hexadecimal digits.
NixHashText hashText(std::string_view bytes);

// Joins the parts with exactly one "/" between two of them, skipping empty
// parts; the result is relative when the first part is.
String joinPath(Allocator allocator, std::initializer_list<std::string_view> parts);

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
Expected<std::uint64_t> checkNixCache(Allocator allocator, std::string_view hash_text);
Expected<void> writeNixCache(Allocator allocator, std::string_view hash_text, std::uint64_t count);

// The number of store paths the running system needs, cached per resolved
// system path so that the slow query runs only after a rebuild.
Expected<std::uint64_t> countNixPackages(Allocator allocator, const char* system_path = "/run/current-system");
