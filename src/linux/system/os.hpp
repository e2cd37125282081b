#pragma once

#include "utils/error.hpp"
#include "utils/memory.hpp"

#include <optional>
#include <string_view>

// The display name of the first line beginning with "PRETTY_NAME" that holds
// an "=": the bytes after the first "=" up to the next one, with double quotes
// removed from both ends. None when no line qualifies.
std::optional<std::string_view> parseOsRelease(std::string_view text);

// The distribution's display name, or "Unknown" when the file names none.
Expected<String> getOsInfo(Allocator allocator, const char* path = "/etc/os-release");
