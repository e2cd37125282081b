#pragma once

#include "ascii/line.hpp"
#include "utils/error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The number of code points in well-formed UTF-8; fails at the first
// malformed sequence.
Expected<std::size_t> countCodepoints(std::string_view text);

// Widest value, in bytes, over the lines after the header and its underline.
// A line's value starts one byte (the space) after its first reset escape.
std::size_t getLongestSysInfoStringLen(const LineList& lines);

// Columns of the terminal on standard output.
Expected<std::uint16_t> getTerminalSize();
