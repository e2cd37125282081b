#pragma once

#include "utils/memory.hpp"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

// Small pure helpers for the scanners of the probes.

std::string_view trim(std::string_view text, std::string_view set);

// The bytes after the first `separator` up to the next one or the end, none
// when the text holds no separator.
std::optional<std::string_view> secondPiece(std::string_view text, char separator);

// Non-overlapping occurrences of `needle`, scanning left to right.
std::size_t countOccurrences(std::string_view text, std::string_view needle);

// Calls `visit(line)` for every piece of `text` split at '\n', the piece after
// the last newline included, until it returns false.
template <class Visit> void forEachLine(std::string_view text, Visit&& visit) {
    for (;;) {
        std::size_t end = text.find('\n');
        if (!visit(text.substr(0, end))) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// Joins the parts with exactly one "/" between two of them, skipping empty
// parts; the result is relative when the first part is.
String joinPath(Allocator allocator, std::initializer_list<std::string_view> parts);
