#pragma once

#include "utils/memory.hpp"

#include <cstddef>
#include <initializer_list>
#include <string_view>

// One finished output line, escapes included, without its line end.
using Line = String;
using LineList = List<Line>;

// Text from the system or the environment (names, versions, values) may hold
// bytes that a terminal takes as commands, in UTF-8 mode or not. Each control
// character (C0 0x00-0x1F, DEL 0x7F, and C1 U+0080-U+009F in UTF-8) becomes
// one "?", and so does each byte that does not begin a well-formed UTF-8
// sequence, such as a raw C1 byte like 0x9B, which is CSI to a terminal not
// in UTF-8 mode. The line builders below clean values and qualifiers this
// way; keys and colours come from the configuration and are copied as they
// are.
void appendShown(Line& line, std::string_view text);
// The size in bytes of `text` after appendShown.
std::size_t shownSize(std::string_view text);

// The length of the well-formed UTF-8 sequence (RFC 3629) that begins at
// `i`, 0 where none does: stray continuation bytes, the leads C0, C1 and
// F5-FF, overlong forms, surrogates and sequences cut short.
std::size_t utf8SequenceAt(std::string_view text, std::size_t i);

// key colour, key, ":", reset, " ", value
Line plainLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view value);
// key colour, key, " (", qualifier, "):", reset, " ", value
Line qualifiedLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view qualifier,
                   std::string_view value);
// key colour, key, ":", reset, value (the value brings its own leading space)
Line unspacedLine(Allocator allocator, std::string_view key, std::string_view key_color, std::string_view value);

// Concatenates the pieces into one new line with a single allocation.
Line concatLine(Allocator allocator, std::initializer_list<std::string_view> pieces);
