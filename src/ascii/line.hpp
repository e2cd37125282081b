#pragma once

#include "utils/memory.hpp"

#include <initializer_list>
#include <string_view>

// One finished output line, escapes included, without its line end.
using Line = String;
using LineList = List<Line>;

// key colour, key, ":", reset, " ", value
Line plainLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view value);
// key colour, key, " (", qualifier, "):", reset, " ", value
Line qualifiedLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view qualifier,
                   std::string_view value);
// key colour, key, ":", reset, value (the value brings its own leading space)
Line unspacedLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view value);

// Concatenates the pieces into one new line with a single allocation.
Line concatLine(Allocator allocator, std::initializer_list<std::string_view> pieces);
