#pragma once

#include "ascii/line.hpp"
#include "utils/error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Code points of well-formed UTF-8; the first malformed sequence fails it.
Expected<std::size_t> countCodepoints(std::string_view text);

// Widest value, in bytes, over the lines after the header and its underline:
// a line counts from one byte past its first reset escape.
std::size_t getLongestSysInfoStringLen(const LineList& lines);

// Columns of the terminal on standard output.
Expected<std::uint16_t> getTerminalSize();
